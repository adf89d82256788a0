// Two devices editing the same items: a write the server refuses leaves no trace, and after clean runs
// every device holds what the server holds, with nothing queued.

#include <atomic>
#include <thread>

#include "SyncFixtures.h"

using namespace vael;
using namespace vael::test;
using namespace std::chrono_literals;

namespace {

const Uuid kOrg = id(800);
const Uuid kGroup = id(900);

// An edit as an agent makes it: read under the item's lock, stamped with the clock's full precision.
// Answers whether the writer was told it is written.
bool agentEdit(VaelStore& store, SyncEngine& engine, const Uuid& item, const std::string& content) {
    SyncEngine::Holds hold(store.lockRecordForWrite(item));
    auto body = ItemBody::fromRecord(*store.item(item));
    body.contentBlob = bytesOf(content);
    body.updatedAt = sampleTime() + 123456ns;
    try {
        engine.write(body, std::nullopt, &hold);
        return true;
    } catch (const SyncAPIError& error) {
        if (error.kind() != SyncAPIError::Kind::conflict) throw;
        return false;
    }
}

// A run as the application makes it; answers whether it would say "synced".
bool syncRun(SyncEngine& engine) {
    engine.pull();
    const auto outcome = engine.replayPending();
    for (const auto& conflict : outcome.conflicts) engine.resolveConflict(conflict, ConflictChoice::keepMine);
    return outcome.complete;
}

std::string contentHere(VaelStore& store, int n) {
    const auto content = store.item(id(n))->contentBlob;
    return std::string(content.begin(), content.end());
}

struct TwoDevices : ::testing::Test {
    void SetUp() override {
        seedGroup(a.server, kOrg, kGroup);
        a.server.addItem(groupItem(kGroup, 1, "a0"));
        a.engine->pull();
        b.engine->pull();
    }
    // B changes the item and syncs; A has not pulled it yet.
    void otherDeviceEdits(int n, const std::string& content) {
        ASSERT_TRUE(agentEdit(*b.store, *b.engine, id(n), content));
        ASSERT_EQ(a.server.item(id(n))->contentBlob, b64(content));
    }

    SyncEnv a;
    Device b{a.server};
};

}  // namespace

TEST_F(TwoDevices, ARefusedWriteLeavesTheServersCopyAtOnce) {
    otherDeviceEdits(1, "b1");
    EXPECT_FALSE(agentEdit(*a.store, *a.engine, id(1), "a-refused"));

    const auto row = a.store->item(id(1));
    EXPECT_EQ(contentHere(*a.store, 1), "b1");
    EXPECT_EQ(row->revision, a.server.item(id(1))->revision);
    EXPECT_EQ(a.engine->pendingCount(), 0);
    EXPECT_TRUE(a.store->itemsToFetch().empty());
    EXPECT_TRUE(syncRun(*a.engine));
}

// The server's copy cannot be fetched at the refusal: the row goes back to what it held, and the next
// run fetches the copy; until then no run is complete.
TEST_F(TwoDevices, ARefusedWriteWhoseCopyCannotBeFetchedIsFetchedByTheNextRun) {
    otherDeviceEdits(1, "b1");
    a.server.answerNext("fetchItem", 503, "{}");
    EXPECT_FALSE(agentEdit(*a.store, *a.engine, id(1), "a-refused"));

    EXPECT_EQ(contentHere(*a.store, 1), "a0");
    EXPECT_EQ(a.engine->pendingCount(), 0);
    EXPECT_EQ(a.store->itemsToFetch(), std::vector<Uuid>{id(1)});
    EXPECT_FALSE(a.engine->replayPending().complete) << "an item known to differ is not synced";

    // The item's copy fails once more: still waiting.
    a.server.answerNext("fetchItem", 503, "{}");
    EXPECT_FALSE(syncRun(*a.engine));
    EXPECT_EQ(contentHere(*a.store, 1), "a0");

    EXPECT_TRUE(syncRun(*a.engine));
    EXPECT_EQ(contentHere(*a.store, 1), "b1");
    EXPECT_TRUE(a.store->itemsToFetch().empty());
}

// An item still to be fetched that another device deleted meanwhile: deleted here too, and no longer
// waited for.
TEST_F(TwoDevices, AnItemToFetchThatTheServerNoLongerHasIsDeletedHere) {
    otherDeviceEdits(1, "b1");
    a.server.answerNext("fetchItem", 503, "{}");
    EXPECT_FALSE(agentEdit(*a.store, *a.engine, id(1), "a-refused"));
    b.engine->deleteItem(id(1));

    EXPECT_TRUE(syncRun(*a.engine));
    EXPECT_TRUE(a.store->item(id(1))->deleted);
    EXPECT_TRUE(a.store->itemsToFetch().empty());
}

