/*
 * Tests the engine's replay of its pending-operation queue against a scripted sync server,
 * checking the outcome it reports, the server calls it makes, what is left queued and what ends up
 * in the local store. Each test builds an EngineEnv and queues operations straight into the store
 * through QueueBuilder, without going through the engine. It scripts per-method server outcomes
 * and calls replayPending, then reads env.api->calls(), env.queue() and the store. Retry pauses
 * are observed through env.pause. Threaded tests use Gate to hold a server call open while other
 * engine calls or a second replay run. A few tests open the same SQLite file on a second
 * connection to alter the queue table underneath the engine.
 */
#include <SQLiteCpp/SQLiteCpp.h>

#include <condition_variable>
#include <nlohmann/json.hpp>
#include <thread>

#include "EngineFixtures.h"

using namespace vael;
using namespace vael::test;
using Kind = PendingOpRecord::Kind;
using Call = ScriptedSyncAPI::Call;
using Outcome = ScriptedSyncAPI::Outcome;

namespace {

// Queues operations directly, one millisecond apart, in the order given.
class QueueBuilder {
public:
    // Keeps a reference to the environment, so it must not outlive it; tick_ is per builder, so
    // two builders on one env would give their ops equal createdAt values.
    explicit QueueBuilder(EngineEnv& env) : env_(env) {}

    // The base revision defaults to the body's own revision, so sampleBody(1, 2) is queued with
    // base 2; passing base overrides it.
    Uuid put(const ItemBody& body, std::optional<std::int64_t> base = std::nullopt) {
        return add(Kind::put, body.id, bytesOf(toJsonText(body)), base.value_or(body.revision));
    }
    Uuid create(const ItemBody& body) { return add(Kind::create, body.id, bytesOf(toJsonText(body)), body.revision); }
    // A deletion carries no payload and always queues base revision 3 for id(n).
    Uuid remove(int n) { return add(Kind::delete_, id(n), {}, 3); }
    // The collection record's JSON is the payload and the base is always 0; the kind chosen
    // decides whether it is a create or a put.
    Uuid group(Kind kind, const CollectionRecord& record) { return add(kind, record.id, bytesOf(toJsonText(record)), 0); }
    Uuid removeGroup(int n) { return add(Kind::deleteCollection, id(n), {}, 0); }
    // Stores the string bytes as given, with no check, so tests can queue payloads that do not
    // decode.
    Uuid raw(Kind kind, int n, const std::string& payload) { return add(kind, id(n), bytesOf(payload), 0); }

private:
    // The pre-increment makes the first op 1 ms after the sample time, the second 2 ms, and so on,
    // so queue order follows call order.
    Uuid add(Kind kind, const Uuid& itemId, Bytes payload, std::int64_t base) {
        const auto opId = Uuid::random();
        env_.store->enqueue(PendingOpRecord{.opId = opId, .kind = kind, .itemId = itemId, .payloadBlob = std::move(payload),
                                            .baseRevision = base, .createdAt = sampleTime(std::chrono::milliseconds(++tick_))});
        return opId;
    }
    EngineEnv& env_;
    int tick_ = 0;
};

// Lists the remaining op ids in queue order, so tests can check which operations are left and in
// what order.
std::vector<Uuid> opIds(const EngineEnv& env) {
    std::vector<Uuid> ids;
    for (const auto& op : env.queue()) ids.push_back(op.opId);
    return ids;
}

}  // namespace

// With nothing queued, the replay is complete and no server method is called at all.
TEST(SyncReplay, EmptyQueueContactsNobody) {
    EngineEnv env;
    EXPECT_EQ(env.engine->replayPending(), (ReplayOutcome{.conflicts = {}, .complete = true}));
    EXPECT_TRUE(env.api->calls().empty());
}

