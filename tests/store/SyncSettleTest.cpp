// How a device's edits of one item settle with the server: a refused edit takes what was built on it
// along, one item's queued edits take one place, and what the server holds and what the row holds
// never part without a change queued.

#include <random>
#include <thread>

#include "EngineFixtures.h"
#include "RevisionServer.h"

using namespace vael;
using namespace vael::test;
using Kind = PendingOpRecord::Kind;
using Outcome = ScriptedSyncAPI::Outcome;
using Fault = FaultyLine::Fault;

namespace {

// An edit as the window and the agents make it: the item's lock from the read to the write. `between`
// runs after the read, as another thread of the device could. Answers whether it was written.
bool edit(VaelStore& store, SyncEngine& engine, const Uuid& item, const std::string& content,
          const std::function<void()>& between = {}) {
    SyncEngine::Holds hold(store.lockRecordForWrite(item));
    auto body = ItemBody::fromRecord(*store.item(item));
    body.contentBlob = bytesOf(content);
    if (between) between();
    return !run([&] { engine.write(body, std::nullopt, &hold); });
}

std::string contentOf(const ItemBody& body) { return std::string(body.contentBlob.begin(), body.contentBlob.end()); }

std::size_t opsOf(VaelStore& store, const Uuid& item) { return store.pendingOps(item).size(); }

// A device of a shared revision-checking server.
struct Device {
    Device(std::shared_ptr<RevisionServer> server, std::function<Fault()> fault)
        : api(std::make_shared<FaultyLine>(std::move(server), std::move(fault))) {}
    TempDir dir;
    std::shared_ptr<VaelStore> store = std::make_shared<VaelStore>(dir.file("replica.sqlite").string());
    std::shared_ptr<FaultyLine> api;
    std::shared_ptr<SyncEngine> engine = std::make_shared<SyncEngine>(
        store, api, std::make_shared<ManualClock>(sampleTime()), std::make_shared<ScriptedPause>());
};

// One agent's edit of item 1 is sent, and answered once another agent's edit of another part of the
// item, made on top of it, is stored and queued. Answers what each writer heard.
std::pair<std::optional<SyncAPIError>, std::optional<SyncAPIError>> editedOnTopWhileSent(EngineEnv& env) {
    std::optional<SyncAPIError> secondAnswer;
    std::thread second;
    bool started = false;
    env.api->onCall([&](const ScriptedSyncAPI::Call& call) {
        if (call.method != "putItem" || std::exchange(started, true)) return;
        second = std::thread([&] {
            SyncEngine::Holds hold(env.store->lockRecordForWrite(id(1)));
            auto onTop = ItemBody::fromRecord(*env.store->item(id(1)));
            onTop.aiAccess = "ai_hidden";
            secondAnswer = run([&] { env.engine->write(onTop, std::nullopt, &hold); });
        });
        // The answer comes once the second edit is stored and queued.
        while (env.store->pendingOps().size() < 2) std::this_thread::yield();
    });

    const auto firstAnswer = run([&] { env.engine->write(sampleBody(1, 5, "agent 1")); });
    second.join();
    env.api->onCall({});
    return {firstAnswer, secondAnswer};
}

}  // namespace

TEST(SyncSettle, ARefusedEditTakesTheEditsMadeOnTopOfItWithIt) {
    // Another device's edit is on the server; here one agent's edit is sent and refused while another
    // agent edits another part of the item on top of it.
    EngineEnv env;
    env.store->upsertItem(sampleBody(1, 5, "start").toRecord(false));
    const auto theirs = sampleBody(1, 7, "other device");
    env.api->serverItems[id(1)] = theirs;
    env.api->script("putItem", {Outcome::conflict(7)});

    const auto [firstAnswer, secondAnswer] = editedOnTopWhileSent(env);

    EXPECT_EQ(firstAnswer, SyncAPIError::conflict(7));
    EXPECT_EQ(secondAnswer, SyncAPIError::conflict(7));  // it carried the refused change
    EXPECT_EQ(env.store->item(id(1)), theirs.toRecord(false));
    EXPECT_TRUE(env.queue().empty());
    // Nothing of either reaches the server.
    env.api->clearCalls();
    syncRun(*env.engine);
    EXPECT_EQ(env.api->methods(), std::vector<std::string>{"sync"});
    EXPECT_EQ(env.api->serverItems[id(1)], theirs);
}

// The same with the item gone on the server: neither edit is written, and neither stays queued.
TEST(SyncSettle, AnEditOfAnItemGoneOnTheServerTakesTheEditsMadeOnTopOfItWithIt) {
    EngineEnv env;
    env.store->upsertItem(sampleBody(1, 5, "start").toRecord(false));
    env.api->script("putItem", {{[] { throw SyncAPIError::notFound(); }}});

    const auto [firstAnswer, secondAnswer] = editedOnTopWhileSent(env);

    EXPECT_EQ(firstAnswer, SyncAPIError::notFound());
    EXPECT_EQ(secondAnswer, SyncAPIError::notFound());
    ASSERT_TRUE(env.store->item(id(1)));
    EXPECT_TRUE(env.store->item(id(1))->deleted);
    EXPECT_TRUE(env.queue().empty()) << "an edit that was refused stays queued";
    EXPECT_EQ(env.engine->pendingCount(), 0);
}

