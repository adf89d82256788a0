/*
 * Drives VaelAPIClient against the fake server for item, group and project calls and for sync.
 * Each test checks both what the client returns and, through server.calls(), the method, path,
 * query and JSON body it sent. SetUp registers one project and one group directly on the server
 * before each test. Writes follow revisions: a create gives revision 1, each accepted put or
 * delete adds one, and a wrong expected revision comes back as a Conflict error that carries the
 * server's current revision.
 */
#include <nlohmann/json.hpp>

#include "ClientFixture.h"
#include "api/Codec.h"

namespace vael {
namespace {

using Kind = APIError::Kind;

const Uuid kOrg = Uuid::fromText("00000000-0000-0000-0000-00000000A000");
const Uuid kGroup = Uuid::fromText("00000000-0000-0000-0000-00000000C001");

// Every field but the name is fixed, so successive writes differ only in nameBlob. id is left
// empty by default because puts must not send it.
ItemWriteBody writeBody(std::string_view name, std::optional<Uuid> id = std::nullopt) {
    ItemWriteBody body;
    body.id = id;
    body.type = "ssh_key";
    body.nameBlob = Base64URL::encode(bytes(name));
    body.contentBlob = Base64URL::encode(bytes("sealed content"));
    // The crypto parameters are kept as raw JSON text, and the test below expects the exact same
    // text back from the server.
    body.cryptoParams = CryptoParamsDTO(R"({"alg":"xchacha20poly1305","v":1})");
    body.wrappedItemKey = Base64URL::encode(bytes("wrapped"));
    body.aiAccess = "human_gated";
    return body;
}

class ClientSyncTest : public ClientFixture {
protected:
    // Every test starts with kOrg holding only kGroup. The first full sync relies on this,
    // expecting exactly that one collection.
    void SetUp() override {
        server.addOrg({kOrg, "b3Jn"});
        addGroup(kGroup, "Z3JvdXA");
    }

    // A group of the project on the server, under the name blob given.
    void addGroup(const Uuid& id, std::string nameBlob) {
        fake::FakeVaelServer::Collection group;
        group.id = id;
        group.orgId = kOrg;
        group.nameBlob = std::move(nameBlob);
        group.wrappedKey = "a2V5";
        server.addCollection(group);
    }
};

TEST_F(ClientSyncTest, ItemWritesFollowRevisions) {
    const Uuid id = Uuid::random();
    const ItemDTO created = client->createItem(kGroup, writeBody("first", id));
    EXPECT_EQ(created.id, id);
    EXPECT_EQ(created.collectionId, kGroup);
    EXPECT_EQ(created.revision, 1);
    EXPECT_EQ(created.cryptoParams.rawJSON, R"({"alg":"xchacha20poly1305","v":1})");
    EXPECT_EQ(client->fetchItem(id), created);

    // The third argument is the expected revision; passing 1, which matches the server, turns the
    // item into revision 2.
    const ItemDTO updated = client->putItem(id, writeBody("second"), 1);
    EXPECT_EQ(updated.revision, 2);
    EXPECT_EQ(updated.nameBlob, Base64URL::encode(bytes("second")));
    EXPECT_EQ(server.item(id)->nameBlob, updated.nameBlob);

    // A stale write and a second creation both carry the server's current revision.
    const APIError stale = apiErrorOf([&] { client->putItem(id, writeBody("third"), 1); });
    EXPECT_EQ(stale.kind(), Kind::Conflict);
    EXPECT_EQ(stale.currentRevision(), 2);
    const APIError exists = apiErrorOf([&] { client->createItem(kGroup, writeBody("again", id)); });
    EXPECT_EQ(exists.kind(), Kind::Conflict);
    EXPECT_EQ(exists.currentRevision(), 2);
    EXPECT_EQ(server.item(id)->nameBlob, updated.nameBlob) << "refused writes change nothing";

    // Deleting leaves a tombstone that the server marks deleted. After that, fetch, delete and put
    // all answer NotFound, just as an unknown id does.
    client->deleteItem(id);
    EXPECT_TRUE(server.item(id)->deleted);
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { client->fetchItem(id); }, [&] { client->deleteItem(id); },
             [&] { client->putItem(id, writeBody("x"), 3); }, [&] { client->fetchItem(Uuid::random()); }})
        EXPECT_EQ(apiErrorOf(call).kind(), Kind::NotFound);
}