TEST(SyncReplay, AcceptedOperationsLeaveTheQueue) {
    EngineEnv env;
    QueueBuilder q(env);
    auto local = sampleBody(1, 9, "local row");
    local.type = "note";
    env.store->upsertItem(local.toRecord(false));  // replaced, revision and all
    const auto body = sampleBody(1, 2, "queued");
    auto group = sampleCollection(5);
    group.nameWrappedKey = bytesOf("k");
    q.put(body);
    q.create(sampleBody(2, 0));
    q.remove(3);
    q.group(Kind::createCollection, sampleCollection(4));
    q.group(Kind::putCollection, group);
    q.removeGroup(6);

    EXPECT_EQ(env.engine->replayPending(), (ReplayOutcome{.conflicts = {}, .complete = true}));

    // The put goes out with expectedRevision 2, the base queued with it, not the local row's
    // revision 9; a queued putCollection is sent as patchCollection.
    EXPECT_EQ(env.api->calls(), (std::vector<Call>{
        {.method = "putItem", .id = id(1), .body = body, .expectedRevision = 2},
        {.method = "createItem", .body = sampleBody(2, 0)},
        {.method = "deleteItem", .id = id(3)},
        {.method = "createCollection", .record = sampleCollection(4)},
        {.method = "patchCollection", .record = group},
        {.method = "deleteCollection", .id = id(6)},
    }));
    EXPECT_TRUE(env.queue().empty());
    // The accepted put writes the queued body locally with revision 100, the revision the scripted
    // server returns for it.
    auto expected = body.toRecord(false);
    expected.revision = 100;
    EXPECT_EQ(env.store->item(id(1)), expected);
    // The stored collection equals the record as sent, including its nameWrappedKey.
    EXPECT_EQ(env.store->collection(id(5)), group);
    EXPECT_FALSE(env.store->item(id(2)));  // a replayed create writes nothing
}

// A group change queued before the group's key was replaced here is sent as queued, but its copy of
// the older key is not written back.
TEST(SyncReplay, AReplayedGroupChangeKeepsTheStoredKey) {
    // The queued rename carries the collection's older wrappedKey; the store row is replaced
    // afterwards with a new key, and only the queued name is expected to land.
    EngineEnv env;
    QueueBuilder q(env);
    auto queued = sampleCollection(5);
    queued.nameBlob = bytesOf("renamed");
    q.group(Kind::putCollection, queued);
    auto rotated = sampleCollection(5);
    rotated.wrappedKey = bytesOf("rotated-key");
    env.store->upsertCollection(rotated);

    EXPECT_EQ(env.engine->replayPending(), (ReplayOutcome{.conflicts = {}, .complete = true}));
    EXPECT_EQ(env.store->collection(id(5))->nameBlob, bytesOf("renamed"));
    EXPECT_EQ(env.store->collection(id(5))->wrappedKey, bytesOf("rotated-key"));
}

// Both the item and the collection are tombstoned locally before their queued edits replay; the
// edits are still accepted, but the local rows must stay deleted.
TEST(SyncReplay, ReplayedWritesKeepLocalTombstones) {
    EngineEnv env;
    QueueBuilder q(env);
    auto tombstone = rows::tombstoneOf(sampleBody(1, 2, "deleted here").toRecord(true));
    env.store->upsertItem(tombstone);
    auto groupTombstone = sampleCollection(5);
    groupTombstone.deleted = true;
    env.store->upsertCollection(groupTombstone);
    q.put(sampleBody(1, 2, "edited before the delete"));
    auto renamed = sampleCollection(5);
    renamed.nameBlob = bytesOf("renamed");
    q.group(Kind::putCollection, renamed);

    EXPECT_TRUE(env.engine->replayPending().complete);

    tombstone.revision = 100;  // it learns the server's revision, and stays deleted
    EXPECT_EQ(env.store->item(id(1)), tombstone);
    // The collection tombstone is expected to be unchanged, including its name, even though the
    // queued rename was accepted.
    EXPECT_EQ(env.store->collection(id(5)), groupTombstone);
    EXPECT_TRUE(env.queue().empty());
}

