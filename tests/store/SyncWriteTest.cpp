/*
 * Tests SyncEngine's writes of items and groups against a scripted server. Most cases loop over
 * every net in kAllNets and build a fresh EngineEnv for each, so the scripted answers, recorded
 * calls and pending-op queue start empty. Each case scripts the answer before it writes, then
 * checks three things: the server calls made, the stored row, and what stays queued. onCall hooks
 * run code in the middle of a server call, which lets a test delete, block or fail while a write
 * is still under way. run() turns a thrown SyncAPIError into a value the test can compare.
 */
#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <future>
#include <thread>
#include <utility>

#include "EngineFixtures.h"

using namespace vael;
using namespace vael::test;
using Kind = PendingOpRecord::Kind;
using Call = ScriptedSyncAPI::Call;

namespace {

// Checks that exactly one op is queued, with the given kind, item, base revision and payload,
// stamped with env.clock's reading; no test here advances that clock. `what` labels each failure
// with the net or step. The ASSERT_EQ returns only from this helper, so the test goes on after a
// wrong count.
void expectOneQueued(const EngineEnv& env, Kind kind, const Uuid& itemId, std::int64_t baseRevision,
                     const Bytes& payload, const char* what) {
    const auto ops = env.queue();
    ASSERT_EQ(ops.size(), 1u) << what;
    EXPECT_EQ(ops[0].kind, kind) << what;
    EXPECT_EQ(ops[0].itemId, itemId) << what;
    EXPECT_EQ(ops[0].baseRevision, baseRevision) << what;
    EXPECT_EQ(ops[0].payloadBlob, payload) << what;
    EXPECT_EQ(ops[0].createdAt, env.clock->now()) << what;
}

// These are the nets on which a creation is expected to leave one queued op; on every other net
// the tests expect an empty queue. Puts, patches and deletes are instead checked against `net ==
// Net::ok`.
bool queuesOn(Net net) { return net == Net::offline || net == Net::transport || net == Net::foreign; }

}  // namespace

TEST(SyncWrite, WriteAnExistingItem) {
    for (Net net : kAllNets) {
        SCOPED_TRACE(nameOf(net));
        EngineEnv env;
        // The row sits at revision 5 while the server holds revision 7, so a put based on 5 meets
        // the scripted conflict with a newer copy to fetch.
        env.store->upsertItem(sampleBody(1, 5, "old").toRecord(false));
        const auto theirs = sampleBody(1, 7, "theirs");
        env.api->serverItems[id(1)] = theirs;
        env.api->script("putItem", {outcomeOf(net)});
        const auto body = sampleBody(1, 5, "edited");

        const auto error = run([&] { env.engine->write(body); });

        // The put carries the body's own revision, 5, as its expected revision. Only a conflict is
        // followed by a fetch of the server's copy.
        std::vector<Call> expected{{.method = "putItem", .id = id(1), .body = body, .expectedRevision = 5}};
        if (net == Net::conflict) expected.push_back({.method = "fetchItem", .id = id(1)});
        EXPECT_EQ(env.api->calls(), expected);
        if (net == Net::ok) {
            EXPECT_FALSE(error);
            // On success the row is expected to be the edited body at revision 100, not the 5 it
            // was sent with, and nothing stays queued.
            EXPECT_EQ(env.store->item(id(1)), [&] { auto r = body.toRecord(false); r.revision = 100; return r; }());
            EXPECT_TRUE(env.queue().empty());
        } else if (net == Net::conflict) {
            EXPECT_EQ(error, SyncAPIError::conflict(7));
            // On a conflict the caller hears conflict(7) and the row becomes the fetched server
            // copy. The edit is dropped, not queued.
            EXPECT_EQ(env.store->item(id(1)), theirs.toRecord(false));
            EXPECT_TRUE(env.queue().empty());
        } else {
            EXPECT_FALSE(error);
            // On the remaining nets the edit stays in the row, and one put on base 5 waits with
            // the body as JSON.
            EXPECT_EQ(env.store->item(id(1)), body.toRecord(false));
            expectOneQueued(env, Kind::put, id(1), 5, bytesOf(toJsonText(body)), nameOf(net));
        }
    }
}

