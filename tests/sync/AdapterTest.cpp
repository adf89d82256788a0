/*
 * Checks the sync adapter against the fake server: each item and group call is made, the JSON body
 * it sent is inspected for which fields cross, and the fake's stored copy is compared with the
 * local record. Blobs go out Base64URL-encoded and come back decoded, while revision and update
 * time come from the server. The last test runs a table of failure cases, each in a fresh
 * environment seeded with one group and item 1 at revision 3, and checks which SyncAPIError, if
 * any, each one turns into.
 */
#include <functional>
#include <stdexcept>

#include "SyncFixtures.h"
#include "store/EngineFixtures.h"
#include "api/APIError.h"

using namespace vael;
using namespace vael::test;
using Server = fake::FakeVaelServer;

namespace {

const Uuid kOrg = id(800);
const Uuid kGroup = id(900);

// Builds an item as the server would hold it after an upload: in kGroup, with its blobs already
// encoded by b64.
Server::Item serverItem(int n, std::int64_t revision) {
    Server::Item item;
    item.id = id(n);
    item.collectionId = kGroup;
    item.nameBlob = b64("name");
    item.contentBlob = b64("content");
    item.wrappedItemKey = b64("item key");
    item.revision = revision;
    return item;
}

ItemBody groupBody(int n) { return ItemBody::fromRecord(sampleItem(n, kGroup)); }

// Reuses sample collection 0 of the given org with its id swapped, so the tests can choose both
// the group's id and the org it belongs to.
CollectionRecord groupRecord(const Uuid& group, const Uuid& org) {
    auto record = sampleCollection(0, org);
    record.id = group;
    return record;
}

}  // namespace

TEST(SyncAdapter, ItemsCrossFieldForField) {
    SyncEnv env;
    seedGroup(env.server, kOrg, kGroup);
    const ItemBody mine{
        .id = id(1),
        .collectionId = kGroup,
        .type = "ssh_key",
        .nameBlob = Bytes{0xfb, 0xff, 0x00, 0x3e},  // '-' and '_' in the URL alphabet
        .contentBlob = bytesOf("sealed content"),
        .cryptoParams = R"({ "v": 1,  "alg": "x" })",
        .wrappedItemKey = Bytes{0xff, 0xfe, 0xfd},
        .aiAccess = "blocked",
        .revision = 9,
        .updatedAt = sampleTime(),
    };

    env.adapter->createItem(mine);
    EXPECT_EQ(env.server.calls().back().path, "/api/v1/collections/" + kGroup.text() + "/items");
    const auto created = lastBody(env.server, "createItem");
    EXPECT_EQ(created["id"], mine.id.text());
    EXPECT_EQ(created["type"], mine.type);
    // None of these three is sent on create; the group appears only in the request path, and
    // revision and time are left to the server.
    for (const char* local : {"revision", "updatedAt", "collectionId"})
        EXPECT_FALSE(created.contains(local)) << local;
    const auto stored = env.server.item(mine.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->nameBlob, Base64URL::encode(mine.nameBlob));
    EXPECT_EQ(stored->contentBlob, Base64URL::encode(mine.contentBlob));
    EXPECT_EQ(stored->wrappedItemKey, Base64URL::encode(mine.wrappedItemKey));
    EXPECT_EQ(stored->cryptoParams, mine.cryptoParams);
    EXPECT_EQ(stored->aiAccess, mine.aiAccess);

    // Back from the server with its type, and its own revision and time.
    EXPECT_EQ(stored->type, mine.type);
    // The fetch must return the server's revision and time, not the 9 and sample time set locally,
    // so the expected body takes those two fields from the stored copy.
    auto expected = mine;
    expected.revision = stored->revision;
    expected.updatedAt = stored->updatedAt;
    EXPECT_EQ(env.adapter->fetchItem(mine.id), expected);

    auto edited = mine;
    edited.contentBlob = bytesOf("edited");
    // The put is based on the server's revision, so the answer carries that revision plus one:
    // stored at r, it returns r + 1, along with the item's group.
    EXPECT_EQ(env.adapter->putItem(mine.id, edited, stored->revision),
              (PushResult{.newRevision = stored->revision + 1, .collectionId = kGroup}));
    const auto put = lastBody(env.server, "putItem");
    EXPECT_FALSE(put.contains("id"));
    EXPECT_EQ(put["type"], mine.type);
    // The group goes with an update: it is what moves an item.
    EXPECT_EQ(put["collectionId"], kGroup.text());
    EXPECT_EQ(env.server.item(mine.id)->contentBlob, Base64URL::encode(edited.contentBlob));

    env.adapter->deleteItem(mine.id);
    // A deletion leaves a tombstone on the fake server, which is why the item can still be looked
    // up and checked here.
    EXPECT_TRUE(env.server.item(mine.id)->deleted);
}