// The server holds revision 8 while the queued put is based on 2; the scripted conflict makes the
// engine fetch the server's copy and report both sides, while the later deletion is still sent.
TEST(SyncReplay, PutConflictIsReportedAndTheReplayGoesOn) {
    EngineEnv env;
    QueueBuilder q(env);
    const auto mine = sampleBody(1, 2, "mine");
    const auto theirs = sampleBody(1, 8, "theirs");
    env.api->serverItems[id(1)] = theirs;
    env.store->upsertItem(mine.toRecord(false));
    const auto conflicted = q.put(mine);
    q.remove(3);
    env.api->script("putItem", {Outcome::conflict(8)});

    const auto outcome = env.engine->replayPending();

    EXPECT_EQ(outcome, (ReplayOutcome{.conflicts = {{.itemId = id(1), .mine = mine, .theirs = theirs}}, .complete = true}));
    // fetchItem comes right after the conflicting put and before the next queued op is tried.
    EXPECT_EQ(env.api->methods(), (std::vector<std::string>{"putItem", "fetchItem", "deleteItem"}));
    // Only the conflicting put stays queued; the deletion left once the server took it.
    EXPECT_EQ(opIds(env), std::vector<Uuid>{conflicted});
    EXPECT_EQ(env.store->item(id(1)), mine.toRecord(false));  // nothing written locally
}

// Both puts are refused with a conflict; the first fetch succeeds and the second reports offline,
// which ends the replay before the deletion is sent.
TEST(SyncReplay, PutConflictWhoseFetchFailsStopsTheReplay) {
    EngineEnv env;
    QueueBuilder q(env);
    env.api->serverItems[id(1)] = sampleBody(1, 8, "theirs");
    q.put(sampleBody(1, 2));
    q.put(sampleBody(2, 2));
    q.remove(3);
    const auto before = opIds(env);
    env.api->script("putItem", {Outcome::conflict(8), Outcome::conflict(8)});
    env.api->script("fetchItem", {Outcome::ok(), Outcome::offline()});

    const auto outcome = env.engine->replayPending();

    ASSERT_EQ(outcome.conflicts.size(), 1u);
    EXPECT_EQ(outcome.conflicts[0].itemId, id(1));
    EXPECT_FALSE(outcome.complete);
    EXPECT_EQ(env.api->methods(), (std::vector<std::string>{"putItem", "fetchItem", "putItem", "fetchItem"}));
    // Every op, including the one whose conflict was reported, is still queued in its original
    // order.
    EXPECT_EQ(opIds(env), before);
}

// A conflict on an item or collection creation counts as settled: the op leaves the queue, no
// conflict is reported, nothing is written locally and the replay carries on.
TEST(SyncReplay, ConflictOnACreationSettlesIt) {
    EngineEnv env;
    QueueBuilder q(env);
    q.create(sampleBody(1, 0));
    q.group(Kind::createCollection, sampleCollection(2));
    q.remove(3);
    env.api->script("createItem", {Outcome::conflict(1)});
    env.api->script("createCollection", {Outcome::conflict(1)});

    EXPECT_EQ(env.engine->replayPending(), (ReplayOutcome{.conflicts = {}, .complete = true}));
    EXPECT_EQ(env.api->methods(), (std::vector<std::string>{"createItem", "createCollection", "deleteItem"}));
    EXPECT_TRUE(env.queue().empty());
    EXPECT_FALSE(env.store->item(id(1)));
    EXPECT_FALSE(env.store->collection(id(2)));
}

