#include "EngineFixtures.h"

#include <filesystem>
#include <map>
#include <set>
#include <thread>

using namespace vael;
using namespace vael::test;
using Call = ScriptedSyncAPI::Call;

namespace {

SyncCollectionDelta groupDelta(int n, bool deleted = false, const std::string& name = "group") {
    return SyncCollectionDelta{.id = id(n), .orgId = id(800), .parentId = id(n + 1), .nameBlob = bytesOf(name),
                               .sort = -n, .wrappedKey = bytesOf("key"), .updatedAt = sampleTime(), .deleted = deleted};
}

SyncItemDelta itemDelta(int n, std::int64_t revision, bool deleted = false) {
    return SyncItemDelta{.id = id(n), .collectionId = id(901), .revision = revision,
                         .updatedAt = sampleTime(std::chrono::seconds(n)), .deleted = deleted};
}

}  // namespace

TEST(SyncPull, AppliesGroupsThenItemsAndMovesTheSyncTime) {
    EngineEnv env;
    // Local rows: 1 behind the server, 2 equal with content, 3 equal without content, 4 to be deleted.
    env.store->upsertItem(sampleBody(1, 3).toRecord(false));
    env.store->upsertItem(sampleBody(2, 3).toRecord(false));
    env.store->upsertItem(sampleBody(3, 3, "").toRecord(false));
    env.store->upsertItem(sampleBody(4, 3).toRecord(false));
    for (int n : {1, 5}) env.api->serverItems[id(n)] = sampleBody(n, 4, "server");
    env.api->serverItems[id(3)] = sampleBody(3, 3, "server");
    const auto now = sampleTime(std::chrono::hours(2));
    env.api->syncAnswer = SyncResponse{
        .now = now,
        .items = {itemDelta(1, 4), itemDelta(2, 3), itemDelta(3, 3), itemDelta(4, 9, true), itemDelta(5, 4),
                  itemDelta(6, 2, true)},
        .collections = {groupDelta(10), groupDelta(20, true)},
    };
    // Groups are in place before any item is fetched.
    env.api->onCall([&](const Call& call) {
        if (call.method == "fetchItem") {
            EXPECT_TRUE(env.store->collection(id(20)));
        }
    });

    env.engine->pull();

    EXPECT_EQ(env.api->methods(), (std::vector<std::string>{"sync", "fetchItem", "fetchItem", "fetchItem"}));
    EXPECT_EQ(env.api->calls()[0].since, std::nullopt);
    std::vector<Uuid> fetched;
    for (const auto& c : env.api->calls())
        if (c.id) fetched.push_back(*c.id);
    EXPECT_EQ(fetched, (std::vector<Uuid>{id(1), id(3), id(5)}));

    EXPECT_EQ(env.store->item(id(1)), sampleBody(1, 4, "server").toRecord(false));
    EXPECT_EQ(env.store->item(id(2)), sampleBody(2, 3).toRecord(false));
    EXPECT_EQ(env.store->item(id(3)), sampleBody(3, 3, "server").toRecord(false));
    auto tombstone = rows::tombstoneOf(sampleBody(4, 9).toRecord(true));
    tombstone.updatedAt = itemDelta(4, 9).updatedAt;
    EXPECT_EQ(env.store->item(id(4)), tombstone);
    EXPECT_EQ(env.store->item(id(5)), sampleBody(5, 4, "server").toRecord(false));
    EXPECT_FALSE(env.store->item(id(6)));  // the tombstone of an unknown item is not kept

    const auto group = env.store->collection(id(10));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->parentId, id(11));
    EXPECT_EQ(group->sort, -10);
    EXPECT_FALSE(group->nameWrappedKey);
    ASSERT_TRUE(env.store->collection(id(20)));  // the tombstone of an unknown group is kept
    EXPECT_TRUE(env.store->collection(id(20))->deleted);
    EXPECT_EQ(env.store->lastSyncAt(), now);

    env.api->clearCalls();
    env.api->syncAnswer = SyncResponse{.now = now + std::chrono::minutes(1), .items = {}, .collections = {}};
    env.engine->pull();
    EXPECT_EQ(env.api->calls(), (std::vector<Call>{{.method = "sync", .since = now}}));
}

