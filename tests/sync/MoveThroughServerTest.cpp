// Items changing group over the whole path: a move reaches the server, and a change whose group went
// away on the server goes home rather than being lost. The sealing is a stand-in: a body "sealed for"
// a group names that group in its content, so a test sees under which group's key it would open.

#include "SyncFixtures.h"

using namespace vael;
using namespace vael::test;

namespace {

const Uuid kOrg = id(800);
const Uuid kGroup = id(900);
const Uuid kOtherGroup = id(901);
const Uuid kHome = id(902);

std::string sealedFor(const Uuid& group) { return "sealed for " + group.text(); }

// Seals for the group asked (none: home), as the application seals the payload under its key.
SyncEngine::Reseal standInReseal() {
    return [](const ItemBody& body, const std::optional<Uuid>& into) -> std::optional<SyncEngine::TaggedBody> {
        auto moved = body;
        moved.collectionId = into.value_or(kHome);
        moved.contentBlob = bytesOf(sealedFor(moved.collectionId));
        return SyncEngine::TaggedBody{moved, std::nullopt};
    };
}

void deleteOnServer(fake::FakeVaelServer& server, const Uuid& group) {
    auto c = *server.collection(group);
    c.deleted = true;
    c.updatedAt = {};
    server.addCollection(c);
}

ItemBody moved(Device& device, int n, const Uuid& group) {
    auto body = ItemBody::fromRecord(*device.store->item(id(n)));
    body.collectionId = group;
    body.contentBlob = bytesOf(sealedFor(group));
    return body;
}
void expectIn(Device& device, int n, const Uuid& group) {
    const auto row = device.store->item(id(n));
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->deleted);
    EXPECT_EQ(row->collectionId, group);
    EXPECT_EQ(row->contentBlob, bytesOf(sealedFor(group))) << "it would not open in its group";
}
void expectOnServerIn(const fake::FakeVaelServer& server, int n, const Uuid& group) {
    const auto item = server.item(id(n));
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->deleted);
    EXPECT_EQ(item->collectionId, group);
    EXPECT_EQ(item->contentBlob, b64(sealedFor(group)));
}

// Two devices of one vault that both pulled item 1 of kGroup; each seals with the stand-in.
struct TwoDevices {
    TwoDevices() {
        seedGroup(a.server, kOrg, kGroup);
        addGroup(a.server, kOrg, kOtherGroup);
        addGroup(a.server, kOrg, kHome);
        auto item = groupItem(kGroup, 1, sealedFor(kGroup));
        a.server.addItem(item);
        for (auto* device : {static_cast<Device*>(&a), &b}) {
            device->engine->setReseal(standInReseal());
            device->engine->pull();
        }
    }

    SyncEnv a;
    Device b{a.server};
};

}  // namespace

// Moved directly or from the queue: the server holds the item in its new group, another device and one
// that joins later find it there, and deleting the old group leaves it alive.
TEST(MoveThroughServer, AMovedItemIsInItsNewGroupOnEveryDeviceAndOutlivesItsOldGroup) {
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "moved offline, sent by the replay" : "moved online");
        TwoDevices t;
        auto& a = t.a;
        auto& b = t.b;
        if (offline) a.relay->setTarget(unreachableClient());
        a.engine->write(moved(a, 1, kOtherGroup));
        a.relay->setTarget(a.client);
        EXPECT_TRUE(a.engine->replayPending().complete);
        expectOnServerIn(a.server, 1, kOtherGroup);

        b.engine->pull();
        expectIn(b, 1, kOtherGroup);
        Device later{a.server};
        later.engine->pull();
        expectIn(later, 1, kOtherGroup);

        b.engine->deleteCollection(kGroup);
        a.engine->pull();
        expectIn(a, 1, kOtherGroup);
        expectOnServerIn(a.server, 1, kOtherGroup);
    }
}

// A server that takes no moves keeps the item where it was: the move is refused, and the item is sealed
// back for that group there and here, never left where no key opens it.
TEST(MoveThroughServer, AMoveTheServerDoesNotTakeIsRefusedAndLeavesTheItemOpenable) {
    TwoDevices t;
    auto& a = t.a;
    auto& b = t.b;
    a.server.setIgnoreMoves(true);
    try {
        a.engine->write(moved(a, 1, kOtherGroup));
        ADD_FAILURE() << "the move was reported as made";
    } catch (const SyncAPIError& error) {
        EXPECT_EQ(error.kind(), SyncAPIError::Kind::transport);
        EXPECT_EQ(error.message(), kMoveNotTaken);
    }
    expectOnServerIn(a.server, 1, kGroup);
    expectIn(a, 1, kGroup);
    EXPECT_EQ(a.engine->pendingCount(), 0);

    // From the queue: the replay seals it back as well.
    a.relay->setTarget(unreachableClient());
    a.engine->write(moved(a, 1, kOtherGroup));
    a.relay->setTarget(a.client);
    a.engine->replayPending();
    a.engine->replayPending();
    EXPECT_EQ(a.engine->pendingCount(), 0);
    expectOnServerIn(a.server, 1, kGroup);
    expectIn(a, 1, kGroup);
    b.engine->pull();
    expectIn(b, 1, kGroup);
}