// For a deletion, a collection update or a collection deletion, a conflict keeps the op queued and
// names a cause instead of reporting a conflict pair.
TEST(SyncReplay, ConflictOnADeletionOrGroupUpdateHoldsItBack) {
    struct Case {
        const char* what;
        std::function<void(QueueBuilder&)> queueFirst;
        std::string method;
    };
    const std::vector<Case> cases{
        {"delete", [](QueueBuilder& q) { q.remove(1); }, "deleteItem"},
        {"putCollection", [](QueueBuilder& q) { q.group(Kind::putCollection, sampleCollection(1)); }, "patchCollection"},
        {"deleteCollection", [](QueueBuilder& q) { q.removeGroup(1); }, "deleteCollection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineEnv env;
        QueueBuilder q(env);
        c.queueFirst(q);
        q.put(sampleBody(9, 2));
        const auto before = opIds(env);
        // Two conflicts are scripted, one for each of the two replay runs below.
        env.api->script(c.method, {Outcome::conflict(4), Outcome::conflict(4)});

        // Each run tries the held op exactly once, so a second replay retries it; the put of item
        // 9 leaves in the first run and is not in the second.
        for (int run = 0; run < 2; ++run) {
            const auto outcome = env.engine->replayPending();
            EXPECT_FALSE(outcome.complete);
            EXPECT_EQ(outcome.waitingToSend, 1u);
            EXPECT_EQ(outcome.cause, std::optional<std::string>("the server holds another version"));
            EXPECT_EQ(opIds(env), std::vector<Uuid>{before[0]});
        }
        // No retry; the change behind it, of another object, went out.
        EXPECT_EQ(env.api->methods(), (std::vector<std::string>{c.method, "putItem", c.method}));
    }
}

// Each case scripts the put's attempts; calls is how many puts are expected, settled whether the
// queue empties, complete the outcome flag, and conflicts how many are reported.
TEST(SyncReplay, OneRetryAfterAPauseForEveryOtherFailure) {
    struct Case {
        const char* what;
        std::vector<Outcome> outcomes;
        int calls;
        bool settled;
        bool complete;
        std::size_t conflicts;
    };
    // For example, "transport then conflict" fails, pauses, retries into a conflict, fetches the
    // server copy, and reports one conflict with the put still queued and the replay complete.
    const std::vector<Case> cases{
        {"offline then ok", {Outcome::offline(), Outcome::ok()}, 2, true, true, 0},
        {"foreign error then ok", {Outcome::foreign(), Outcome::ok()}, 2, true, true, 0},
        {"transport twice", {Outcome::transport(), Outcome::transport()}, 2, false, false, 0},
        {"transport then conflict", {Outcome::transport(), Outcome::conflict(8)}, 2, false, true, 1},
        {"conflict at once", {Outcome::conflict(8)}, 1, false, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineEnv env;
        QueueBuilder q(env);
        env.api->serverItems[id(1)] = sampleBody(1, 8, "theirs");
        const auto body = sampleBody(1, 2);
        q.put(body);
        q.remove(3);
        env.api->script("putItem", c.outcomes);
        std::vector<std::string> events;
        env.api->onCall([&](const Call& call) { events.push_back(call.method); });
        // Pauses are recorded in the same list as server calls, so their order relative to the
        // puts can be checked.
        env.pause->during = [&] { events.push_back("pause"); };

        const auto outcome = env.engine->replayPending();

        EXPECT_EQ(outcome.complete, c.complete);
        EXPECT_EQ(outcome.conflicts.size(), c.conflicts);
        std::vector<Call> puts;
        for (const auto& call : env.api->calls())
            if (call.method == "putItem") puts.push_back(call);
        ASSERT_EQ(puts.size(), static_cast<std::size_t>(c.calls));
        for (const auto& put : puts) EXPECT_EQ(put, (Call{.method = "putItem", .id = id(1), .body = body, .expectedRevision = 2}));
        if (c.calls == 2) {
            // Exactly one pause of 300 ms separates the first attempt from the single retry.
            EXPECT_EQ(env.pause->pauses, std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(300)});
            EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 3),
                      (std::vector<std::string>{"putItem", "pause", "putItem"}));
        } else {
            EXPECT_TRUE(env.pause->pauses.empty());
        }
        // Only the put can be left; the deletion of id(3) leaves the queue in every case.
        EXPECT_EQ(env.queue().size(), c.settled ? 0u : 1u);  // the deletion behind it went out
    }
}

// A pause that throws is treated as finished: the retry still happens at once and succeeds.
TEST(SyncReplay, AFailedPauseIsOverAtOnce) {
    EngineEnv env;
    QueueBuilder q(env);
    q.remove(1);
    env.api->script("deleteItem", {Outcome::offline(), Outcome::ok()});
    env.pause->during = [] { throw std::runtime_error("cancelled"); };
    EXPECT_TRUE(env.engine->replayPending().complete);
    EXPECT_EQ(env.api->methods(), (std::vector<std::string>{"deleteItem", "deleteItem"}));
    EXPECT_TRUE(env.queue().empty());
}

// Each of the four payloads fails to decode: a put missing its revision, a create that is not
// JSON, an empty collection object and a collection whose id is not a Uuid; all are dropped unsent
// while the deletion goes out.
TEST(SyncReplay, UndecodablePayloadsAreDroppedWithoutAServerCall) {
    EngineEnv env;
    QueueBuilder q(env);
    auto noRevision = nlohmann::json::parse(toJsonText(sampleBody(1)));
    noRevision.erase("revision");
    q.raw(Kind::put, 1, noRevision.dump());
    q.raw(Kind::create, 2, "not json");
    q.raw(Kind::createCollection, 3, "{}");
    q.raw(Kind::putCollection, 4, R"({"id":"nope"})");
    q.remove(5);

    EXPECT_TRUE(env.engine->replayPending().complete);
    EXPECT_EQ(env.api->methods(), std::vector<std::string>{"deleteItem"});
    EXPECT_TRUE(env.queue().empty());
}

