#include <atomic>
#include <future>
#include <thread>

#include "ClientFixture.h"
#include "api/CallGroup.h"

namespace vael {
namespace {

using Kind = APIError::Kind;

const Uuid kOrg = Uuid::fromText("00000000-0000-0000-0000-00000000A000");
const Uuid kGroup = Uuid::fromText("00000000-0000-0000-0000-00000000C001");

VaelAPIClientOptions shortTimeouts() {
    VaelAPIClientOptions options;
    options.connectTimeout = std::chrono::milliseconds(500);
    options.totalTimeout = std::chrono::milliseconds(300);
    return options;
}

class ClientTransportTest : public ClientFixture {
protected:
    void SetUp() override { addProjectWithGroup(server, kOrg, kGroup); }
};

TEST(ClientUnreachableTest, ANetworkErrorWithANegativeCode) {
    std::string address;
    {
        fake::FakeVaelServer gone;
        address = gone.baseURL();
    }
    VaelAPIClient client(address, shortTimeouts());
    const APIError error = apiErrorOf([&] { client.sync(std::nullopt); });
    EXPECT_EQ(error.kind(), Kind::Network);
    EXPECT_LT(error.code(), 0);
}

TEST_F(ClientTransportTest, AHungServerTimesOutAsANetworkError) {
    VaelAPIClient impatient(server.baseURL(), shortTimeouts());
    server.hangNext("putItem");
    const APIError error = apiErrorOf([&] { impatient.putItem(Uuid::random(), {}, 1); });
    EXPECT_EQ(error.kind(), Kind::Network);
    EXPECT_LT(error.code(), 0);
    server.releaseHangs();
    EXPECT_NO_THROW(impatient.sync(std::nullopt)) << "the next call is answered";

    // A request still held when the server goes away does not keep it from stopping.
    server.hangNext("sync");
    EXPECT_EQ(apiErrorOf([&] { impatient.sync(std::nullopt); }).kind(), Kind::Network);
}

// A lock or a quit gives up its calls: one the server holds ends within moments, not at the client's
// minute, and a later call of the group does not go out. Calls outside the group are untouched.
TEST_F(ClientTransportTest, ACallOfAnAbandonedGroupEndsAtOnceWhateverTheServerDoes) {
    VaelAPIClient patient(server.baseURL());
    CallGroup group;
    server.hangNext("sync");
    auto held = std::async(std::launch::async, [&] {
        const CallGroup::Member member(group);
        return apiErrorOf([&] { patient.sync(std::nullopt); });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // on its way to the server
    group.abandon();
    ASSERT_EQ(held.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the held call was not given up";
    EXPECT_EQ(held.get(), APIError::abandoned());
    server.releaseHangs();
    {
        const CallGroup::Member member(group);
        EXPECT_EQ(apiErrorOf([&] { patient.sync(std::nullopt); }), APIError::abandoned());
    }
    EXPECT_NO_THROW(patient.sync(std::nullopt));
}

TEST_F(ClientTransportTest, MalformedAnswersAreRejectedCleanly) {
    const Uuid id = Uuid::random();
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"sync", [&] { client->sync(std::nullopt); }},
        {"fetchItem", [&] { client->fetchItem(id); }},
        {"createItem", [&] { client->createItem(kGroup, {}); }},
        {"putItem", [&] { client->putItem(id, {}, 1); }},
        {"createCollection", [&] { client->createCollection(kOrg, id, std::nullopt, {}, std::nullopt, {}); }},
        {"createOrg", [&] { client->createOrg(id, {}, std::nullopt); }},
        {"finishRegistration", [&] { client->finishRegistration(bytes("{}")); }},
        {"finishLogin", [&] { client->finishLogin(bytes("{}")); }},
        {"me", [&] { client->me(); }},
        {"listMembers", [&] { client->listMembers(kOrg); }},
        {"createInvite", [&] { client->createInvite(kOrg, "member", {}, "P", "Y", std::nullopt, std::nullopt, 1); }},
        {"listInvites", [&] { client->listInvites(kOrg); }},
        {"getInvite", [&] { client->getInvite(kOrg, "x"); }},
        {"lookupAccount", [&] { client->lookupAccount(kOrg, "ana"); }},
        {"claimInvite", [&] { client->claimInvite("t"); }},
    };
    for (const std::string body : {"", "null", "[]", "{\"now\":", "{\"id\":42}"}) {
        for (const auto& [operation, call] : calls) {
            server.answerNext(operation, 200, body);
            EXPECT_EQ(apiErrorOf(call).kind(), Kind::BadResponse) << operation << " answered " << body;
        }
    }
    EXPECT_FALSE(client->hasSessionToken()) << "an unreadable login answer leaves no session";
}

TEST_F(ClientTransportTest, StatusesMapToTheErrorCases) {
    const Uuid id = Uuid::random();
    struct Case {
        int status;
        std::string body;
        APIError expected;
    };
    const std::vector<Case> cases = {
        {409, R"({"error":"revision mismatch","revision":5})", APIError::conflict(5)},
        {409, R"({"error":"name in use"})", APIError::taken("name in use")},
        {404, "", APIError::notFound()},
        {500, R"({"error":"boom"})", APIError::rejected(500, "boom")},
        {302, "", APIError::rejected(302, "")},
        {401, "", APIError::rejected(401, "")},
    };
    for (const auto& c : cases) {
        server.answerNext("putItem", c.status, c.body);
        EXPECT_EQ(apiErrorOf([&] { client->putItem(id, {}, 1); }), c.expected) << c.status;
    }
}

TEST_F(ClientTransportTest, AnswersOverTheLimitAreRefused) {
    VaelAPIClientOptions options = testOptions();
    options.maxAnswerBytes = 1024;
    VaelAPIClient small(server.baseURL(), options);
    server.answerNext("sync", 200, R"({"now":1,"items":[],"collections":[],"pad":")" + std::string(4096, 'x') + "\"}");
    EXPECT_EQ(apiErrorOf([&] { small.sync(std::nullopt); }).kind(), Kind::BadResponse);
    EXPECT_NO_THROW(small.sync(std::nullopt));
}

TEST(ClientAddressTest, OnlyHttpsOrLoopbackAndTheApiPathOnce) {
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {"https://vault.example.org", "https://vault.example.org/api/v1"},
        {"https://vault.example.org/api/v1/", "https://vault.example.org/api/v1"},
        {"https://vault.example.org:8443/vael", "https://vault.example.org:8443/vael/api/v1"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/api/v1"},
        {"http://127.1.2.3", "http://127.1.2.3/api/v1"},
        {"http://[::1]:9", "http://[::1]:9/api/v1"},
        {"http://localhost/api/v1", "http://localhost/api/v1"},
    };
    for (const auto& [given, endpoint] : accepted) EXPECT_EQ(VaelAPIClient(given).endpoint(), endpoint) << given;

    for (const std::string refused : {"http://vault.example.org", "http://127.vault.example.org", "ftp://127.0.0.1", "not a url", "",
                                      "https://user:secret@vault.example.org", "https://vault.example.org/?x=1",
                                      "file:///etc/passwd"})
        EXPECT_THROW(VaelAPIClient{refused}, std::invalid_argument) << refused;

    VaelAPIClientOptions zero;
    zero.totalTimeout = std::chrono::milliseconds(0);
    EXPECT_THROW(VaelAPIClient("https://vault.example.org", zero), std::invalid_argument);
}

TEST_F(ClientTransportTest, OneClientServesManyThreads) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 20;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                try {
                    ItemWriteBody body;
                    body.id = Uuid::random();
                    const ItemDTO created = client->createItem(kGroup, body);
                    if (client->fetchItem(created.id).id != created.id) ++failures;
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(server.items().size(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace vael