// A create must POST to the group's items path with the id in its body and no revision. A put must
// send PUT to the item's own path with expectedRevision and no id.
TEST_F(ClientSyncTest, WritesSendTheIdOnlyOnCreationAndTheGroupBesideIt) {
    const Uuid id = Uuid::random();
    client->createItem(kGroup, writeBody("a", id));
    client->putItem(id, writeBody("b"), 1);

    const auto calls = server.calls();
    // Exactly two calls are recorded, so the SetUp data added directly on the server records none.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "POST");
    EXPECT_EQ(calls[0].path, "/api/v1/collections/" + kGroup.text() + "/items");
    const auto create = nlohmann::json::parse(calls[0].body);
    EXPECT_EQ(create["id"], id.text());
    EXPECT_EQ(create["type"], "ssh_key");
    EXPECT_FALSE(create.contains("revision"));

    EXPECT_EQ(calls[1].method, "PUT");
    EXPECT_EQ(calls[1].path, "/api/v1/items/" + id.text());
    const auto put = nlohmann::json::parse(calls[1].body);
    EXPECT_FALSE(put.contains("id"));
    EXPECT_EQ(put["type"], "ssh_key");
    EXPECT_EQ(put["expectedRevision"], 1);
    EXPECT_EQ(client->fetchItem(id).type, "ssh_key");
}

// Both failures are NotFound; groupMissing is what tells a missing group apart from a missing
// item.
TEST_F(ClientSyncTest, ItemCreationInAnUnknownGroupIsNotFoundForItsGroup) {
    const auto gone = apiErrorOf([&] { client->createItem(Uuid::random(), writeBody("a", Uuid::random())); });
    EXPECT_EQ(gone.kind(), Kind::NotFound);
    EXPECT_TRUE(gone.groupMissing());
    // An item that is gone is not a group that is gone.
    EXPECT_FALSE(apiErrorOf([&] { client->putItem(Uuid::random(), writeBody("b"), 1); }).groupMissing());
}

// An update naming a group moves the item there under the revision check, and the answer says where
// the server holds it; without a group, or against a server that takes no moves, it stays put.
TEST_F(ClientSyncTest, AnUpdateNamingAGroupMovesTheItemUnderTheRevisionCheck) {
    const Uuid other = Uuid::random();
    addGroup(other, "b3RoZXI");
    const Uuid id = Uuid::random();
    client->createItem(kGroup, writeBody("a", id));

    auto move = writeBody("moved");
    move.collectionId = other;
    // The expected revision 7 does not match the server's 1, so the move is refused and the item
    // stays in kGroup.
    EXPECT_EQ(apiErrorOf([&] { client->putItem(id, move, 7); }).kind(), Kind::Conflict);
    EXPECT_EQ(server.item(id)->collectionId, kGroup);
    const auto moved = client->putItem(id, move, 1);
    EXPECT_EQ(moved.collectionId, other);
    EXPECT_EQ(nlohmann::json::parse(server.calls().back().body)["collectionId"], other.text());
    EXPECT_EQ(server.item(id)->collectionId, other);

    // A put that names no group leaves the item in other. The revision goes from 2 to 3.
    EXPECT_EQ(client->putItem(id, writeBody("stays"), 2).collectionId, other);

    move.collectionId = kGroup;
    // With moves ignored, the server accepts the put but keeps the item where it was. The answer
    // reports other, the group the server really holds it in, not kGroup as asked.
    server.setIgnoreMoves(true);
    EXPECT_EQ(client->putItem(id, move, 3).collectionId, other);

    server.setIgnoreMoves(false);
    move.collectionId = Uuid::random();
    // Trace: create gives 1, the move gives 2, the plain put 3 and the ignored move 4. A move to
    // an unknown group then fails with groupMissing and leaves the revision at 4.
    const auto gone = apiErrorOf([&] { client->putItem(id, move, 4); });
    EXPECT_TRUE(gone.groupMissing());
    EXPECT_EQ(server.item(id)->revision, 4);
}

// sync with no time answers everything, and sync with a time answers only what changed after it,
// including deletions.
TEST_F(ClientSyncTest, SyncAnswersChangesAfterTheGivenTimeInOrderWithTombstones) {
    const SyncResponseDTO first = client->sync(std::nullopt);
    EXPECT_EQ(first.now, server.now());
    EXPECT_TRUE(first.items.empty());
    ASSERT_EQ(first.collections.size(), 1u);
    EXPECT_EQ(first.collections[0].id, kGroup);
    EXPECT_FALSE(first.collections[0].parentId.has_value());

    // Nothing has changed since first.now, so no group comes back, even though kGroup exists.
    EXPECT_TRUE(client->sync(first.now).collections.empty()) << "nothing changed since";

    const Uuid a = Uuid::random();
    const Uuid b = Uuid::random();
    client->createItem(kGroup, writeBody("a", a));
    client->createItem(kGroup, writeBody("b", b));
    client->deleteItem(a);
    const Uuid child = Uuid::random();
    client->createCollection(kOrg, child, kGroup, bytes("child"), std::nullopt, bytes("key"));

    const SyncResponseDTO second = client->sync(first.now);
    ASSERT_EQ(second.items.size(), 2u);
    EXPECT_EQ(second.items[0].id, b) << "ordered by change: b was created after a, a deleted last";
    EXPECT_EQ(second.items[1].id, a);
    EXPECT_TRUE(second.items[1].deleted);
    // The delete raised the revision from 1 to 2, and the tombstone reaches sync with deleted set.
    EXPECT_EQ(second.items[1].revision, 2);
    ASSERT_EQ(second.collections.size(), 1u);
    EXPECT_EQ(second.collections[0].parentId, kGroup);
    EXPECT_EQ(Base64URL::decode(second.collections[0].nameBlob), bytes("child"));

    // The since value sent is the millisecond wire form of the earlier answer's now, made by
    // wire::toWireMillis.
    EXPECT_EQ(server.calls().back().query, "since=" + std::to_string(wire::toWireMillis(first.now)));
    EXPECT_TRUE(client->sync(second.now).items.empty());
}