// Both edits were queued with base 2, and the local row already holds the second one.
TEST(SyncReplay, TwoEditsOfOneItemWhileOfflineGoOutInTurn) {
    EngineEnv env;
    QueueBuilder q(env);
    const auto first = sampleBody(1, 2, "first");
    const auto second = sampleBody(1, 2, "second");
    env.api->serverItems[id(1)] = sampleBody(1, 2);
    env.store->upsertItem(second.toRecord(false));
    q.put(first);
    q.put(second);
    env.api->script("putItem", {Outcome::ok(), Outcome::ok()});

    EXPECT_EQ(env.engine->replayPending(), (ReplayOutcome{.conflicts = {}, .complete = true}));

    // The second edit was made on top of the first, so it builds on the revision the first got.
    const auto calls = env.api->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].expectedRevision, 2);
    // The second put expects 100, the revision the first put got, rather than its queued base of
    // 2.
    EXPECT_EQ(calls[1].expectedRevision, 100);
    auto expected = second.toRecord(false);
    expected.revision = 101;  // the scripted server's answer to the second put
    EXPECT_EQ(env.store->item(id(1)), expected);
    EXPECT_TRUE(env.queue().empty());
}

// A second connection rewrites every queued kind to 'Delete', and reading the queue is expected to
// throw before any server call is made.
TEST(SyncReplay, UnreadableQueueThrowsBeforeSendingAnything) {
    EngineEnv env;
    QueueBuilder q(env);
    q.remove(1);
    SQLite::Database other(env.dir.file("replica.sqlite").string(), SQLite::OPEN_READWRITE, 5000);
    other.exec("UPDATE pending_ops SET kind = 'Delete'");
    EXPECT_THROW(env.engine->replayPending(), SQLite::Exception);
    EXPECT_TRUE(env.api->calls().empty());
}

// The creation's conflict settles it, but during the call the second connection renames the queue
// table, so removing the op must fail with an exception rather than pass silently.
TEST(SyncReplay, SettledCreationThatCannotLeaveTheQueueThrows) {
    EngineEnv env;
    QueueBuilder q(env);
    q.create(sampleBody(1, 0));
    env.api->script("createItem", {Outcome::conflict(1)});
    SQLite::Database other(env.dir.file("replica.sqlite").string(), SQLite::OPEN_READWRITE, 5000);
    env.api->onCall([&](const Call&) { other.exec("ALTER TABLE pending_ops RENAME TO pending_away"); });
    EXPECT_THROW(env.engine->replayPending(), SQLite::Exception);
}

// The first deletion fails offline and so is retried after a pause; the second deletion and the
// put are set up to be handled within that pause.
TEST(SyncReplay, WorksOnTheQueueAsItWasAtTheStart) {
    EngineEnv env;
    QueueBuilder q(env);
    const auto first = q.remove(1);
    q.remove(2);
    env.api->script("deleteItem", {Outcome::offline()});
    env.api->script("putItem", {Outcome::offline()});
    // While the replay pauses, a write queues a put and someone settles the second delete: it is not
    // sent again (a settled put sent again could bring back an older version).
    env.pause->during = [&] {
        // The write's own putItem is scripted offline, so it leaves a put queued after the replay
        // took its snapshot.
        env.engine->write(sampleBody(7, 1));
        // Removes the second deletion while the replay still holds it in its snapshot; the replay
        // must not send it.
        env.store->deletePendingOp(env.queue()[1].opId);
    };

    // The put queued meanwhile is not sent by this replay, and the vault is not in step until it is.
    const auto outcome = env.engine->replayPending();
    EXPECT_FALSE(outcome.complete);
    EXPECT_EQ(outcome.waitingToSend, 1u);
    // The deletion, then the write's own put, then the deletion's retry; the removed second
    // deletion is absent.
    EXPECT_EQ(env.api->methods(), (std::vector<std::string>{"deleteItem", "putItem", "deleteItem"}));
    ASSERT_EQ(env.queue().size(), 1u);
    EXPECT_EQ(env.queue()[0].kind, Kind::put);
    EXPECT_NE(env.queue()[0].opId, first);

    env.api->clearCalls();
    env.pause->during = nullptr;
    // A fresh replay reads the queue again and sends the put left behind.
    EXPECT_TRUE(env.engine->replayPending().complete);
    EXPECT_EQ(env.api->methods(), std::vector<std::string>{"putItem"});
    EXPECT_TRUE(env.queue().empty());
}