TEST(SyncSettle, AnEditReadBeforeItsDevicesEarlierEditWasSettledIsWritten) {
    auto server = std::make_shared<RevisionServer>();
    server->items[id(1)] = sampleBody(1, 5, "start");
    auto lost = false;
    Device device(server, [&] { return std::exchange(lost, false) ? Fault::before : Fault::none; });
    device.engine->pull();
    lost = true;
    ASSERT_TRUE(edit(*device.store, *device.engine, id(1), "first"));  // its call failed: queued
    ASSERT_EQ(opsOf(*device.store, id(1)), 1u);

    // The replay delivers the first edit after the second was read: only the row's revision moved.
    EXPECT_TRUE(edit(*device.store, *device.engine, id(1), "second", [&] { syncRun(*device.engine); }));

    EXPECT_EQ(contentOf(server->items[id(1)]), "second");
    EXPECT_EQ(ItemBody::fromRecord(*device.store->item(id(1))), server->items[id(1)]);
    EXPECT_TRUE(device.store->pendingOps().empty());
}

TEST(SyncSettle, EditsWaitingForTheServerTakeOnePlaceAndDrainInOneRun) {
    auto server = std::make_shared<RevisionServer>();
    server->items[id(1)] = sampleBody(1, 5, "start");
    bool down = false;
    Device device(server, [&] { return down ? Fault::before : Fault::none; });
    device.engine->pull();
    down = true;
    for (int n = 0; n < 50; ++n) ASSERT_TRUE(edit(*device.store, *device.engine, id(1), "edit " + std::to_string(n)));

    // The first edit, whose call was tried, and one put that carries the row, on the oldest base.
    const auto queued = device.store->pendingOps();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(contentOf(itemBodyFromJson(textView(queued[0].payloadBlob))), "edit 0");
    EXPECT_EQ(contentOf(itemBodyFromJson(textView(queued[1].payloadBlob))), "edit 49");
    EXPECT_EQ(queued[1].baseRevision, 5);
    EXPECT_EQ(queued[1].baseRevision, queued[0].baseRevision);

    down = false;
    syncRun(*device.engine);
    EXPECT_TRUE(device.store->pendingOps().empty());
    EXPECT_EQ(contentOf(server->items[id(1)]), "edit 49");
    EXPECT_EQ(ItemBody::fromRecord(*device.store->item(id(1))), server->items[id(1)]);
}

TEST(SyncSettle, AQueueOfManyEditsOfOneItemFromThePreviousReleaseIsSentAsStoredAndDrains) {
    // Stored by the previous release: every edit of the item its own put, all on one base, the server
    // since moved on by another device.
    EngineEnv env;
    const auto theirs = sampleBody(1, 9, "other device");
    env.api->serverItems[id(1)] = theirs;
    std::vector<PendingOpRecord> stored;
    for (int n = 0; n < 5; ++n) {
        const auto body = sampleBody(1, 5, "edit " + std::to_string(n));
        stored.push_back({.opId = Uuid::random(),
                          .kind = Kind::put,
                          .itemId = id(1),
                          .payloadBlob = bytesOf(toJsonText(body)),
                          .baseRevision = 5,
                          .createdAt = sampleTime(std::chrono::milliseconds(n))});
        env.store->enqueue(stored.back());
    }
    env.store->upsertItem(sampleBody(1, 5, "edit 4").toRecord(false));
    env.api->script("putItem", {Outcome::conflict(9)});

    syncRun(*env.engine);

    // The first went as stored; the latest local version was kept over the other device's, once.
    const auto calls = env.api->calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[1].body, itemBodyFromJson(textView(stored[0].payloadBlob)));
    EXPECT_EQ(calls[1].expectedRevision, 5);
    EXPECT_EQ(contentOf(env.api->serverItems[id(1)]), "edit 4");
    EXPECT_EQ(ItemBody::fromRecord(*env.store->item(id(1))), env.api->serverItems[id(1)]);
    EXPECT_TRUE(env.queue().empty());
}

TEST(SyncSettle, ADeletionBehindAConflictGoesOutAndTheEditsBeforeItAreDropped) {
    EngineEnv env;
    env.api->serverItems[id(1)] = sampleBody(1, 7, "other device");
    env.store->upsertItem(sampleBody(1, 5, "start").toRecord(false));
    env.api->script("putItem", {Outcome::offline(), Outcome::conflict(7)});
    env.engine->write(sampleBody(1, 5, "first"));   // tried: queued
    env.engine->write(sampleBody(1, 5, "second"));  // waits behind it
    env.engine->deleteItem(id(1));
    env.api->clearCalls();

    syncRun(*env.engine);

    // The edit behind the conflict is not sent; the deletion is, and nothing waits after the run.
    EXPECT_EQ(env.api->methods(), (std::vector<std::string>{"sync", "putItem", "fetchItem", "deleteItem"}));
    EXPECT_FALSE(env.api->serverItems.contains(id(1)));
    EXPECT_TRUE(env.queue().empty());
    EXPECT_TRUE(env.store->item(id(1))->deleted);
}

