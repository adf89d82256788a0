#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "ItemFixtures.h"
#include "ProcessMemory.h"
#include "app/model/StoreItemSourceFactory.h"

namespace vael {
namespace {

using testing::OpenVault;

// Read-only storage: the only writable copies are the ones the vault makes.
constexpr char kValue[] = "LOCKED-AWAY-SECRET-4d19b6e07a";

int connectAgent(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

void sendAll(int fd, const std::string& text) {
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Whether the agent's next answer line holds `text`; the line, which may hold a value, is wiped.
bool answerHolds(int fd, std::string_view text) {
    char answer[512] = {};
    std::size_t size = 0;
    while (size < sizeof answer && ::read(fd, answer + size, 1) == 1 && answer[size] != '\n') ++size;
    const bool holds = std::string_view(answer, size).find(text) != std::string_view::npos;
    sodium_memzero(answer, sizeof answer);
    return holds;
}

TEST(LockMemory, ALockWipesOpenedValuesWhileAnAgentLeavesItsAnswersUnread) {
    if (!testing::kMemoryScannable) GTEST_SKIP() << "the address sanitizer reserves more memory than a scan can read";
    OpenVault v(storeItemSourceFactory());
    v.item("Needle", std::nullopt, {{"password", ItemField::Kind::password, kValue, true}});
    // Long names make every listing large enough to fill the socket's buffer.
    std::vector<ItemPayload> fillers(40);
    for (std::size_t i = 0; i < fillers.size(); ++i) {
        fillers[i].name = std::to_string(i) + std::string(2000, 'f');
        fillers[i].fields = {{"password", ItemField::Kind::password, "filler", true}};
    }
    testing::await(v.m.addItems(std::move(fillers), "login", "injectable"));

    // An agent has the value, which the agents' item source opened.
    const int reader = connectAgent(v.h.socket());
    ASSERT_GE(reader, 0);
    sendAll(reader, R"({"op":"resolve","ref":"vael://local/Needle/password","approved":true})" "\n");
    const bool revealed = answerHolds(reader, R"("decision":"allowed")");
    ::close(reader);
    ASSERT_TRUE(revealed);

    // Another asks for listings and never reads them: its connection stays stuck in a write.
    const int stuck = connectAgent(v.h.socket());
    ASSERT_GE(stuck, 0);
    std::string lists;
    for (int i = 0; i < 400; ++i) lists += "{\"op\":\"list\"}\n";
    sendAll(stuck, lists);

    v.h.lock();
    EXPECT_EQ(testing::copiesInMemory(kValue), 0u);
    ::close(stuck);
}

constexpr char kGatedValue[] = "GATED-SECRET-7f3a9c2e51";

// The owner, who looks at the process's memory while the prompt is open, then answers.
class ScanningGate final : public BiometricGate {
public:
    explicit ScanningGate(bool yes) : yes_(yes) {}
    bool authenticate(const std::string&) override {
        whileAsked = testing::copiesInMemory(kGatedValue);
        return yes_;
    }
    std::atomic<std::size_t> whileAsked{99};

private:
    bool yes_;
};

TEST(LockMemory, AGatedValueIsNeitherOpenedBeforeTheYesNorKeptAfterTheAnswer) {
    if (!testing::kMemoryScannable) GTEST_SKIP() << "the address sanitizer reserves more memory than a scan can read";
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        auto owner = std::make_shared<ScanningGate>(yes);
        OpenVault v(storeItemSourceFactory(), owner);
        v.item("Gated", std::nullopt, {{"password", ItemField::Kind::password, kGatedValue, true}}, "human_gated");
        v.h.lock();
        v.h.unlock();
        testing::settle();
        ASSERT_EQ(testing::copiesInMemory(kGatedValue), 0u);

        const int agent = connectAgent(v.h.socket());
        ASSERT_GE(agent, 0);
        sendAll(agent, R"({"op":"resolve","ref":"vael://local/Gated/password","approved":true})" "\n");
        EXPECT_TRUE(answerHolds(agent, yes ? R"("decision":"allowed")" : R"("decision":"refused")"));
        // The connection answers in turn: once the next answer is here, the last one's is wiped.
        sendAll(agent, R"({"op":"list"})" "\n");
        EXPECT_TRUE(answerHolds(agent, "vael://local/Gated/password"));
        EXPECT_EQ(owner->whileAsked, 0u);
        EXPECT_EQ(testing::copiesInMemory(kGatedValue), 0u);
        ::close(agent);
    }
}

}  // namespace
}  // namespace vael