// A server call that waits until the test lets it go.
class Gate {
public:
    // Marks that a caller has arrived and wakes awaitEntered, then blocks until open is called.
    void wait() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // Blocks the test thread until some call is parked in wait.
    void awaitEntered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_; });
    }
    // open_ is never reset, so a Gate opens once and every later wait returns at once.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Both flags are read and written only under mutex_, and the waits use predicates, so a notify
    // that comes before a wait is not lost.
    bool entered_ = false, open_ = false;
};

// The replay thread parks inside its deleteItem call while the main thread creates an item; the
// creation's own createItem is scripted offline, so it stays queued.
TEST(SyncReplay, OtherCallsRunWhileTheReplayWaitsForTheServer) {
    EngineEnv env;
    QueueBuilder q(env);
    q.remove(1);
    Gate gate;
    env.api->onCall([&](const Call& call) {
        if (call.method == "deleteItem") gate.wait();
    });
    env.api->script("createItem", {Outcome::offline()});
    ReplayOutcome outcome;
    // outcome is written by the replay thread and read only after join.
    std::thread replay([&] { outcome = env.engine->replayPending(); });
    gate.awaitEntered();

    // Would deadlock if the replay held the engine across its server call.
    env.engine->create(sampleBody(5, 0));
    // Two pending ops: the deletion still in flight and the offline creation.
    EXPECT_EQ(env.engine->pendingCount(), 2);

    gate.open();
    replay.join();
    EXPECT_FALSE(outcome.complete);  // the creation waits: the vault is not in step yet
    EXPECT_EQ(outcome.waitingToSend, 1u);
    ASSERT_EQ(env.queue().size(), 1u);
    EXPECT_EQ(env.queue()[0].kind, Kind::create);  // queued after the snapshot: not sent by that replay
}

// A group renamed again while its earlier rename is on its way keeps the later name: the earlier one,
// once taken, does not write over it, and the later one waits its turn.
TEST(SyncReplay, AGroupChangedAgainWhileItsChangeIsSentKeepsTheLaterChange) {
    // The stored and queued name is A; during the replayed patchCollection call the callback
    // renames the group to B through the engine, and the flag keeps that nested call from renaming
    // again.
    EngineEnv env;
    auto first = sampleCollection(2);
    first.nameBlob = bytesOf("A");
    env.store->upsertCollection(first);
    QueueBuilder(env).group(Kind::putCollection, first);
    auto second = first;
    second.nameBlob = bytesOf("B");
    bool renamed = false;
    env.api->onCall([&](const Call& call) {
        if (call.method != "patchCollection" || renamed) return;
        renamed = true;
        env.engine->patchCollection(second);  // the replay's lock is given up around its call
    });
    env.engine->replayPending();
    // The replay's acceptance of A must not overwrite B in the store.
    EXPECT_EQ(env.store->collection(first.id)->nameBlob, bytesOf("B"));
    ASSERT_EQ(env.queue().size(), 1u);
    // The later rename is the only op left, queued with B's payload.
    EXPECT_EQ(env.queue()[0].payloadBlob, bytesOf(toJsonText(second)));
}

