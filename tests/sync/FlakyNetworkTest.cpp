// Answers lost on the way back after the server acted, under writers that keep editing: nothing a
// writer was told is written may end older, on either side, and nothing may stay queued for good.

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <set>
#include <thread>

#include "SyncFixtures.h"
#include "store/EngineFixtures.h"

using namespace vael;
using namespace vael::test;
using Server = fake::FakeVaelServer;

namespace {

const Uuid kOrg = id(800);
const Uuid kGroup = id(900);

Server::Item serverItem(int n, std::string_view content, std::int64_t revision) {
    return groupItem(kGroup, n, content, revision);
}

// An edit as the window and the agents make it: the item's lock from the read to the local write.
// Answers whether the writer was told the edit is written.
bool edit(SyncEnv& env, const Uuid& item, const std::string& content) {
    SyncEngine::Holds hold(env.store->lockRecordForWrite(item));
    auto row = env.store->item(item);
    if (!row || row->deleted) throw std::runtime_error("item gone: " + item.text());
    auto body = ItemBody::fromRecord(*row);
    body.contentBlob = bytesOf(content);
    try {
        env.engine->write(body, std::nullopt, &hold);
        return true;
    } catch (const SyncAPIError& error) {
        if (error.kind() == SyncAPIError::Kind::notFound) throw;
        return false;  // told: not written

    }
}

}  // namespace

TEST(FlakyNetwork, AnswersCutAfterTheServerActedLoseNoAcknowledgedEdit) {
    constexpr int kItems = 400;
    constexpr int kWriters = 4;
    constexpr int kCuts = 10;
    SyncEnv env;
    seedGroup(env.server, kOrg, kGroup);
    for (int n = 0; n < kItems; ++n) env.server.addItem(serverItem(n, "start", 1));
    env.engine->pull();
    // Another device edits every item; this one has not pulled that yet.
    for (int n = 0; n < kItems; ++n) env.server.addItem(serverItem(n, "other device", 2));

    // Each item has one writer here; what it was last told is written is what must remain.
    std::vector<std::string> acknowledged(kItems, "other device");
    std::atomic<bool> writing{true};
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            try {
                for (int round = 0; writing || round < 2; ++round) {
                    for (int n = w; n < kItems; n += kWriters) {
                        const auto content = "w" + std::to_string(n) + "-" + std::to_string(round);
                        if (edit(env, id(n), content)) acknowledged[static_cast<std::size_t>(n)] = content;
                    }
                }
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
                ++failures;
            }
        });
    }

    // Sync runs while the network cuts answers of every kind, a few per run.
    int armed = 0;
    for (int run = 0; run < 6 || env.server.cutsLeft() > 0; ++run) {
        if (armed < kCuts) {
            env.server.cutNext("*", 2);
            armed += 2;
        }
        syncRun(*env.engine);
    }
    writing = false;
    for (auto& writer : writers) writer.join();
    ASSERT_EQ(failures.load(), 0);
    ASSERT_EQ(env.server.cutsLeft(), 0);

    // Right after the last edit, before any run could mend what a pull wrote over: every row holds
    // what its writer was last told is written.
    const auto olderRows = [&] {
        int older = 0;
        for (int n = 0; n < kItems; ++n) {
            const auto local = env.store->item(id(n));
            if (!local || local->deleted || local->contentBlob != bytesOf(acknowledged[static_cast<std::size_t>(n)]))
                ++older;
        }
        return older;
    };
    EXPECT_EQ(olderRows(), 0) << "rows here written over after their edit was acknowledged";

    // A clean network: two runs settle everything.
    for (int run = 0; run < 2; ++run) syncRun(*env.engine);

    EXPECT_EQ(env.engine->pendingCount(), 0);
    const int olderHere = olderRows();
    int olderOnServer = 0;
    for (int n = 0; n < kItems; ++n) {
        const auto server = env.server.item(id(n));
        if (!server || server->deleted || server->contentBlob != b64(acknowledged[static_cast<std::size_t>(n)]))
            ++olderOnServer;
    }
    std::cout << "queued " << env.engine->pendingCount() << ", older here " << olderHere << ", older on the server "
              << olderOnServer << std::endl;
    EXPECT_EQ(olderHere, 0) << "items here not holding their last acknowledged edit";
    EXPECT_EQ(olderOnServer, 0) << "items on the server not holding their last acknowledged edit";
    // Settled: a third run finds nothing to send and no conflict.
    EXPECT_TRUE(env.engine->replayPending().conflicts.empty());
}