// A group renamed or deleted here while the pull asks the server: the server's answer may be older
// than that change, so it is not applied, and the next pull asks for it again.
TEST(SyncPull, AGroupChangedHereWhileTheServerIsAskedKeepsThatChange) {
    for (const bool deleting : {false, true}) {
        SCOPED_TRACE(deleting ? "deleted" : "renamed");
        EngineEnv env;
        auto group = sampleCollection(10);
        group.nameBlob = bytesOf("old");
        env.store->upsertCollection(group);
        auto renamed = group;
        renamed.nameBlob = bytesOf("new");
        const auto listed = groupDelta(10, false, "old");
        env.api->syncAnswer =
            SyncResponse{.now = sampleTime(std::chrono::hours(1)), .items = {}, .collections = {listed}};
        env.api->onCall([&](const Call& call) {
            if (call.method != "sync") return;
            if (deleting) env.engine->deleteCollection(group.id);
            else env.engine->patchCollection(renamed);
        });
        env.engine->pull();
        const auto stored = env.store->collection(group.id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->deleted, deleting);
        EXPECT_EQ(stored->nameBlob, bytesOf(deleting ? "old" : "new"));
        EXPECT_LT(*env.store->lastSyncAt(), listed.updatedAt);
    }
}

TEST(SyncPull, KeepsTheGroupNameKeyWhileTheSealedNameIsTheSame) {
    EngineEnv env;
    for (int n : {10, 20}) {
        auto group = sampleCollection(n);
        group.nameBlob = bytesOf("group");
        group.nameWrappedKey = bytesOf("name-key");
        env.store->upsertCollection(group);
    }
    env.api->syncAnswer = SyncResponse{
        .now = sampleTime(), .items = {}, .collections = {groupDelta(10, false, "group"), groupDelta(20, false, "renamed")}};
    env.engine->pull();
    EXPECT_EQ(env.store->collection(id(10))->nameWrappedKey, bytesOf("name-key"));
    EXPECT_EQ(env.store->collection(id(10))->sort, -10);  // the rest comes from the server
    EXPECT_FALSE(env.store->collection(id(20))->nameWrappedKey);
}

// The server keeps the key a group was created with; one replaced here (a rotation) is newer. A pull
// never brings the older key back, while a group new here takes the server's.
TEST(SyncPull, AStoredGroupKeepsItsKeyAndANewOneTakesTheServers) {
    EngineEnv env;
    auto rotated = sampleCollection(10);
    rotated.wrappedKey = bytesOf("rotated-key");
    env.store->upsertCollection(rotated);
    env.api->syncAnswer = SyncResponse{
        .now = sampleTime(), .items = {}, .collections = {groupDelta(10, false, "renamed"), groupDelta(20)}};
    env.engine->pull();
    EXPECT_EQ(env.store->collection(id(10))->wrappedKey, bytesOf("rotated-key"));
    EXPECT_EQ(env.store->collection(id(10))->nameBlob, bytesOf("renamed"));
    EXPECT_EQ(env.store->collection(id(20))->wrappedKey, bytesOf("key"));
}

