// One order of events each, on the three devices of the fault harness: a move, a creation into a group
// deleted elsewhere, a write refused while a later edit of the same item waits on top of it, one item's
// changes under cut answers, a sync asked while a change waits behind a held call, and a quit while the
// sync call is held. Each ends, after clean syncs, with every device equal to the server
// and holding what was acknowledged.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "MultiDeviceHarness.h"

namespace vael::multidevice {
namespace {

constexpr int A = 0, B = 1;

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += "\n  " + line;
    return text;
}

// Sends the first edit to A and, once the server has taken it and its answer is held, the second.
void sendSecondWhileFirstIsHeld(Harness& harness, e2e::AgentConnection& first, const json& firstEdit,
                                e2e::AgentConnection& second, const json& secondEdit) {
    harness.proxy().arm(A, FaultProxy::Fault::hold("putItem"));
    if (!first.send(firstEdit)) throw std::runtime_error("A took no first edit");
    if (!harness.proxy().waitForHeld(A, 1, 30)) throw std::runtime_error("A's write never reached the server");
    if (!second.send(secondEdit)) throw std::runtime_error("A took no second edit");
}

void expectConverged(Harness& harness) {
    harness.settle(2);
    const auto faults = harness.converged();
    EXPECT_TRUE(faults.empty()) << joined(faults);
}

TEST(MultiDeviceCase, AnItemMovedOnOneDeviceIsInItsNewGroupOnEveryDevice) {
    Harness harness;
    ASSERT_EQ(harness.moveTo(A, "A-i0", "moved"), Harness::Outcome::written);
    ASSERT_TRUE(harness.sync(A));
    expectConverged(harness);
}

// B deletes a group A has not yet heard is gone; an agent on A then creates an item in it and is told
// it is written: the item goes home to the default group rather than away.
TEST(MultiDeviceCase, AnAcknowledgedCreateIntoAGroupDeletedElsewhereGoesHome) {
    Harness harness;
    const auto group = harness.agent(B, {{"op", "group_create"}, {"name", "doomed"}});
    ASSERT_TRUE(group.contains("id")) << group.dump();
    ASSERT_TRUE(harness.sync(B));
    ASSERT_TRUE(harness.sync(A));
    ASSERT_EQ(harness.agent(B, {{"op", "group_delete"}, {"group", group["id"]}}), json({{"deleted", true}}));
    ASSERT_TRUE(harness.sync(B));

    harness.create(A, "A-late", "doomed");
    harness.expectGroup("A-late", "local");
    expectConverged(harness);
}

// B's edit of a shared item is on the server. On A, one agent's edit of it reaches the server, which
// refuses it as a conflict, and while that answer is held another agent edits the item's address: the
// refused value must never reach the server, and B's acknowledged value must stay.
TEST(MultiDeviceCase, AWriteRefusedWhileALaterEditWaitsOnItNeverReachesTheServer) {
    Harness harness;
    ASSERT_EQ(harness.write(B, "S-0", "value", "S-0 from B"), Harness::Outcome::written);
    ASSERT_TRUE(harness.sync(B));

    e2e::AgentConnection first(harness.socket(A));
    e2e::AgentConnection second(harness.socket(A));
    sendSecondWhileFirstIsHeld(harness, first, harness.update("S-0", "value", "S-0 from A"), second,
                               harness.update("S-0", "url", "https://later.example"));
    harness.proxy().release(A);
    const auto firstOutcome = harness.recordWrite("S-0", "value", "S-0 from A", first.answer());
    const auto secondOutcome = harness.recordWrite("S-0", "url", "https://later.example", second.answer());
    ASSERT_NE(firstOutcome, Harness::Outcome::noAnswer);
    ASSERT_NE(secondOutcome, Harness::Outcome::noAnswer);
    expectConverged(harness);
}

// Every answer to A's sends of one item is cut after the server took it: A's changes of that item wait
// as one queued change (two at most, one being sent), not one per write, and drain once answers come.
TEST(MultiDeviceCase, ChangesOfOneItemUnderCutAnswersWaitAsOneQueuedChangeAndDrain) {
    constexpr int kWrites = 20;
    constexpr long kMostQueuedForOneItem = 2;
    Harness harness;
    harness.proxy().arm(A, FaultProxy::Fault::cut("putItem"), 1000);
    for (int i = 1; i <= kWrites; ++i)
        ASSERT_EQ(harness.write(A, "A-i0", "value", "A-i0 cut " + std::to_string(i)), Harness::Outcome::written);
    harness.sync(A);
    EXPECT_LE(harness.queueSizes()[A], kMostQueuedForOneItem) << "changes queued on A for one item";
    expectConverged(harness);
}

// A's put of an item is taken by the server and its answer held; a second edit of the item waits behind
// it. A sync asked then must not say synced while either change is still queued; once the call ends the
// runs settle, and say so.
TEST(MultiDeviceCase, ASyncDoesNotSaySyncedWhileAChangeWaitsBehindAHeldCall) {
    Harness harness;
    e2e::AgentConnection first(harness.socket(A));
    e2e::AgentConnection second(harness.socket(A));
    sendSecondWhileFirstIsHeld(harness, first, harness.update("A-i0", "value", "A-i0 held"), second,
                               harness.update("A-i0", "url", "https://behind.example"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (harness.queueSizes()[A] < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(harness.queueSizes()[A], 2) << "the second edit never queued behind the first";

    auto asked = std::async(std::launch::async, [&] { return harness.sync(A); });
    // Not answered at once: the answer is held until A gives the call up or it is released.
    if (asked.wait_for(std::chrono::seconds(2)) == std::future_status::timeout) harness.proxy().release(A);
    const bool synced = asked.get();
    EXPECT_TRUE(!synced || harness.queueSizes()[A] == 0)
        << "said synced with " << harness.queueSizes()[A] << " changes queued";
    EXPECT_EQ(harness.recordWrite("A-i0", "value", "A-i0 held", first.answer()), Harness::Outcome::written);
    EXPECT_EQ(harness.recordWrite("A-i0", "url", "https://behind.example", second.answer()),
              Harness::Outcome::written);
    EXPECT_TRUE(harness.sync(A));
    EXPECT_EQ(harness.queueSizes()[A], 0);
    expectConverged(harness);
}

// The answer to A's own sync call never comes, and A's client would wait the application's minute for
// it. Quit, and on the next start SIGTERM, each end A within moments, with an agent's write made during
// the stall; what A queued stays queued, and the next start sends it.
TEST(MultiDeviceCase, QuitAndTerminationEndADeviceWhoseSyncCallIsHeld) {
    constexpr auto kQuitsWithin = std::chrono::seconds(10);
    Harness harness;
    for (const bool bySignal : {false, true}) {
        const std::string how = bySignal ? "SIGTERM" : "quit";
        SCOPED_TRACE(how);
        harness.startDevice(A, {"--call-timeout-seconds", "60"});
        ASSERT_TRUE(harness.sync(A)) << "A's start did not settle";
        // The writes are not taken, so they queue; the first one's wait starts a run, whose sync is held.
        harness.proxy().arm(A, FaultProxy::Fault::hold("sync"));
        harness.proxy().arm(A, FaultProxy::Fault::fail("putItem"), 2);
        ASSERT_EQ(harness.write(A, "A-i0", "value", "A-i0 before " + how), Harness::Outcome::written);
        ASSERT_TRUE(harness.proxy().waitForHeld(A, 1, 30)) << "A's run never asked the server";
        ASSERT_EQ(harness.write(A, "A-i1", "value", "A-i1 during the stall, before " + how),
                  Harness::Outcome::written);

        auto& host = harness.host(A);
        const auto start = std::chrono::steady_clock::now();
        if (bySignal) host.terminate();
        else EXPECT_TRUE(host.send("quit")["ok"]);
        ASSERT_TRUE(host.exitStatus()) << "A did not end";
        EXPECT_LT(std::chrono::steady_clock::now() - start, kQuitsWithin) << "A waited for the server";
        harness.proxy().disarm(A);
        harness.proxy().release(A);
        EXPECT_EQ(harness.queueSizes()[A], 2) << "the queued changes did not stay";
    }
    harness.startDevice(A);
    expectConverged(harness);
    EXPECT_EQ(harness.queueSizes()[A], 0);
}

}  // namespace
}  // namespace vael::multidevice