TEST(SyncSettle, KeepingMineWithNothingQueuedLeavesTheRowWhatTheServerHolds) {
    // The conflict's put settled since: the row moved on to another revision.
    EngineEnv env;
    const auto mine = sampleBody(1, 5, "mine");
    const auto theirs = sampleBody(1, 7, "theirs");
    env.store->upsertItem(sampleBody(1, 6, "row").toRecord(false));
    env.api->serverItems[id(1)] = theirs;

    env.engine->resolveConflict(SyncConflict{.itemId = id(1), .mine = mine, .theirs = theirs},
                                ConflictChoice::keepMine);

    EXPECT_EQ(contentOf(env.api->serverItems[id(1)]), "mine");
    EXPECT_EQ(ItemBody::fromRecord(*env.store->item(id(1))), env.api->serverItems[id(1)]);
}

// Three devices under a line that fails calls and cuts answers: each writes items only it writes and
// two items all of them write, syncing at random, now and then between an edit's read and its write.
// Once the line is clean, two runs each drain every queue; then every device holds what the server
// holds, and the server the last edit acknowledged of every item only one device writes.
TEST(SyncSettle, DevicesUnderCutAnswersEndWhereTheServerIsWithEveryAcknowledgedEdit) {
    constexpr int kDevices = 3;
    constexpr int kOwnItems = 4;
    constexpr int kShared = 2;
    constexpr int kSteps = 800;
    std::mt19937 random(77);
    bool faults = false;
    const auto fault = [&] {
        if (!faults) return Fault::none;
        const auto roll = random() % 10;
        return roll == 0 ? Fault::before : roll == 1 ? Fault::answerLost : Fault::none;
    };
    auto server = std::make_shared<RevisionServer>();
    const auto itemOf = [](int device, int n) { return id(1 + device * kOwnItems + n); };
    const auto sharedItem = [](int n) { return id(100 + n); };
    for (int d = 0; d < kDevices; ++d)
        for (int n = 0; n < kOwnItems; ++n) server->items[itemOf(d, n)] = sampleBody(1 + d * kOwnItems + n, 1, "start");
    for (int n = 0; n < kShared; ++n) server->items[sharedItem(n)] = sampleBody(100 + n, 1, "start");
    std::vector<std::unique_ptr<Device>> devices;
    for (int d = 0; d < kDevices; ++d) {
        devices.push_back(std::make_unique<Device>(server, fault));
        devices.back()->engine->pull();
    }

    faults = true;
    std::map<Uuid, std::string> acknowledged;
    int refusedOwn = 0;
    std::size_t mostQueued = 0;
    for (int step = 0; step < kSteps; ++step) {
        const int d = static_cast<int>(random() % kDevices);
        auto& device = *devices[d];
        const auto roll = random() % 10;
        if (roll < 2) {
            syncRun(*device.engine);
            continue;
        }
        const bool own = roll < 8;
        const auto item =
            own ? itemOf(d, static_cast<int>(random() % kOwnItems)) : sharedItem(static_cast<int>(random() % kShared));
        const auto content = "d" + std::to_string(d) + " step " + std::to_string(step);
        std::function<void()> between;
        if (random() % 8 == 0) between = [&] { syncRun(*device.engine); };
        const bool written = edit(*device.store, *device.engine, item, content, between);
        if (own && written) acknowledged[item] = content;
        if (own && !written) ++refusedOwn;
        // One item's changes never queue up: at most the one tried and the one waiting.
        mostQueued = std::max(mostQueued, opsOf(*device.store, item));
    }

    faults = false;
    for (int round = 0; round < 2; ++round)
        for (auto& device : devices) syncRun(*device->engine);
    for (auto& device : devices) device->engine->pull();

    EXPECT_LE(mostQueued, 2u);
    EXPECT_EQ(refusedOwn, 0);  // nobody else writes them
    for (int d = 0; d < kDevices; ++d) {
        auto& device = *devices[d];
        EXPECT_TRUE(device.store->pendingOps().empty()) << "device " << d;
        for (const auto& [item, onServer] : server->items) {
            const auto row = device.store->item(item);
            ASSERT_TRUE(row);
            EXPECT_EQ(ItemBody::fromRecord(*row), onServer) << "device " << d << ", item " << item.text();
        }
    }
    for (const auto& [item, content] : acknowledged) EXPECT_EQ(contentOf(server->items[item]), content) << item.text();
}