// A deletion answered while the pull that lists the item is fetching it: the pull must not bring it back.
TEST(FlakyNetwork, ADeletionAnsweredDuringAPullStaysDeleted) {
    constexpr int kItems = 600;
    SyncEnv env;
    seedGroup(env.server, kOrg, kGroup);
    for (int n = 0; n < kItems; ++n) env.server.addItem(serverItem(n, "content", 1));
    env.engine->pull();
    // Edited on another device: the next pull fetches every item again.
    for (int n = 0; n < kItems; ++n) env.server.addItem(serverItem(n, "edited", 2));

    // Every fifth item is deleted by an agent once its fetch has answered, before the pull applies it.
    std::set<Uuid> victims;
    for (int n = 0; n < kItems; n += 5) victims.insert(id(n));
    auto api = std::make_shared<AfterFetchAPI>(env.adapter);
    SyncEngine engine(env.store, api, env.clock, env.pause);
    api->afterFetch = [&](const Uuid& item) {
        if (victims.contains(item)) engine.deleteItem(item);
    };

    engine.pull();

    int back = 0;
    for (const auto& row : env.store->items(kGroup))
        if (victims.contains(row.id)) ++back;
    EXPECT_EQ(back, 0) << "items listed again after their deletion was answered";
    EXPECT_EQ(env.store->items(kGroup).size(), static_cast<std::size_t>(kItems) - victims.size());
    for (const auto& victim : victims) EXPECT_TRUE(!env.server.item(victim) || env.server.item(victim)->deleted);
    EXPECT_EQ(engine.pendingCount(), 0);
}

// A writer waiting for the server holds no record lock: another writer of the item gets its turn (its
// edit, made on the first one's, is answered with the first one's answer), and the first one's late
// answer leaves the second's acknowledged edit in place.
TEST(FlakyNetwork, NoRecordLockIsHeldWhileTheServerIsAsked) {
    SyncEnv env;
    seedGroup(env.server, kOrg, kGroup);
    env.server.addItem(serverItem(1, "start", 1));
    env.engine->pull();

    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    std::atomic<bool> putWaiting{false};
    env.relay->onCall([&](const std::string& operation) {
        if (operation != "putItem" || putWaiting.exchange(true)) return;
        answered.wait();
    });
    auto first = std::async(std::launch::async, [&] { return edit(env, id(1), "first"); });
    while (!putWaiting) std::this_thread::yield();

    auto second = std::async(std::launch::async, [&] { return edit(env, id(1), "second"); });
    while (env.store->pendingOps().size() < 2) std::this_thread::yield();
    // Bounded so that a lock held across the call fails the test rather than hanging it.
    auto third = std::async(std::launch::async, [&] { auto hold = env.store->lockRecordForWrite(id(1)); });
    const bool lockFree = third.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    answer.set_value();
    EXPECT_TRUE(lockFree) << "the item's lock was held while the server was asked";
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());

    EXPECT_EQ(env.store->item(id(1))->contentBlob, bytesOf("second"));
    env.relay->onCall(nullptr);
    EXPECT_TRUE(env.engine->replayPending().conflicts.empty());
    EXPECT_EQ(env.engine->pendingCount(), 0);
    EXPECT_EQ(env.store->item(id(1))->contentBlob, bytesOf("second"));
    EXPECT_EQ(env.server.item(id(1))->contentBlob, b64("second"));
}