// Keeping mine over another device's edit pushes the move again: a server that keeps the item where it
// was gets it sealed back for that group, as a queued move is.
TEST(MoveThroughServer, AMoveKeptOverAConflictThatTheServerKeepsElsewhereLeavesTheItemOpenable) {
    TwoDevices t;
    auto& a = t.a;
    auto& b = t.b;
    auto theirs = ItemBody::fromRecord(*b.store->item(id(1)));
    theirs.nameBlob = bytesOf("theirs");
    b.engine->write(theirs);
    a.server.setIgnoreMoves(true);
    a.relay->setTarget(unreachableClient());
    a.engine->write(moved(a, 1, kOtherGroup));
    a.relay->setTarget(a.client);
    const auto outcome = a.engine->replayPending();
    ASSERT_EQ(outcome.conflicts.size(), 1u);

    a.engine->resolveConflict(outcome.conflicts.front(), ConflictChoice::keepMine);

    EXPECT_EQ(a.engine->pendingCount(), 0);
    expectIn(a, 1, kGroup);
    expectOnServerIn(a.server, 1, kGroup);
}

// A created item or a move whose group another device deleted before they reached the server: the
// item goes home and is created or moved there, never tombstoned.
TEST(MoveThroughServer, AChangeIntoAGroupDeletedElsewhereGoesHome) {
    struct Case {
        const char* name;
        int item;
        std::function<void(TwoDevices&)> change;
        Uuid deleted;
    };
    const std::vector<Case> cases = {
        {"a creation", 3,
         [](TwoDevices& t) {
             auto body = ItemBody::fromRecord(sampleItem(3, kGroup));
             body.contentBlob = bytesOf(sealedFor(kGroup));
             t.a.engine->create(body);
         },
         kGroup},
        {"a move", 1, [](TwoDevices& t) { t.a.engine->write(moved(t.a, 1, kOtherGroup)); }, kOtherGroup},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TwoDevices t;
        auto& a = t.a;
        auto& b = t.b;
        a.relay->setTarget(unreachableClient());
        c.change(t);
        deleteOnServer(a.server, c.deleted);
        a.relay->setTarget(a.client);

        const auto outcome = a.engine->replayPending();

        EXPECT_TRUE(outcome.complete);
        EXPECT_EQ(a.engine->pendingCount(), 0);
        expectOnServerIn(a.server, c.item, kHome);
        expectIn(a, c.item, kHome);
        b.engine->pull();
        expectIn(b, c.item, kHome);
    }
}

// A change made here behind a move the server does not take is newer than the move: sealing the moved
// version back must not write over it. An edit stands, sealed for the group the server kept; a deletion
// stays a deletion.
TEST(MoveThroughServer, AChangeMadeBehindAMoveTheServerKeepsElsewhereStands) {
    struct Case {
        const char* name;
        std::function<void(Device&)> change;
        bool deleted;
    };
    const std::vector<Case> cases = {
        {"an edit",
         [](Device& a) {
             auto body = ItemBody::fromRecord(*a.store->item(id(1)));
             body.nameBlob = bytesOf("renamed");
             a.engine->write(body);
         },
         false},
        {"a deletion", [](Device& a) { a.engine->deleteItem(id(1)); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TwoDevices t;
        auto& a = t.a;
        a.server.setIgnoreMoves(true);
        a.relay->setTarget(unreachableClient());
        a.engine->write(moved(a, 1, kOtherGroup));
        c.change(a);
        a.relay->setTarget(a.client);

        EXPECT_TRUE(a.engine->replayPending().complete);

        EXPECT_EQ(a.engine->pendingCount(), 0);
        const auto row = a.store->item(id(1));
        ASSERT_TRUE(row);
        const auto onServer = a.server.item(id(1));
        if (c.deleted) {
            EXPECT_TRUE(row->deleted) << "the deleted item came back";
            EXPECT_TRUE(!onServer || onServer->deleted);
            continue;
        }
        expectIn(a, 1, kGroup);
        EXPECT_EQ(row->nameBlob, bytesOf("renamed")) << "the edit was overwritten here";
        expectOnServerIn(a.server, 1, kGroup);
        ASSERT_TRUE(onServer);
        EXPECT_EQ(onServer->nameBlob, b64("renamed")) << "the edit was overwritten on the server";
    }
}