TEST_F(ClientSyncTest, GroupsAndProjects) {
    const Uuid child = Uuid::random();
    const CollectionDTO created =
        client->createCollection(kOrg, child, kGroup, bytes("n"), bytes("name key"), bytes("k"));
    EXPECT_EQ(created.id, child);
    EXPECT_EQ(created.orgId, kOrg);
    EXPECT_EQ(created.parentId, kGroup);
    EXPECT_EQ(created.wrappedKey, Base64URL::encode(bytes("k")));
    EXPECT_EQ(created.nameWrappedKey, Base64URL::encode(bytes("name key")));

    // An existing group, an unknown project and an unknown parent.
    const APIError exists = apiErrorOf([&] { client->createCollection(kOrg, child, std::nullopt, {}, std::nullopt, {}); });
    EXPECT_EQ(exists.kind(), Kind::Conflict);
    EXPECT_EQ(exists.currentRevision(), 1);
    EXPECT_EQ(apiErrorOf([&] { client->createCollection(Uuid::random(), Uuid::random(), std::nullopt, {}, std::nullopt, {}); })
                  .kind(),
              Kind::NotFound);
    EXPECT_EQ(apiErrorOf([&] { client->createCollection(kOrg, Uuid::random(), Uuid::random(), {}, std::nullopt, {}); }).kind(),
              Kind::NotFound);

    // Patching without a parent moves the group to the top level; the new name comes with its key.
    client->patchCollection(child, bytes("renamed"), bytes("new name key"), std::nullopt, 5);
    const auto patched = server.collection(child);
    EXPECT_FALSE(patched->parentId.has_value());
    EXPECT_EQ(patched->sort, 5);
    EXPECT_EQ(patched->nameBlob, Base64URL::encode(bytes("renamed")));
    EXPECT_EQ(patched->nameWrappedKey, Base64URL::encode(bytes("new name key")));
    // A full sync must carry the patched name key; its last collection is compared with the
    // child's new key.
    EXPECT_EQ(client->sync(std::nullopt).collections.back().nameWrappedKey, patched->nameWrappedKey);

    // The deleted group stays on the server as a tombstone, and a second delete or a patch of it
    // is NotFound.
    client->deleteCollection(child);
    EXPECT_TRUE(server.collection(child)->deleted);
    EXPECT_EQ(apiErrorOf([&] { client->deleteCollection(child); }).kind(), Kind::NotFound);
    EXPECT_EQ(apiErrorOf([&] { client->patchCollection(child, {}, std::nullopt, std::nullopt, 0); }).kind(), Kind::NotFound);

    // Projects: a given id is kept, an existing one is a conflict, none lets the server choose.
    const Uuid project = Uuid::random();
    const OrgDTO org = client->createOrg(project, bytes("Personal"), bytes("project name key"));
    EXPECT_EQ(org.id, project);
    EXPECT_EQ(org.nameWrappedKey, Base64URL::encode(bytes("project name key")));
    EXPECT_EQ(apiErrorOf([&] { client->createOrg(project, bytes("again"), std::nullopt); }).kind(), Kind::Conflict);
    // kOrg was added in SetUp, so reusing its id conflicts just as reusing a project created here
    // does.
    EXPECT_EQ(apiErrorOf([&] { client->createOrg(kOrg, bytes("again"), std::nullopt); }).kind(), Kind::Conflict);
    EXPECT_NE(client->createOrg(std::nullopt, bytes("new"), std::nullopt).id, project);
}

// The client used through its BootstrapAPI interface must reach the same routes. The conflict on a
// repeated create shows the first create really stored the group.
TEST_F(ClientSyncTest, BootstrapInterfaceReachesTheSameRoutes) {
    BootstrapAPI& bootstrap = *client;
    const Uuid project = Uuid::random();
    const Uuid group = Uuid::random();
    bootstrap.createOrg(project, bytes("Personal"), std::nullopt);
    bootstrap.createCollection(project, group, std::nullopt, bytes("local"), std::nullopt, bytes("key"));
    EXPECT_EQ(server.collection(group)->orgId, project);
    EXPECT_EQ(apiErrorOf([&] { bootstrap.createCollection(project, group, std::nullopt, {}, std::nullopt, {}); }).kind(),
              Kind::Conflict);
}

}  // namespace
}  // namespace vael