// After a conflict, the fetch fails as well. The row is expected back exactly as it was before the
// write, neither the edit nor the server's copy, and the caller still hears the conflict.
TEST(SyncWrite, ConflictWhoseFetchFailsRestoresTheRowAsItWas) {
    EngineEnv env;
    const auto before = sampleBody(1, 5, "before").toRecord(false);
    env.store->upsertItem(before);
    env.api->script("putItem", {ScriptedSyncAPI::Outcome::conflict(7)});
    env.api->script("fetchItem", {ScriptedSyncAPI::Outcome::offline()});
    EXPECT_EQ(run([&] { env.engine->write(sampleBody(1)); }), SyncAPIError::conflict(7));
    EXPECT_EQ(env.store->item(id(1)), before);
    EXPECT_TRUE(env.queue().empty());
}

TEST(SyncWrite, CreateANewItem) {
    for (Net net : kAllNets) {
        SCOPED_TRACE(nameOf(net));
        EngineEnv env;
        env.api->script("createItem", {outcomeOf(net)});
        const auto body = sampleBody(1, 0);
        // The item is local before the server hears of it.
        env.api->onCall([&](const Call&) { EXPECT_EQ(env.store->item(id(1)), body.toRecord(false)); });

        // No net makes create report an error to its caller.
        EXPECT_FALSE(run([&] { env.engine->create(body); }));

        EXPECT_EQ(env.api->calls(), (std::vector<Call>{{.method = "createItem", .body = body}}));
        EXPECT_EQ(env.store->item(id(1)), body.toRecord(false));
        if (queuesOn(net)) expectOneQueued(env, Kind::create, id(1), 0, bytesOf(toJsonText(body)), nameOf(net));
        else EXPECT_TRUE(env.queue().empty());
    }
}

TEST(SyncWrite, DeleteAnItem) {
    for (bool known : {true, false}) {
        for (Net net : kAllNets) {
            SCOPED_TRACE(std::string(nameOf(net)) + (known ? " known" : " unknown"));
            EngineEnv env;
            // A known item at revision 5 is expected to become a tombstone stamped with the
            // clock's time. An unknown item gets no row at all, yet its deletion still queues on
            // base 0.
            const auto before = sampleBody(1, 5).toRecord(false);
            if (known) env.store->upsertItem(before);
            env.api->script("deleteItem", {outcomeOf(net)});

            EXPECT_FALSE(run([&] { env.engine->deleteItem(id(1)); }));

            EXPECT_EQ(env.api->calls(), (std::vector<Call>{{.method = "deleteItem", .id = id(1)}}));
            if (known) {
                auto tombstone = rows::tombstoneOf(before);
                tombstone.deleted = true;
                tombstone.updatedAt = env.clock->now();
                EXPECT_EQ(env.store->item(id(1)), tombstone);
            } else {
                EXPECT_FALSE(env.store->item(id(1)));
            }
            if (net == Net::ok) EXPECT_TRUE(env.queue().empty());
            else expectOneQueued(env, Kind::delete_, id(1), known ? 5 : 0, {}, nameOf(net));
        }
    }
}