TEST(SyncAdapter, GroupsCrossWithoutTheirLocalFields) {
    SyncEnv env;
    seedGroup(env.server, kOrg, kGroup);
    auto child = groupRecord(id(910), kOrg);
    child.parentId = kGroup;
    child.nameWrappedKey = bytesOf("name key");
    child.sort = 7;

    env.adapter->createCollection(child);
    const auto sent = lastBody(env.server, "createCollection");
    EXPECT_EQ(sent["id"], child.id.text());
    EXPECT_EQ(sent["nameWrappedKey"], Base64URL::encode(*child.nameWrappedKey));
    // These are the group's local fields; only the wire fields are expected in the body.
    for (const char* local : {"sort", "updatedAt", "deleted"})
        EXPECT_FALSE(sent.contains(local)) << local;
    auto stored = env.server.collection(child.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->orgId, kOrg);
    EXPECT_EQ(stored->parentId, kGroup);
    EXPECT_EQ(stored->nameBlob, Base64URL::encode(child.nameBlob));
    EXPECT_EQ(stored->wrappedKey, Base64URL::encode(child.wrappedKey));

    // Clearing parentId turns the group into a top-level one; the patch must carry that absent
    // parent, the new name and sort 3 through to the server.
    auto moved = child;
    moved.parentId = std::nullopt;
    moved.nameBlob = bytesOf("renamed");
    moved.sort = 3;
    env.adapter->patchCollection(moved);
    stored = env.server.collection(child.id);
    EXPECT_EQ(stored->parentId, std::nullopt);
    EXPECT_EQ(stored->nameBlob, Base64URL::encode(moved.nameBlob));
    EXPECT_EQ(stored->sort, 3);

    env.adapter->deleteCollection(child.id);
    EXPECT_TRUE(env.server.collection(child.id)->deleted);
}

TEST(SyncAdapter, SyncAnswersKeepTheServersOrderAndDecodeBlobs) {
    SyncEnv env;
    // Every update time is set after the fake's starting clock, and the clock is then moved one
    // second past t0, so the answer's time is later than every change.
    const TimePoint t0 = env.server.now() + std::chrono::seconds(1);
    env.server.addOrg({kOrg, b64("org")});
    Server::Collection top;
    top.id = id(901);
    top.orgId = kOrg;
    top.nameBlob = Base64URL::encode(Bytes{0xfb, 0xff});
    top.wrappedKey = b64("top key");
    top.sort = 2;
    top.updatedAt = t0 + std::chrono::milliseconds(20);
    // The child copies top, so it also carries top's wrapped key, which is why both expected
    // groups decode to "top key".
    Server::Collection child = top;
    child.id = id(902);
    child.parentId = top.id;
    child.nameBlob = b64("child");
    child.sort = 1;
    child.deleted = true;
    child.updatedAt = t0 + std::chrono::milliseconds(10);
    env.server.addCollection(top);
    env.server.addCollection(child);
    auto live = serverItem(1, 4);
    live.updatedAt = t0 + std::chrono::milliseconds(30);
    auto gone = serverItem(2, 6);
    gone.deleted = true;
    gone.updatedAt = t0 + std::chrono::milliseconds(40);
    // Items and groups are added out of update-time order. The expected answer lists them by
    // ascending update time: child at 10 ms before top at 20, then item 1 at 30 before item 2 at
    // 40. Deleted entries still appear, flagged true, and top's name comes back as the raw bytes
    // 0xfb 0xff.
    env.server.addItem(gone);
    env.server.addItem(live);
    env.server.setNow(t0 + std::chrono::seconds(1));

    const SyncResponse expected{
        .now = env.server.now(),
        .items = {{id(1), kGroup, 4, live.updatedAt, false}, {id(2), kGroup, 6, gone.updatedAt, true}},
        .collections = {{id(902), kOrg, id(901), bytesOf("child"), 1, bytesOf("top key"), child.updatedAt, true},
                        {id(901), kOrg, std::nullopt, Bytes{0xfb, 0xff}, 2, bytesOf("top key"), top.updatedAt,
                         false}},
    };
    EXPECT_EQ(env.adapter->sync(std::nullopt), expected);

    // The time is passed on: only later changes come back.
    const auto later = env.adapter->sync(t0 + std::chrono::milliseconds(15));
    ASSERT_EQ(later.collections.size(), 1u);
    EXPECT_EQ(later.collections[0].id, id(901));
    EXPECT_EQ(later.items, expected.items);
}