// Under way at once on threads of their own, or driven together by one thread through a batch that
// answers them out of order.
TEST(SyncPull, FetchesUnderWayAtOnceAreAppliedInTheServersOrder) {
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "through a batch" : "a thread each");
        EngineEnv env;
        env.api->batched = batched;
        env.api->fetchesAtOnce = 8;
        env.store->setLastSyncAt(sampleTime());
        std::vector<SyncItemDelta> deltas;
        for (int n = 1; n <= 40; ++n) {
            env.api->serverItems[id(n)] = sampleBody(n, 4);
            deltas.push_back(itemDelta(n, 4));
        }
        deltas.insert(deltas.begin() + 3, itemDelta(2, 5, true));  // a tombstone between the fetches
        env.api->syncAnswer = SyncResponse{.now = sampleTime(std::chrono::hours(1)), .items = deltas, .collections = {}};
        // Item 7 cannot be read this time; at item 20 the server is gone.
        env.api->onCall([&](const Call& call) {
            if (call.id == id(7)) throw SyncAPIError::transport("bad gateway");
            if (call.id == id(20)) throw SyncAPIError::offline();
        });
        EXPECT_THROW(env.engine->pull(), SyncAPIError);
        for (int n = 1; n <= 40; ++n) EXPECT_EQ(env.store->item(id(n)).has_value(), n < 20 && n != 7) << n;
        EXPECT_TRUE(env.store->item(id(2))->deleted);
        EXPECT_EQ(env.store->lastSyncAt(), sampleTime());
        // Everything before the failure was asked for once; at most a few past it.
        std::map<Uuid, int> asked;
        for (const auto& call : env.api->calls())
            if (call.method == "fetchItem") ++asked[*call.id];
        for (int n = 1; n <= 20; ++n) EXPECT_EQ(asked[id(n)], 1) << n;
        EXPECT_LE(asked.size(), 20u + 8u);

        // The next pull asks for exactly what is still missing.
        env.api->onCall({});
        env.api->clearCalls();
        env.engine->pull();
        std::set<Uuid> fetched;
        for (const auto& call : env.api->calls())
            if (call.method == "fetchItem") {
                EXPECT_TRUE(fetched.insert(*call.id).second);
            }
        std::set<Uuid> missing{id(7)};
        for (int n = 20; n <= 40; ++n) missing.insert(id(n));
        EXPECT_EQ(fetched, missing);
        for (int n = 1; n <= 40; ++n) EXPECT_TRUE(env.store->item(id(n))) << n;
        EXPECT_TRUE(env.store->item(id(2))->deleted);
        EXPECT_EQ(env.store->lastSyncAt(), sampleTime(std::chrono::hours(1)));
    }
}

namespace {

// Items 1..count on the server at revision 4, all listed as changed.
void serveItems(EngineEnv& env, int count) {
    std::vector<SyncItemDelta> deltas;
    for (int n = 1; n <= count; ++n) {
        env.api->serverItems[id(n)] = sampleBody(n, 4);
        deltas.push_back(itemDelta(n, 4));
    }
    env.api->syncAnswer = SyncResponse{.now = sampleTime(std::chrono::hours(1)), .items = deltas, .collections = {}};
}

}  // namespace

// A pull of many items lets the log grow between copies into the file, and empties it at its end:
// it holds no page of the pull's batches afterwards.
TEST(SyncPull, ALargePullLeavesTheLogEmpty) {
    constexpr int kItems = 5000;
    EngineEnv env;
    serveItems(env, kItems);
    env.engine->pull();
    // What follows the items (the bookmark) is a page or two; the items' batches were hundreds.
    EXPECT_LT(std::filesystem::file_size(env.dir.file("replica.sqlite").string() + "-wal"), 4u * 4120u);
    for (int n = 1; n <= kItems; n += 499) EXPECT_EQ(env.store->item(id(n)), sampleBody(n, 4).toRecord(false)) << n;
}