TEST(SyncWrite, CreatePatchAndDeleteAGroup) {
    for (Net net : kAllNets) {
        SCOPED_TRACE(nameOf(net));
        auto group = sampleCollection(2);
        group.nameWrappedKey = bytesOf("name-key");
        const auto payload = bytesOf(toJsonText(group));

        // Creation, patch and deletion each get their own env, so each starts from an empty store
        // and queue.
        EngineEnv created;
        created.api->script("createCollection", {outcomeOf(net)});
        EXPECT_FALSE(run([&] { created.engine->createCollection(group); }));
        EXPECT_EQ(created.api->calls(), (std::vector<Call>{{.method = "createCollection", .record = group}}));
        EXPECT_EQ(created.store->collection(group.id), group);
        if (queuesOn(net)) expectOneQueued(created, Kind::createCollection, group.id, 0, payload, "create");
        else EXPECT_TRUE(created.queue().empty());

        EngineEnv patched;
        patched.api->script("patchCollection", {outcomeOf(net)});
        EXPECT_FALSE(run([&] { patched.engine->patchCollection(group); }));
        EXPECT_EQ(patched.api->calls(), (std::vector<Call>{{.method = "patchCollection", .record = group}}));
        EXPECT_EQ(patched.store->collection(group.id), group);
        if (net == Net::ok) EXPECT_TRUE(patched.queue().empty());
        else expectOneQueued(patched, Kind::putCollection, group.id, 0, payload, "patch");

        EngineEnv deleted;
        deleted.store->upsertCollection(group);
        // Item 3 belongs to the group; deleting the group is expected to leave it unchanged.
        deleted.store->upsertItem(sampleItem(3, group.id));
        deleted.api->script("deleteCollection", {outcomeOf(net)});
        EXPECT_FALSE(run([&] { deleted.engine->deleteCollection(group.id); }));
        EXPECT_EQ(deleted.api->calls(), (std::vector<Call>{{.method = "deleteCollection", .id = group.id}}));
        auto tombstone = group;
        tombstone.deleted = true;
        tombstone.updatedAt = deleted.clock->now();
        EXPECT_EQ(deleted.store->collection(group.id), tombstone);
        EXPECT_EQ(deleted.store->item(id(3)), sampleItem(3, group.id));  // its items stay as they were
        if (net == Net::ok) EXPECT_TRUE(deleted.queue().empty());
        else expectOneQueued(deleted, Kind::deleteCollection, group.id, 0, {}, "delete");
    }
}

// The listener hears of a change exactly when it stays in the queue after its write returns: the
// window's "synced" must not outlive it.
TEST(SyncWrite, AChangeLeftInTheQueueIsAnnounced) {
    const auto group = sampleCollection(2);
    // Each entry pairs the server method to script with the write that calls it. The batch
    // createAll is scripted through createItem like a single create.
    const std::vector<std::pair<const char*, std::function<void(EngineEnv&)>>> writes = {
        {"putItem", [](EngineEnv& env) { env.engine->write(sampleBody(1, 5, "edited")); }},
        {"createItem", [](EngineEnv& env) { env.engine->create(sampleBody(3, 0)); }},
        {"createItem",
         [](EngineEnv& env) {
             env.engine->createAll({{sampleBody(3, 0), std::nullopt}});
         }},
        {"deleteItem", [](EngineEnv& env) { env.engine->deleteItem(id(1)); }},
        {"createCollection", [&](EngineEnv& env) { env.engine->createCollection(group); }},
        {"patchCollection", [&](EngineEnv& env) { env.engine->patchCollection(group); }},
        {"deleteCollection", [&](EngineEnv& env) { env.engine->deleteCollection(group.id); }},
    };
    for (const auto& [method, write] : writes) {
        for (Net net : kAllNets) {
            SCOPED_TRACE(std::string(method) + " " + nameOf(net));
            EngineEnv env;
            // Item 1 is stored at revision 5 in every env, so the put and the delete find a row.
            env.store->upsertItem(sampleBody(1, 5).toRecord(false));
            int heard = 0;
            env.engine->onChangeWaiting([&] { ++heard; });
            env.api->script(method, {outcomeOf(net)});
            run([&] { write(env); });
            // The listener must fire once exactly when the change stays queued, and never when the
            // queue ends empty.
            EXPECT_EQ(heard, env.queue().empty() ? 0 : 1);
        }
    }
    // Behind an earlier change of the item it is not sent at all, and waits as well.
    EngineEnv env;
    env.store->upsertItem(sampleBody(1, 5).toRecord(false));
    int heard = 0;
    env.engine->onChangeWaiting([&] { ++heard; });
    // Only the first put is answered, offline. The second write is expected to queue behind it
    // without a call, and both count as waiting.
    env.api->script("putItem", {ScriptedSyncAPI::Outcome::offline()});
    env.engine->write(sampleBody(1, 5, "first"));
    env.engine->write(sampleBody(1, 5, "second"));
    EXPECT_EQ(env.api->calls().size(), 1u);
    EXPECT_EQ(heard, 2);
}

