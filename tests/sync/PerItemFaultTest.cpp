// A server that fails for one item only (its fetch answers 500, never answers, is cut short or answered
// amiss; its put fails every time) holds back that item, not the others, over the whole path: engine,
// adapter, client, server.

#include "SyncFixtures.h"

using namespace vael;
using namespace vael::test;
using Server = fake::FakeVaelServer;

namespace {

const Uuid kOrg = id(800);
const Uuid kGroup = id(900);

// The client gives up on an unanswered request soon.
VaelAPIClientOptions shortWait() {
    VaelAPIClientOptions options;
    options.connectTimeout = std::chrono::milliseconds(2000);
    options.totalTimeout = std::chrono::milliseconds(400);
    return options;
}

// The server's answer for item n, changed as a proxy in front of it might.
std::string rewrittenAnswer(const Server& server, int n, const std::function<void(Server::Item&)>& change,
                            const std::string& appended = {}) {
    auto item = *server.item(id(n));
    change(item);
    auto answer = Server::itemAnswer(item);
    answer.pop_back();
    return answer + appended + "}";
}

std::string contentOf(const VaelStore& store, int n) {
    const auto row = store.item(id(n));
    return row ? std::string(row->contentBlob.begin(), row->contentBlob.end()) : std::string("(none)");
}

}  // namespace

TEST(PerItemFault, AnItemWhoseFetchFailsOnItsOwnHoldsBackOnlyThatItem) {
    const struct {
        const char* what;
        std::function<void(Server&)> fault;
    } cases[] = {
        {"answers 500", [](Server& s) { s.answerNextFor("fetchItem", id(2), 500, R"({"error":"boom"})"); }},
        {"never answers", [](Server& s) { s.hangNextFor("fetchItem", id(2)); }},
        {"is cut short", [](Server& s) { s.cutNextFor("fetchItem", id(2)); }},
        // Taken, item 2 would never be written and item 3's row not touched by it: nothing would
        // tell that 2 is missing.
        {"answers with another item",
         [](Server& s) { s.answerNextFor("fetchItem", id(2), 200, Server::itemAnswer(*s.item(id(3)))); }},
        // Taken, the real edit at that revision would be taken for this one and never fetched.
        {"answers a revision above the listed one",
         [](Server& s) {
             s.answerNextFor("fetchItem", id(2), 200, rewrittenAnswer(s, 2, [](Server::Item& i) { i.revision = 2; }));
         }},
        {"names its content twice, the last garbage",
         [](Server& s) {
             s.answerNextFor("fetchItem", id(2), 200,
                             rewrittenAnswer(s, 2, [](Server::Item&) {}, R"(,"contentBlob":"Z2FyYmFnZQ")"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SyncEnv env(shortWait());
        seedGroup(env.server, kOrg, kGroup);
        for (int n = 1; n <= 4; ++n) env.server.addItem(groupItem(kGroup, n, "v1"));
        c.fault(env.server);

        const auto pulled = env.engine->pull();

        EXPECT_EQ(pulled.heldBack, 1u);
        for (int n : {1, 3, 4}) EXPECT_EQ(contentOf(*env.store, n), "v1") << n;
        EXPECT_FALSE(env.store->item(id(2)));
        EXPECT_EQ(env.store->itemsToFetch(), std::vector<Uuid>{id(2)});
        const auto apart = env.engine->replayPending();
        EXPECT_FALSE(apart.complete);
        EXPECT_EQ(apart.waitingToFetch, 1u);

        // The fault clears: the next pull brings it (the server's real edit at revision 2), and nothing
        // waits any more.
        env.server.releaseHangs();
        env.server.addItem(groupItem(kGroup, 2, "v2", 2));
        EXPECT_EQ(env.engine->pull(), PullOutcome{});
        EXPECT_TRUE(env.store->itemsToFetch().empty());
        EXPECT_EQ(contentOf(*env.store, 2), "v2");
        EXPECT_TRUE(env.engine->replayPending().complete);
    }
}

TEST(PerItemFault, APutTheServerAlwaysFailsHoldsBackOnlyItsItem) {
    SyncEnv env;
    seedGroup(env.server, kOrg, kGroup);
    for (int n = 1; n <= 10; ++n) env.server.addItem(groupItem(kGroup, n, "v1"));
    env.engine->pull();
    // Ten edits made while the server refuses every put: all queued.
    env.server.answerNext("putItem", 503, "", 10);
    for (int n = 1; n <= 10; ++n) {
        auto body = ItemBody::fromRecord(*env.store->item(id(n)));
        body.contentBlob = bytesOf("edited");
        env.engine->write(body);
    }
    ASSERT_EQ(env.engine->pendingCount(), 10);
    // Then every put of the first item fails, the others are taken.
    env.server.answerNextFor("putItem", id(1), 500, R"({"error":"boom"})", 2);

    const auto outcome = env.engine->replayPending();

    EXPECT_FALSE(outcome.complete);
    EXPECT_EQ(outcome.waitingToSend, 1u);
    ASSERT_TRUE(outcome.cause);
    EXPECT_NE(outcome.cause->find("500"), std::string::npos) << *outcome.cause;
    EXPECT_EQ(env.server.item(id(1))->contentBlob, b64("v1"));
    for (int n = 2; n <= 10; ++n) EXPECT_EQ(env.server.item(id(n))->contentBlob, b64("edited")) << n;
    ASSERT_EQ(env.store->pendingOps().size(), 1u);
    EXPECT_EQ(env.store->pendingOps()[0].itemId, id(1));

    // Once the server takes it, the vault is in step.
    const auto next = env.engine->replayPending();
    EXPECT_TRUE(next.complete);
    EXPECT_EQ(env.server.item(id(1))->contentBlob, b64("edited"));
}

// A server that cannot be reached at all still ends the pull as offline.
TEST(PerItemFault, AnUnreachableServerStillEndsThePullOffline) {
    TempDir dir;
    auto store = std::make_shared<VaelStore>(dir.file("replica.sqlite").string());
    auto engine = std::make_shared<SyncEngine>(store, std::make_shared<SyncAPIAdapter>(unreachableClient()),
                                               std::make_shared<ManualClock>(sampleTime()),
                                               std::make_shared<ScriptedPause>());
    try {
        engine->pull();
        ADD_FAILURE() << "pulled";
    } catch (const SyncAPIError& error) {
        EXPECT_EQ(error.kind(), SyncAPIError::Kind::offline);
    }
}