// A listed item's answer counts only at the revision listed and with a body that opens. Anything else
// is left to fetch, as a failed fetch is: not written over the row held here, the vault not in step
// until the next pull brings the listed version. Above the listed revision, a later edit at that
// revision would be taken for the one stored and skipped for good; below it, the listed version would
// be taken for fetched.
TEST(SyncPull, AnAnswerNotAtTheListedRevisionOrThatDoesNotOpenIsLeftToFetch) {
    const struct {
        const char* what;
        ItemBody answered;
    } cases[] = {
        {"above the listed revision", sampleBody(2, 9, "server")},
        {"below the listed revision", sampleBody(2, 3, "server")},
        {"a body that does not open", sampleBody(2, 5, "unsealed")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineEnv env;
        env.store->upsertItem(sampleBody(2, 1, "held here").toRecord(false));
        // Rows sealed as "unsealed" do not open; the others are tagged.
        env.engine->setNameTags([](std::vector<VaelStore::PulledItem>& pulled) {
            std::vector<std::size_t> unopened;
            for (std::size_t at = 0; at < pulled.size(); ++at) {
                if (pulled[at].record.contentBlob == bytesOf("unsealed")) unopened.push_back(at);
                else pulled[at].nameTag = bytesOf("tag");
            }
            return unopened;
        });
        for (int n : {1, 3}) env.api->serverItems[id(n)] = sampleBody(n, 5, "server");
        env.api->serverItems[id(2)] = c.answered;
        env.api->syncAnswer = SyncResponse{.now = sampleTime(std::chrono::hours(2)),
                                           .items = {itemDelta(1, 5), itemDelta(2, 5), itemDelta(3, 5)},
                                           .collections = {}};

        const auto pulled = env.engine->pull();

        EXPECT_EQ(pulled.heldBack, 1u);
        ASSERT_TRUE(pulled.cause);
        EXPECT_NE(pulled.cause->find(id(2).text()), std::string::npos) << *pulled.cause;
        for (int n : {1, 3}) EXPECT_EQ(env.store->item(id(n)), sampleBody(n, 5, "server").toRecord(false)) << n;
        EXPECT_EQ(env.store->item(id(2)), sampleBody(2, 1, "held here").toRecord(false));
        EXPECT_EQ(env.store->itemsToFetch(), std::vector<Uuid>{id(2)});
        EXPECT_LT(*env.store->lastSyncAt(), itemDelta(2, 5).updatedAt);
        EXPECT_FALSE(env.engine->replayPending().complete);

        env.api->serverItems[id(2)] = sampleBody(2, 5, "server");
        EXPECT_EQ(env.engine->pull(), PullOutcome{});
        EXPECT_EQ(env.store->item(id(2)), sampleBody(2, 5, "server").toRecord(false));
        EXPECT_TRUE(env.engine->replayPending().complete);
    }
}

// A kill late in a large pull leaves its batches in a log of tens of megabytes. The next session's
// pull, however small, copies them into the file and cuts the log back: it does not stay that large
// for the session.
TEST(SyncPull, ALargeLogLeftByAKilledPullIsEmptiedByTheNextPull) {
    TempDir dir;
    const auto killed = dir.file("killed.sqlite").string();
    constexpr int kItems = 3000;
    {
        EngineEnv env;
        VaelStore::BulkWrites bulk(*env.store);
        std::vector<VaelStore::PulledItem> rows;
        for (int n = 1; n <= kItems; ++n)
            rows.push_back({sampleBody(n, 4, std::string(2000, 'x')).toRecord(false), std::nullopt, std::nullopt});
        env.store->upsertPulledItems(rows);
        // The files as the kill leaves them: the batch committed to the log, nothing copied yet.
        const auto replica = env.dir.file("replica.sqlite").string();
        std::filesystem::copy_file(replica, killed);
        std::filesystem::copy_file(replica + "-wal", killed + "-wal");
    }
    constexpr std::uintmax_t kLogLimit = 1000 * 4096;
    ASSERT_GT(std::filesystem::file_size(killed + "-wal"), 2 * kLogLimit);

    auto store = std::make_shared<VaelStore>(killed);
    auto api = std::make_shared<ScriptedSyncAPI>();
    SyncEngine engine(store, api, std::make_shared<ManualClock>(sampleTime()), std::make_shared<ScriptedPause>());
    api->serverItems[id(kItems + 1)] = sampleBody(kItems + 1, 4);
    api->syncAnswer = SyncResponse{.now = sampleTime(std::chrono::hours(1)), .items = {itemDelta(kItems + 1, 4)},
                                   .collections = {}};
    engine.pull();

    EXPECT_LE(std::filesystem::file_size(killed + "-wal"), kLogLimit);
    for (int n = 1; n <= kItems + 1; n += 500)
        EXPECT_EQ(store->item(id(n)), sampleBody(n, 4, n <= kItems ? std::string(2000, 'x') : "mine").toRecord(false))
            << n;
}

// One fetch at a time, so each body arrives only after the one before it was taken: still a
// transaction per batch, not per item; and what arrived is written while a later fetch hangs.
TEST(SyncPull, BodiesAreWrittenABatchAtATimeAndNotHeldBackByAHangingFetch) {
    constexpr int kItems = 300;
    constexpr int kHanging = 150;
    EngineEnv env;
    serveItems(env, kItems);
    bool writtenWhileHanging = false;
    env.api->onCall([&](const Call& call) {
        if (call.id != id(kHanging)) return;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(writtenWhileHanging = env.store->item(id(kHanging - 1)).has_value()) &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const auto writesBefore = env.store->contentWriteCount();

    env.engine->pull();

    EXPECT_TRUE(writtenWhileHanging);
    EXPECT_LT(env.store->contentWriteCount() - writesBefore, kItems / 10u);
    for (int n = 1; n <= kItems; ++n) EXPECT_EQ(env.store->item(id(n)), sampleBody(n, 4).toRecord(false)) << n;
}

TEST(SyncPull, FailureStopsAtOnceAndKeepsTheOldSyncTime) {
    EngineEnv env;
    env.store->setLastSyncAt(sampleTime());
    env.api->serverItems[id(1)] = sampleBody(1, 4);
    env.api->serverItems[id(2)] = sampleBody(2, 4);
    env.api->syncAnswer = SyncResponse{.now = sampleTime(std::chrono::hours(1)),
                                       .items = {itemDelta(1, 4), itemDelta(2, 4), itemDelta(3, 4)},
                                       .collections = {groupDelta(10)}};
    env.api->script("fetchItem", {ScriptedSyncAPI::Outcome::ok(), ScriptedSyncAPI::Outcome::offline()});

    EXPECT_EQ([&]() -> std::optional<SyncAPIError> {
        try {
            env.engine->pull();
        } catch (const SyncAPIError& e) {
            return e;
        }
        return std::nullopt;
    }(), SyncAPIError::offline());
    EXPECT_TRUE(env.store->collection(id(10)));
    EXPECT_TRUE(env.store->item(id(1)));
    EXPECT_FALSE(env.store->item(id(2)));
    EXPECT_EQ(env.api->methods(), (std::vector<std::string>{"sync", "fetchItem", "fetchItem"}));
    EXPECT_EQ(env.store->lastSyncAt(), sampleTime());

    env.api->script("sync", {ScriptedSyncAPI::Outcome::transport()});
    EXPECT_THROW(env.engine->pull(), SyncAPIError);
}

// One item whose fetch fails on its own (a timeout, a server error) holds back that item alone: the
// others arrive, it is listed to fetch, and until it arrives the vault is not in step with the server.
TEST(SyncPull, AFetchThatFailsOnItsOwnHoldsBackOnlyItsItem) {
    EngineEnv env;
    for (int n : {1, 2, 3}) env.api->serverItems[id(n)] = sampleBody(n, 4, "server");
    env.api->syncAnswer = SyncResponse{.now = sampleTime(std::chrono::hours(2)),
                                       .items = {itemDelta(1, 4), itemDelta(2, 4), itemDelta(3, 4)},
                                       .collections = {}};
    env.api->script("fetchItem", {ScriptedSyncAPI::Outcome::ok(), ScriptedSyncAPI::Outcome::transport("the server did not answer in time")});

    const auto pulled = env.engine->pull();

    EXPECT_EQ(pulled.heldBack, 1u);
    ASSERT_TRUE(pulled.cause);
    EXPECT_NE(pulled.cause->find("did not answer in time"), std::string::npos);
    EXPECT_EQ(env.store->item(id(1)), sampleBody(1, 4, "server").toRecord(false));
    EXPECT_FALSE(env.store->item(id(2)));
    EXPECT_EQ(env.store->item(id(3)), sampleBody(3, 4, "server").toRecord(false));
    EXPECT_EQ(env.store->itemsToFetch(), std::vector<Uuid>{id(2)});
    const auto apart = env.engine->replayPending();
    EXPECT_FALSE(apart.complete);
    EXPECT_EQ(apart.waitingToFetch, 1u);
    EXPECT_EQ(apart.waitingToSend, 0u);

    EXPECT_EQ(env.engine->pull(), PullOutcome{});
    EXPECT_EQ(env.store->item(id(2)), sampleBody(2, 4, "server").toRecord(false));
    EXPECT_TRUE(env.store->itemsToFetch().empty());
    EXPECT_TRUE(env.engine->replayPending().complete);
}