TEST(SyncWrite, LocalFailureBeforeTheServerCallIsThrownAndNothingIsSent) {
    EngineEnv env;
    // A second connection renames the tables under the engine; 5000 is its busy timeout in
    // milliseconds. Each write must then throw SQLite::Exception, and no server call may be
    // recorded.
    SQLite::Database other(env.dir.file("replica.sqlite").string(), SQLite::OPEN_READWRITE, 5000);
    other.exec("ALTER TABLE items RENAME TO items_away");
    other.exec("ALTER TABLE collections RENAME TO collections_away");
    EXPECT_THROW(env.engine->create(sampleBody(1)), SQLite::Exception);
    EXPECT_THROW(env.engine->deleteItem(id(1)), SQLite::Exception);
    EXPECT_THROW(env.engine->createCollection(sampleCollection(2)), SQLite::Exception);
    EXPECT_THROW(env.engine->patchCollection(sampleCollection(2)), SQLite::Exception);
    EXPECT_THROW(env.engine->deleteCollection(id(2)), SQLite::Exception);
    EXPECT_TRUE(env.api->calls().empty());
}

// The row and its queued operation are one transaction: a creation that cannot be queued is neither
// stored nor sent.
TEST(SyncWrite, QueueingFailureIsThrownAndNothingIsStoredOrSent) {
    EngineEnv env;
    SQLite::Database other(env.dir.file("replica.sqlite").string(), SQLite::OPEN_READWRITE, 5000);
    // Only the queue table is renamed. The create still throws, and the item row must not exist,
    // since row and op share one transaction.
    other.exec("ALTER TABLE pending_ops RENAME TO pending_away");
    EXPECT_THROW(env.engine->create(sampleBody(1)), SQLite::Exception);
    EXPECT_FALSE(env.store->item(id(1)));
    EXPECT_TRUE(env.api->calls().empty());
}

TEST(SyncWrite, OperationsQueuedInOneMillisecondKeepTheirOrder) {
    EngineEnv env;
    env.api->script("createItem", {ScriptedSyncAPI::Outcome::offline()});
    env.api->script("putItem", {ScriptedSyncAPI::Outcome::offline(), ScriptedSyncAPI::Outcome::offline()});
    env.api->script("deleteItem", {ScriptedSyncAPI::Outcome::offline()});
    // The clock does not move (or a fresh engine starts behind a queue written with a later clock).
    env.engine->create(sampleBody(1, 0));
    env.engine->write(sampleBody(1, 0, "edit"));
    // A second engine on the same store and API has its own clock at sampleTime, so the ops share
    // one timestamp. Four writes are expected to give three ops, in call order.
    auto later = std::make_unique<SyncEngine>(env.store, env.api, std::make_shared<ManualClock>(sampleTime()), env.pause);
    later->write(sampleBody(1, 0, "second edit"));
    later->deleteItem(id(1));

    std::vector<Kind> kinds;
    for (const auto& op : env.queue()) kinds.push_back(op.kind);
    // The second edit takes the place of the unsent first.
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::create, Kind::put, Kind::delete_}));
    // The op at index 1 now carries the second edit's body in place of the first.
    EXPECT_EQ(itemBodyFromJson(textView(env.queue()[1].payloadBlob)), sampleBody(1, 0, "second edit"));
}

