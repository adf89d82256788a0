#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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
    char answer[512] = {};
    std::size_t size = 0;
    while (size < sizeof answer && ::read(reader, answer + size, 1) == 1 && answer[size] != '\n') ++size;
    const bool revealed = std::string_view(answer, size).find(R"("decision":"allowed")") != std::string_view::npos;
    sodium_memzero(answer, sizeof answer);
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

}  // namespace
}  // namespace vael