TEST(SyncAdapter, EveryFailureBecomesItsSyncAPIError) {
    struct Case {
        const char* name;
        std::function<void(SyncEnv&)> arrange;
        std::function<void(SyncAPIAdapter&)> call;
        std::optional<SyncAPIError> expected;  // nothing: the call succeeds
    };
    const auto notFound = SyncAPIError::notFound();
    auto nothing = [](SyncEnv&) {};
    // Wraps a throwing function as an arrange step: the relay calls it on every operation, so the
    // adapter sees the exception before any request reaches the fake server.
    auto clientThrows = [](std::function<void()> raise) {
        return [raise](SyncEnv& env) { env.relay->onCall([raise](const std::string&) { raise(); }); };
    };
    // Deleting something absent and creating an existing group both succeed. Item 1 sits at
    // revision 3, so creating it again or putting it on base 1 yields conflict(3). A 409 without a
    // revision, other statuses, unreadable bodies and non-Base64URL blobs become transport errors
    // with the client's message. A network error with a negative code means offline, but code zero
    // stays transport. A foreign exception keeps its what(), and a thrown int becomes "unknown
    // failure".
    const std::vector<Case> cases = {
        {"delete an absent item", nothing, [](auto& a) { a.deleteItem(id(2)); }, std::nullopt},
        {"delete an absent group", nothing, [](auto& a) { a.deleteCollection(id(902)); }, std::nullopt},
        {"create an existing group", nothing, [](auto& a) { a.createCollection(groupRecord(kGroup, kOrg)); },
         std::nullopt},
        {"fetch an absent item", nothing, [](auto& a) { a.fetchItem(id(2)); }, notFound},
        {"put an absent item", nothing, [](auto& a) { a.putItem(id(2), groupBody(2), 1); }, notFound},
        {"patch an absent group", nothing, [](auto& a) { a.patchCollection(groupRecord(id(902), kOrg)); }, notFound},
        {"create a group in an absent project", nothing,
         [](auto& a) { a.createCollection(groupRecord(id(902), id(801))); }, notFound},
        {"create an existing item", nothing, [](auto& a) { a.createItem(groupBody(1)); }, SyncAPIError::conflict(3)},
        {"put over another revision", nothing, [](auto& a) { a.putItem(id(1), groupBody(1), 1); },
         SyncAPIError::conflict(3)},
        {"a conflict that carries only text",
         [](SyncEnv& env) { env.server.answerNext("putItem", 409, R"({"error":"name in use"})"); },
         [](auto& a) { a.putItem(id(1), groupBody(1), 3); },
         SyncAPIError::transport(APIError::taken("name in use").what())},
        {"a refusal", [](SyncEnv& env) { env.server.answerNext("deleteItem", 500, R"({"error":"boom"})"); },
         [](auto& a) { a.deleteItem(id(1)); }, SyncAPIError::transport(APIError::rejected(500, "boom").what())},
        {"an unreadable answer", [](SyncEnv& env) { env.server.answerNext("fetchItem", 200, "[]"); },
         [](auto& a) { a.fetchItem(id(1)); },
         SyncAPIError::transport(APIError::badResponse("item is not a JSON object").what())},
        {"an item blob that is not Base64URL",
         [](SyncEnv& env) {
             auto item = serverItem(3, 1);
             item.contentBlob = "not*base64";
             env.server.addItem(item);
         },
         [](auto& a) { a.fetchItem(id(3)); },
         SyncAPIError::transport("unreadable server answer: contentBlob of " + id(3).text() + " is not Base64URL")},
        {"a connection failure with a negative code",
         clientThrows([] { throw APIError::network(-7, "could not connect"); }), [](auto& a) { a.deleteItem(id(1)); },
         SyncAPIError::offline()},
        {"a connection failure with code zero", clientThrows([] { throw APIError::network(0, "reset"); }),
         [](auto& a) { a.sync(std::nullopt); }, SyncAPIError::transport(APIError::network(0, "reset").what())},
        {"an error that is not the client's", clientThrows([] { throw std::runtime_error("out of handles"); }),
         [](auto& a) { a.createCollection(groupRecord(kGroup, kOrg)); }, SyncAPIError::transport("out of handles")},
        {"not even an exception", clientThrows([] { throw 42; }), [](auto& a) { a.fetchItem(id(1)); },
         SyncAPIError::transport("unknown failure")},
    };
    // Each case gets its own environment, so one case's queued answers or relay hook cannot leak
    // into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyncEnv env;
        seedGroup(env.server, kOrg, kGroup);
        env.server.addItem(serverItem(1, 3));
        // The arrange step runs after the seeding, so it can add to or override the standard
        // server state before the call is made.
        c.arrange(env);
        EXPECT_EQ(run([&] { c.call(*env.adapter); }), c.expected);
    }
}