TEST(SyncWrite, PendingCount) {
    EngineEnv env;
    EXPECT_EQ(env.engine->pendingCount(), 0);
    env.api->script("deleteItem", {ScriptedSyncAPI::Outcome::offline(), ScriptedSyncAPI::Outcome::offline()});
    // Two deletions of different, never-stored items, both offline, count as two pending changes.
    env.engine->deleteItem(id(1));
    env.engine->deleteItem(id(2));
    EXPECT_EQ(env.engine->pendingCount(), 2);
}

TEST(SyncWrite, AnEditNeverBringsBackAnItemDeletedHere) {
    for (Net net : kAllNets) {
        SCOPED_TRACE(nameOf(net));
        EngineEnv env;
        env.store->upsertItem(sampleBody(1, 5).toRecord(false));
        // Deleted while the edit's put waits on the server.
        env.api->onCall([&](const Call& call) {
            // The deletion runs while the put is still inside its server call.
            if (call.method == "putItem") env.engine->deleteItem(id(1));
        });
        env.api->script("putItem", {outcomeOf(net)});
        // The edit went first: it stands before the deletion (answered or queued) or is refused.
        const auto error = run([&] { env.engine->write(sampleBody(1, 5, "edited")); });
        if (net == Net::conflict) EXPECT_EQ(error, SyncAPIError::conflict(7));
        else EXPECT_FALSE(error);
        // Whatever the put's answer, the item ends deleted and the deletion is the last op queued.
        EXPECT_TRUE(env.store->item(id(1))->deleted);
        ASSERT_FALSE(env.queue().empty());
        EXPECT_EQ(env.queue().back().kind, Kind::delete_);

        // An edit that read the item before its deletion is refused without a call.
        env.api->onCall({});
        env.api->clearCalls();
        // The late edit carries revision 5 of a deleted item. It must fail with notFound before
        // any call is made.
        EXPECT_EQ(run([&] { env.engine->write(sampleBody(1, 5, "late")); })->kind(), SyncAPIError::Kind::notFound);
        EXPECT_TRUE(env.api->calls().empty());
        EXPECT_TRUE(env.store->item(id(1))->deleted);
    }
}

// A vault without a server account: no call at all, one queued operation per item, and the first
// replay after connecting leaves the server as an engine that queued everything would.
TEST(SyncWrite, WithoutAServerAccountNothingIsSentAndTheQueueHoldsOneOperationPerItem) {
    // Item 1 is created and edited twice. Item 2 is created, edited and then deleted. Group 5 is
    // created, and item 3 is created and edited once.
    const auto changes = [](SyncEngine& engine) {
        engine.create(sampleBody(1, 1, "a1"));
        engine.write(sampleBody(1, 1, "a2"));
        engine.write(sampleBody(1, 1, "a3"));
        engine.create(sampleBody(2, 1, "b1"));
        engine.write(sampleBody(2, 1, "b2"));
        engine.deleteItem(id(2));
        engine.createCollection(sampleCollection(5));
        engine.create(sampleBody(3, 1, "c1"));
        engine.write(sampleBody(3, 1, "c2"));
    };

    EngineEnv unconnected;
    unconnected.engine->setServerAccount(false);
    changes(*unconnected.engine);
    EXPECT_TRUE(unconnected.api->calls().empty());
    // With no account, a replay cannot complete and a pull calls nothing.
    EXPECT_FALSE(unconnected.engine->replayPending().complete);
    unconnected.engine->pull();
    EXPECT_TRUE(unconnected.api->calls().empty());

    std::vector<std::pair<Kind, Uuid>> queued;
    for (const auto& op : unconnected.queue()) queued.emplace_back(op.kind, op.itemId);
    // Edits fold into their item's create, and item 2's create and delete leave nothing at all,
    // which gives one op per surviving item in first-change order.
    EXPECT_EQ(queued, (std::vector<std::pair<Kind, Uuid>>{
                          {Kind::create, id(1)}, {Kind::createCollection, id(5)}, {Kind::create, id(3)}}));
    EXPECT_EQ(unconnected.store->item(id(1))->contentBlob, bytesOf("a3"));
    EXPECT_TRUE(unconnected.store->item(id(2))->deleted);

    // The same changes on an engine that had an account but no network, then both replay.
    EngineEnv offline;
    bool down = true;
    // While `down` holds, every call fails offline, so each change is queued by the regular path
    // instead.
    offline.api->onCall([&](const Call&) {
        if (down) throw SyncAPIError::offline();
    });
    changes(*offline.engine);
    down = false;

    unconnected.engine->setServerAccount(true);
    EXPECT_TRUE(unconnected.engine->replayPending().complete);
    EXPECT_TRUE(offline.engine->replayPending().complete);
    EXPECT_TRUE(unconnected.queue().empty());
    const auto contents = [](const EngineEnv& env) {
        std::map<Uuid, Bytes> items;
        for (const auto& [itemId, body] : env.api->serverItems) items[itemId] = body.contentBlob;
        return items;
    };
    // Both servers end up with the same two items, 1 and 3, with the same contents; item 2 never
    // reaches either.
    EXPECT_EQ(contents(unconnected), contents(offline));
    EXPECT_EQ(contents(unconnected).size(), 2u);
}

