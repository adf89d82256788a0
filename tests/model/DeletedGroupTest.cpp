// Nothing live stays under a deleted group: an owner's move racing an agent's delete of the group,
// and a vault that already holds such items when it opens.
#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>

#include "ItemFixtures.h"
#include "app/agent/VaultUDSServer.h"
#include "app/model/StoreItemSourceFactory.h"

namespace vael {
namespace {

using testing::await;
using testing::OpenVault;

bool startsWith(const std::string& text, std::string_view head) { return text.rfind(head, 0) == 0; }

std::size_t liveItemsIn(OpenVault& v, const Uuid& group) {
    const auto items = v.peek->items(group);
    return static_cast<std::size_t>(std::count_if(items.begin(), items.end(), [](const auto& i) { return !i.deleted; }));
}

// The window moves an item into a group while an agent, approved, deletes that group with the three
// items it counted. Whichever comes first, the agent's answer says what happened: all three and the
// group deleted with the move refused, or nothing deleted and "changed meanwhile" with the item moved.
TEST(DeletedGroups, AWindowMoveRacingAnApprovedAgentDeleteEndsAsTheAnswerSays) {
    OpenVault v;
    auto agents = storeItemSourceFactory()(v.h.contexts.back());
    std::mt19937 random(47);
    int deletedRounds = 0, refusedRounds = 0;
    for (int round = 0; round < 80; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto name = "doomed" + std::to_string(round);
        const auto doomed = v.group(name);
        std::vector<Uuid> counted;
        for (int i = 0; i < 3; ++i) counted.push_back(v.item("counted " + std::to_string(i), doomed));
        const auto mover = v.item("mover " + std::to_string(round));
        // The owner's yes comes a moment after the prompt, the move a moment after it opened: the move
        // lands before the yes, between it and the deletes, or after them.
        const auto answerAfter = std::chrono::microseconds(random() % 3000);
        const auto moveAfter = std::chrono::microseconds(random() % 1000);

        std::promise<void> asked;
        std::optional<bool> deleted;
        std::string error;
        std::thread agent([&] {
            VaultUDSRequest request;
            request.op = VaultUDSRequest::Op::groupDelete;
            request.group = name;
            try {
                deleted = agents->deleteGroup(request, [&](const std::string&) {
                    asked.set_value();
                    std::this_thread::sleep_for(answerAfter);
                    return true;
                }).deleted;
            } catch (...) {
                error = VaultUDSServer::wireMessage(std::current_exception());
            }
        });
        asked.get_future().wait();
        std::this_thread::sleep_for(moveAfter);
        await(v.m.moveItem(mover, doomed));
        agent.join();

        const bool groupGone = v.peek->collection(doomed)->deleted;
        const auto moverRow = *v.peek->item(mover);
        ASSERT_FALSE(moverRow.deleted);
        if (deleted == true) {
            ++deletedRounds;
            EXPECT_TRUE(groupGone);
            for (const auto& id : counted) EXPECT_TRUE(v.peek->item(id)->deleted);
            EXPECT_EQ(moverRow.collectionId, AppModel::localCollectionID()) << "moved into a deleted group";
        } else {
            ++refusedRounds;
            EXPECT_TRUE(startsWith(error, "not written \u2014 it was changed elsewhere meanwhile")) << error;
            EXPECT_FALSE(groupGone);
            EXPECT_EQ(liveItemsIn(v, doomed), 4u) << "a counted item was deleted, or the move was lost";
        }
        if (groupGone) {
            ASSERT_EQ(liveItemsIn(v, doomed), 0u) << "an item is left live under the deleted group";
        }
    }
    RecordProperty("deleted", deletedRounds);
    RecordProperty("refused", refusedRounds);
    EXPECT_GT(deletedRounds * refusedRounds, 0) << "the rounds never raced";
}

// A replica holding live items under a deleted group (as an older version could leave it): opening
// the vault moves them into the default group, readable there and queued for the server as any move.
TEST(DeletedGroups, OpeningAVaultBringsItemsUnderADeletedGroupHome) {
    OpenVault v;
    const auto group = v.group("gone");
    const auto stranded = v.item("Prod DB root password", group, {{"password", ItemField::Kind::password, "s3cret", true}},
                                 "human_gated");
    const auto kept = v.item("kept");
    await(v.m.lock());
    v.sql("UPDATE collections SET deleted = 1 WHERE id = '" + group.text() + "'");
    const auto keptBefore = *v.peek->item(kept);

    v.h.unlock();
    ASSERT_TRUE(v.m.hasSession());
    const auto row = *v.peek->item(stranded);
    EXPECT_FALSE(row.deleted);
    EXPECT_EQ(row.collectionId, AppModel::localCollectionID());
    EXPECT_EQ(row.aiAccess, "human_gated");
    const auto payload = v.payloadOf(stranded, v.keyOf(AppModel::localCollectionID()));
    EXPECT_EQ(payload.name, "Prod DB root password");
    EXPECT_EQ(payload.fields.at(0).value, "s3cret");
    EXPECT_FALSE(v.peek->pendingOps(stranded).empty()) << "the move was not queued for the server";
    EXPECT_EQ(*v.peek->item(kept), keptBefore);
    EXPECT_TRUE(v.peek->collection(group)->deleted);
}

// A device that moved an item home while the server kept it in its deleted group left it there sealed
// for home: a device that finds it so (at its opening or after a pull) still brings it home and opens it.
TEST(DeletedGroups, AnItemUnderADeletedGroupSealedForHomeComesHomeAtOpeningAndAfterASync) {
    for (const bool atOpening : {true, false}) {
        SCOPED_TRACE(atOpening ? "at the opening" : "after a sync run");
        OpenVault v;
        const auto group = v.group("gone");
        const auto stranded = v.item("sealed for home");
        const auto strand = "UPDATE items SET collectionId = '" + group.text() + "' WHERE id = '" + stranded.text() +
                            "'; UPDATE collections SET deleted = 1 WHERE id = '" + group.text() + "'";
        if (atOpening) {
            await(v.m.lock());
            v.sql(strand);
            v.h.unlock();
        } else {
            v.sql(strand);
            await(v.m.runSync());
        }
        const auto row = *v.peek->item(stranded);
        EXPECT_FALSE(row.deleted);
        EXPECT_EQ(row.collectionId, AppModel::localCollectionID());
        EXPECT_EQ(v.payloadOf(stranded, v.keyOf(AppModel::localCollectionID())).name, "sealed for home");
    }
}

// An agent's new item whose group another device deleted before it reached the server: the replay
// creates it at home, sealed under the default key, and nothing waits.
TEST(DeletedGroups, ANewItemWhoseGroupIsGoneOnTheServerIsCreatedAtHome) {
    OpenVault v;
    v.connect();
    const auto group = v.group("deleted elsewhere");
    v.api->deleteOnServer(group);
    const auto created = v.item("Deploy token", group);
    EXPECT_EQ(v.peek->item(created)->collectionId, group) << "created here as asked";

    await(v.m.runSync());

    // A run already under way when asked runs once more: the item is home once one has replayed.
    ASSERT_TRUE(testing::spinUntil([&] {
        const auto row = v.peek->item(created);
        return row && row->collectionId == AppModel::localCollectionID() && v.peek->pendingOps(created).empty();
    }));
    EXPECT_FALSE(v.peek->item(created)->deleted);
    EXPECT_EQ(v.payloadOf(created, v.keyOf(AppModel::localCollectionID())).fields.at(0).value, "s3cret");
}

// A body that does not open with its group's key is left out of the listing and counted; once it is
// gone (here read in part) it leaves the count.
TEST(DeletedGroups, ItemsThatDoNotOpenWithTheirGroupsKeyAreCounted) {
    OpenVault v;
    const auto other = v.group("other");
    const auto item = v.item("misfiled");
    v.item("fine");
    v.sql("UPDATE items SET collectionId = '" + other.text() + "' WHERE id = '" + item.text() + "'");
    auto read = await(v.m.readListing(std::nullopt));
    EXPECT_EQ(v.m.unopenedCount(), 1);

    await(v.m.deleteItem(item));
    read = await(v.m.readListing(read.basis));
    EXPECT_FALSE(read.whole);
    EXPECT_EQ(v.m.unopenedCount(), 0);
}

}  // namespace
}  // namespace vael