// The first replay parks on the deletion of id(1); a second deletion is then queued and a second
// replay started on another thread.
TEST(SyncReplay, ASecondReplayWaitsAndReadsTheQueueAfresh) {
    EngineEnv env;
    QueueBuilder q(env);
    q.remove(1);
    Gate gate;
    std::atomic<int> inFlight{0}, overlaps{0};
    env.api->onCall([&](const Call& call) {
        // inFlight counts callbacks running at once, so any overlap of the two replays' server
        // calls shows up in overlaps.
        if (++inFlight > 1) ++overlaps;
        if (call.id == id(1)) gate.wait();
        --inFlight;
    });
    std::thread first([&] { env.engine->replayPending(); });
    gate.awaitEntered();
    q.remove(2);  // queued after the first replay's snapshot
    std::atomic<bool> secondStarted{false};
    ReplayOutcome second;
    std::thread other([&] {
        secondStarted = true;
        second = env.engine->replayPending();
    });
    while (!secondStarted) std::this_thread::yield();
    // Yielding gives the second replay a chance to start, but does not prove it has entered
    // replayPending.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();  // give it every chance to jump the queue
    gate.open();
    first.join();
    other.join();

    EXPECT_EQ(overlaps, 0);
    EXPECT_TRUE(second.complete);
    std::vector<Uuid> deleted;
    for (const auto& c : env.api->calls()) deleted.push_back(*c.id);
    // The second replay must wait for the first and then see id(2), which was queued after the
    // first replay's snapshot.
    EXPECT_EQ(deleted, (std::vector<Uuid>{id(1), id(2)}));  // each sent once, in order
    EXPECT_TRUE(env.queue().empty());
}