// An edit queued behind its item's first call under way says so before it waits, so that nothing reads
// as synced meanwhile; awaitFirstCalls() returns once that call has ended, not before.
TEST(SyncWrite, AnEditBehindAFirstCallUnderWaySaysSoAndTheCallsEndCanBeAwaited) {
    EngineEnv env;
    env.store->upsertItem(sampleBody(1, 5).toRecord(false));
    std::promise<void> inCall;
    std::promise<void> answer;
    const auto answered = answer.get_future().share();
    bool first = true;
    // The first put signals that it is in its call, then blocks until the test sets `answer`;
    // later calls pass straight through.
    env.api->onCall([&](const Call& call) {
        if (call.method != "putItem" || !std::exchange(first, false)) return;
        inCall.set_value();
        answered.wait();
    });
    std::atomic<int> heard = 0;
    env.engine->onChangeWaiting([&] { ++heard; });

    std::thread writer1([&] { env.engine->write(sampleBody(1, 5, "first")); });
    inCall.get_future().wait();
    std::thread writer2([&] { env.engine->write(sampleBody(1, 5, "second")); });
    // Polls for up to ten seconds until the second writer reports that it is waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (heard == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(heard, 1) << "the edit waiting behind the call said nothing";
    // Both the put under way and the edit behind it are in the queue.
    EXPECT_EQ(env.queue().size(), 2u);
    // A replay made during the call must stop at it without sending the second edit.
    const auto replayed = env.engine->replayPending();
    EXPECT_FALSE(replayed.complete);
    EXPECT_TRUE(replayed.stoppedAtFirstCall);

    std::atomic<bool> callsEnded = false;
    std::thread waiter([&] {
        env.engine->awaitFirstCalls();
        callsEnded = true;
    });
    // After 50 ms the waiter must still be blocked, since the first call has not yet ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(callsEnded) << "awaitFirstCalls returned while the call was under way";
    // Releasing the answer ends the first put, which lets writer1 and the waiter return.
    answer.set_value();
    writer1.join();
    writer2.join();
    waiter.join();
    EXPECT_TRUE(callsEnded);
    // The second edit goes out with the next replay.
    EXPECT_TRUE(env.engine->replayPending().complete);
    EXPECT_TRUE(env.queue().empty());
    EXPECT_EQ(env.store->item(id(1))->contentBlob, bytesOf("second"));
}
