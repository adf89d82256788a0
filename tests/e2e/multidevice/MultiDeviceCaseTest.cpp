// One order of events each, on the three devices of the fault harness: a move, a creation into a group
// deleted elsewhere, a write refused while a later edit of the same item waits on top of it, and one
// item's changes under cut answers. Each ends, after clean syncs, with every device equal to the server
// and holding what was acknowledged.

#include <gtest/gtest.h>

#include "MultiDeviceHarness.h"

namespace vael::multidevice {
namespace {

constexpr int A = 0, B = 1;

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += "\n  " + line;
    return text;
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

    harness.proxy().arm(A, FaultProxy::Fault::hold("putItem"));
    e2e::AgentConnection first(harness.socket(A));
    ASSERT_TRUE(first.send(harness.update("S-0", "value", "S-0 from A")));
    ASSERT_TRUE(harness.proxy().waitForHeld(A, 1, 30)) << "A's write never reached the server";
    e2e::AgentConnection second(harness.socket(A));
    ASSERT_TRUE(second.send(harness.update("S-0", "url", "https://later.example")));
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

}  // namespace
}  // namespace vael::multidevice
