#include <functional>
#include <future>
#include <map>
#include <thread>

#include "ClientFixture.h"
#include "api/CallGroup.h"

namespace vael {
namespace {

using Kind = APIError::Kind;
using Ended = SyncClientAPI::ItemFetchBatch::Ended;

const Uuid kOrg = Uuid::fromText("00000000-0000-0000-0000-00000000A000");
const Uuid kGroup = Uuid::fromText("00000000-0000-0000-0000-00000000C001");

class ClientItemBatchTest : public ClientFixture {
protected:
    void SetUp() override { addProjectWithGroup(server, kOrg, kGroup); }

    // Every outcome of the batch by tag, waiting until `count` have come or ten seconds passed.
    static std::map<std::size_t, Ended> endedOf(SyncClientAPI::ItemFetchBatch& batch, std::size_t count) {
        std::map<std::size_t, Ended> ended;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ended.size() < count && std::chrono::steady_clock::now() < giveUp)
            for (auto& outcome : batch.wait(std::chrono::milliseconds(200))) {
                const auto tag = outcome.tag;
                EXPECT_TRUE(ended.emplace(tag, std::move(outcome)).second) << "tag " << tag << " ended twice";
            }
        EXPECT_EQ(ended.size(), count);
        return ended;
    }

    static APIError errorOf(const Ended& ended) {
        return apiErrorOf([&] {
            if (ended.error) std::rethrow_exception(ended.error);
            ended.read();
        });
    }
};

// Each outcome comes under its own tag and is what fetchItem answers or throws, whatever the order
// the server answers in: an answer the server refused, or one that cannot be read, when it is read.
TEST_F(ClientItemBatchTest, EachFetchEndsUnderItsTagAsFetchItemWould) {
    std::vector<ItemDTO> created;
    for (int i = 0; i < 40; ++i) {
        ItemWriteBody body;
        body.id = Uuid::random();
        body.nameBlob = Base64URL::encode(bytes("item " + std::to_string(i)));
        created.push_back(client->createItem(kGroup, body));
    }
    const Uuid unknown = Uuid::random();
    server.hangNextFor("fetchItem", created[3].id);

    auto batch = client->fetchItemBatch();
    ASSERT_TRUE(batch);
    for (std::size_t i = 0; i < created.size(); ++i) batch->begin(100 + i, created[i].id);
    batch->begin(7, unknown);
    auto ended = endedOf(*batch, created.size());  // all but the held one
    EXPECT_FALSE(ended.contains(103));
    server.releaseHangs();  // which answers it 503
    ended.merge(endedOf(*batch, 1));
    EXPECT_EQ(errorOf(ended.at(103)), APIError::rejected(503, ""));

    for (std::size_t i = 0; i < created.size(); ++i) {
        if (i == 3) continue;
        const auto& outcome = ended.at(100 + i);
        ASSERT_FALSE(outcome.error) << i;
        EXPECT_EQ(outcome.read(), client->fetchItem(created[i].id)) << i;
    }
    EXPECT_EQ(errorOf(ended.at(7)).kind(), Kind::NotFound);

    // An unreadable answer and a failing server fail that fetch alone.
    server.answerNext("fetchItem", 200, R"({"id":42})");
    batch->begin(1, created[0].id);
    EXPECT_EQ(errorOf(endedOf(*batch, 1).at(1)).kind(), Kind::BadResponse);
    server.answerNext("fetchItem", 500, R"({"error":"boom"})");
    batch->begin(2, created[0].id);
    EXPECT_EQ(errorOf(endedOf(*batch, 1).at(2)), APIError::rejected(500, "boom"));
}

// An answer counts only for the item asked for, and only whole: one that names another item, and one
// that ends before the length it announced, are unreadable answers of that fetch (the server is there).
TEST_F(ClientItemBatchTest, AnAnswerForAnotherItemOrCutShortIsUnreadable) {
    std::vector<Uuid> ids;
    for (int i = 0; i < 2; ++i) {
        ItemWriteBody body;
        body.id = Uuid::random();
        body.contentBlob = Base64URL::encode(bytes("content " + std::to_string(i)));
        ids.push_back(client->createItem(kGroup, body).id);
    }
    const auto otherItem = fake::FakeVaelServer::itemAnswer(*server.item(ids[1]));
    const std::vector<std::pair<const char*, std::function<void()>>> faults = {
        {"another item", [&] { server.answerNextFor("fetchItem", ids[0], 200, otherItem); }},
        {"cut short", [&] { server.cutNextFor("fetchItem", ids[0]); }},
    };
    for (const auto& [what, fault] : faults) {
        SCOPED_TRACE(what);
        fault();
        EXPECT_EQ(apiErrorOf([&] { client->fetchItem(ids[0]); }).kind(), Kind::BadResponse);
        fault();
        auto batch = client->fetchItemBatch();
        batch->begin(0, ids[0]);
        batch->begin(1, ids[1]);
        auto ended = endedOf(*batch, 2);
        EXPECT_EQ(errorOf(ended.at(0)).kind(), Kind::BadResponse);
        ASSERT_FALSE(ended.at(1).error);
        EXPECT_EQ(ended.at(1).read().id, ids[1]);
    }
}

TEST_F(ClientItemBatchTest, AnUnreachableServerFailsEachFetchAsANetworkError) {
    std::string address;
    {
        fake::FakeVaelServer gone;
        address = gone.baseURL();
    }
    VaelAPIClient unreachable(address, testOptions());
    auto batch = unreachable.fetchItemBatch();
    batch->begin(0, Uuid::random());
    batch->begin(1, Uuid::random());
    for (const auto& [tag, outcome] : endedOf(*batch, 2)) {
        EXPECT_TRUE(outcome.error) << "known without reading, so a pull stops at it";
        const auto error = errorOf(outcome);
        EXPECT_EQ(error.kind(), Kind::Network) << tag;
        EXPECT_LT(error.code(), 0) << tag;
    }
}

// A lock gives up the batch's fetches with its other calls: one the server holds ends within
// moments, and a later one does not go out.
TEST_F(ClientItemBatchTest, TheFetchesOfAnAbandonedGroupEndAtOnce) {
    VaelAPIClient patient(server.baseURL());
    ItemWriteBody body;
    body.id = Uuid::random();
    patient.createItem(kGroup, body);
    CallGroup group;
    std::unique_ptr<SyncClientAPI::ItemFetchBatch> batch;
    {
        const CallGroup::Member member(group);
        batch = patient.fetchItemBatch();
    }
    server.hangNext("fetchItem");
    batch->begin(0, *body.id);
    const auto heldUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < heldUntil)
        EXPECT_TRUE(batch->wait(std::chrono::milliseconds(50)).empty()) << "held by the server";
    group.abandon();
    EXPECT_EQ(errorOf(endedOf(*batch, 1).at(0)), APIError::abandoned());
    batch->begin(1, *body.id);
    EXPECT_EQ(errorOf(endedOf(*batch, 1).at(1)), APIError::abandoned());
    server.releaseHangs();
}

TEST_F(ClientItemBatchTest, WakeEndsAWaitWithNothingEnded) {
    auto batch = client->fetchItemBatch();
    auto waiting = std::async(std::launch::async, [&] { return batch->wait(std::chrono::minutes(5)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    batch->wake();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the wait was not woken";
    EXPECT_TRUE(waiting.get().empty());
}

}  // namespace
}  // namespace vael