// A creation or deletion is queued with its row before its first call: a process that ends during the
// call leaves it in the queue, and a replay meanwhile leaves it to that call, so it goes out once.
TEST(SyncReplay, AChangeWhoseFirstCallIsUnderWayIsQueuedButNotSentAgain) {
    // Each case makes one change through the engine and, inside that change's first server call,
    // looks at the file as another process would and runs a nested replay.
    struct Case {
        const char* method;
        Kind kind;
        std::function<void(EngineEnv&)> change;
    };
    const Case cases[] = {
        {"createItem", Kind::create, [](EngineEnv& env) { env.engine->create(sampleBody(1)); }},
        {"deleteItem", Kind::delete_, [](EngineEnv& env) { env.engine->deleteItem(id(1)); }},
        {"createCollection", Kind::createCollection,
         [](EngineEnv& env) { env.engine->createCollection(sampleCollection(2)); }},
        {"patchCollection", Kind::putCollection, [](EngineEnv& env) { env.engine->patchCollection(sampleCollection(2)); }},
        {"deleteCollection", Kind::deleteCollection, [](EngineEnv& env) { env.engine->deleteCollection(id(2)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        EngineEnv env;
        env.store->upsertItem(sampleBody(1).toRecord(false));
        env.store->upsertCollection(sampleCollection(2));
        std::vector<PendingOpRecord> leftByAKill;
        std::optional<ReplayOutcome> replayed;
        env.api->onCall([&](const Call& call) {
            if (call.method != c.method || replayed) return;
            // What another process (one after a kill) finds in the file now.
            leftByAKill = VaelStore(env.dir.file("replica.sqlite").string()).pendingOps();
            // The nested replay runs on the same thread, inside the change's own server call.
            replayed = env.engine->replayPending();
        });
        c.change(env);

        ASSERT_EQ(leftByAKill.size(), 1u);
        EXPECT_EQ(leftByAKill[0].kind, c.kind);
        ASSERT_TRUE(replayed);
        EXPECT_FALSE(replayed->complete);
        const auto methods = env.api->methods();
        // The method is called once in all: the nested replay does not send the op whose call is
        // under way.
        EXPECT_EQ(std::count(methods.begin(), methods.end(), c.method), 1);
        // Taken by the server: nothing is left to send.
        EXPECT_TRUE(env.queue().empty());
    }
}

// A deletion sent again after its first call reached the server meets nothing there: that settles it.
TEST(SyncReplay, ADeletionTheServerNoLongerHasLeavesTheQueue) {
    // Two deletions are queued here and two more below, and both kinds of not-found error thrown
    // by the scripted calls are expected to settle them.
    EngineEnv env;
    QueueBuilder queue(env);
    queue.remove(1);
    queue.removeGroup(2);
    env.api->script("deleteItem", {{[] { throw SyncAPIError::notFound(); }}});
    env.api->script("deleteCollection", {{[] { throw SyncAPIError::notFound(); }}});
    // A 404 that names the group as what is missing says the same.
    queue.remove(3);
    queue.removeGroup(4);
    env.api->script("deleteItem", {{[] { throw SyncAPIError::groupNotFound(); }}});
    env.api->script("deleteCollection", {{[] { throw SyncAPIError::groupNotFound(); }}});
    // All four deletions leave the queue and the replay is complete.
    EXPECT_TRUE(env.engine->replayPending().complete);
    EXPECT_TRUE(env.queue().empty());
}

// A change the server does not take on its own (every call of it fails) holds back that object and
// what follows it; the changes of other objects still go out, and the outcome says what waits and why.
TEST(SyncReplay, AChangeTheServerDoesNotTakeHoldsBackOnlyWhatFollowsIt) {
    // The first put of item 1 fails with HTTP 500 twice, on its attempt and its single retry;
    // items 2 to 10 are then sent, and the later put of item 1 queued behind it is not.
    EngineEnv env;
    QueueBuilder q(env);
    q.put(sampleBody(1, 2));
    for (int n = 2; n <= 10; ++n) q.put(sampleBody(n, 2));
    q.put(sampleBody(1, 2, "later"));  // the same item: waits behind it
    env.api->script("putItem", {Outcome::transport("the server refused the request (HTTP 500)"),
                                Outcome::transport("the server refused the request (HTTP 500)")});

    const auto outcome = env.engine->replayPending();

    EXPECT_FALSE(outcome.complete);
    EXPECT_FALSE(outcome.stoppedAtFirstCall);
    // Both ops of item 1 wait, and the cause carries the server's message.
    EXPECT_EQ(outcome.waitingToSend, 2u);
    EXPECT_EQ(outcome.waitingToFetch, 0u);
    ASSERT_TRUE(outcome.cause);
    EXPECT_NE(outcome.cause->find("HTTP 500"), std::string::npos);
    std::vector<Uuid> sent;
    for (const auto& call : env.api->calls()) sent.push_back(*call.id);
    // id(1) appears twice, once for the attempt and once for the retry, and then 2 to 10; the
    // later put of item 1 is never sent.
    std::vector<Uuid> expected{id(1), id(1)};
    for (int n = 2; n <= 10; ++n) expected.push_back(id(n));
    EXPECT_EQ(sent, expected);
    ASSERT_EQ(env.queue().size(), 2u);
    for (const auto& op : env.queue()) EXPECT_EQ(op.itemId, id(1));
}

// A group whose creation is not taken holds back the items created in it, not the others; an
// unreachable server still ends the replay at once.
TEST(SyncReplay, WhatIsInsideAHeldBackGroupWaitsAndAnUnreachableServerStopsTheReplay) {
    {
        // The creation of group 900 fails on both attempts; the item in it is held back, while the
        // item in group 901 is still created.
        EngineEnv env;
        QueueBuilder q(env);
        q.group(Kind::createCollection, sampleCollection(900));
        q.create(sampleBody(1, 0));  // in group 900
        auto elsewhere = sampleBody(2, 0);
        elsewhere.collectionId = id(901);
        q.create(elsewhere);
        env.api->script("createCollection", {Outcome::transport(), Outcome::transport()});

        const auto outcome = env.engine->replayPending();

        EXPECT_EQ(env.api->methods(), (std::vector<std::string>{"createCollection", "createCollection", "createItem"}));
        EXPECT_EQ(env.api->calls()[2].body->id, id(2));
        // The group creation and the item inside it are the two that wait.
        EXPECT_EQ(outcome.waitingToSend, 2u);
        EXPECT_FALSE(outcome.complete);
    }
    {
        // Both attempts of the first put report offline, which stops the replay before the second
        // put is tried.
        EngineEnv env;
        QueueBuilder q(env);
        q.put(sampleBody(1, 2));
        q.put(sampleBody(2, 2));
        env.api->script("putItem", {Outcome::offline(), Outcome::offline()});

        const auto outcome = env.engine->replayPending();

        // These are the first put and its retry; item 2 never gets a call.
        EXPECT_EQ(env.api->methods(), (std::vector<std::string>{"putItem", "putItem"}));
        EXPECT_EQ(outcome.waitingToSend, 2u);
        EXPECT_FALSE(outcome.cause);  // no change of its own: the whole server
        EXPECT_FALSE(outcome.complete);
    }
}