// The pull that lists B's version while A's put of the item is under way skips the row (its change is
// queued) and moves its bookmark past that version; the put is then refused and the copy cannot be
// fetched. A later run still brings B's version.
TEST_F(TwoDevices, APullThatSkippedARefusedWriteLeavesItForTheNextRun) {
    otherDeviceEdits(1, "b1");
    std::atomic<bool> pulled{false};
    a.relay->onCall([&](const std::string& operation) {
        if (operation != "putItem" || pulled.exchange(true)) return;
        a.engine->pull();
        a.server.answerNext("fetchItem", 503, "{}");
    });
    EXPECT_FALSE(agentEdit(*a.store, *a.engine, id(1), "a-refused"));
    a.relay->onCall(nullptr);
    ASSERT_TRUE(pulled);
    EXPECT_EQ(contentHere(*a.store, 1), "a0");

    EXPECT_TRUE(syncRun(*a.engine));
    EXPECT_EQ(contentHere(*a.store, 1), "b1");
    EXPECT_EQ(a.engine->pendingCount(), 0);
}

// A change waiting in the queue is the replay's to settle: a pull that lists a newer server version
// leaves the row as edited here, and the run keeps the local version.
TEST_F(TwoDevices, APullNeverWritesOverAQueuedChange) {
    otherDeviceEdits(1, "b1");
    a.server.answerNext("putItem", 503, "{}");
    ASSERT_TRUE(agentEdit(*a.store, *a.engine, id(1), "a-queued"));
    ASSERT_EQ(a.engine->pendingCount(), 1);

    a.engine->pull();
    EXPECT_EQ(contentHere(*a.store, 1), "a-queued");
    EXPECT_EQ(a.engine->pendingCount(), 1);

    EXPECT_TRUE(syncRun(*a.engine));
    EXPECT_EQ(a.server.item(id(1))->contentBlob, b64("a-queued"));
    EXPECT_EQ(contentHere(*a.store, 1), "a-queued");
}

// A pull fetches B's version; before it writes it, an agent on A edits the item twice: the first edit is
// refused (the row becomes B's version), the second is written on top. The pull leaves that edit.
TEST_F(TwoDevices, AnEditAcknowledgedWhileAPullFetchesIsNotWrittenOver) {
    otherDeviceEdits(1, "b1");
    auto api = std::make_shared<AfterFetchAPI>(a.adapter);
    SyncEngine engine(a.store, api, a.clock, a.pause);
    std::atomic<bool> edited{false};
    api->afterFetch = [&](const Uuid& item) {
        if (edited.exchange(true)) return;
        EXPECT_FALSE(agentEdit(*a.store, engine, item, "a-refused"));
        EXPECT_TRUE(agentEdit(*a.store, engine, item, "a-acknowledged"));
    };

    engine.pull();
    ASSERT_TRUE(edited);
    EXPECT_EQ(contentHere(*a.store, 1), "a-acknowledged");
    EXPECT_EQ(a.server.item(id(1))->contentBlob, b64("a-acknowledged"));
}

// B edits every item; A pulls them while four agents on A update the same items, one writer per item.
// After clean runs both devices hold the server's value of every item and nothing is queued.
TEST(Convergence, AgentsRacingAPullEndWhereTheServerIs) {
    constexpr int kItems = 240;
    constexpr int kWriters = 4;
    SyncEnv a;
    Device b{a.server};
    seedGroup(a.server, kOrg, kGroup);
    for (int n = 0; n < kItems; ++n) a.server.addItem(groupItem(kGroup, n, "a0"));
    a.engine->pull();
    b.engine->pull();
    for (int n = 0; n < kItems; ++n) ASSERT_TRUE(agentEdit(*b.store, *b.engine, id(n), "b1-" + std::to_string(n)));

    std::atomic<int> answered{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int round = 0; round < 2; ++round) {
                for (int n = w; n < kItems; n += kWriters) {
                    agentEdit(*a.store, *a.engine, id(n), "a" + std::to_string(round) + "-" + std::to_string(n));
                    ++answered;
                }
            }
        });
    }
    while (answered < kWriters) std::this_thread::yield();
    a.engine->pull();
    for (auto& writer : writers) writer.join();

    bool synced = false;
    for (int run = 0; run < 3; ++run) synced = syncRun(*a.engine);
    EXPECT_TRUE(synced);
    syncRun(*b.engine);

    EXPECT_EQ(a.engine->pendingCount(), 0);
    int apartHere = 0;
    int apartThere = 0;
    for (int n = 0; n < kItems; ++n) {
        const auto server = a.server.item(id(n))->contentBlob;
        if (b64(contentHere(*a.store, n)) != server) ++apartHere;
        if (b64(contentHere(*b.store, n)) != server) ++apartThere;
    }
    EXPECT_EQ(apartHere, 0) << "items on A that differ from the server";
    EXPECT_EQ(apartThere, 0) << "items on B that differ from the server";
}
