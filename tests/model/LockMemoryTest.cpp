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
    char answer[1024] = {};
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

// Long values, read-only: a reader that grows its buffers as it goes leaves the smaller ones behind,
// each holding the start of the value, and its last holding the end of it.
constexpr char kLongValue[] =
    "mWJmwkV3iNwzdLK48tGhsQPzim7iKgPBEdEJhuLJDvmUXvXG6RTSsA9nUrJYsdMNb3573pTBZGUnUohvH2HQKXgktW3dH2A3Zdc9WA4ourbgdpSK2ZNfnwQ6rnLQKLT5so4xvdnjmbnd2sw8AfjUCr"
    "GBByAusXZFs48pei86eGeoFgLP2E79upwN7RYCbkdCTqByWbtdFvQfW82HsDEN8J6PoGJRSWN5Jnrd2CEnoFa5iAyTrqK6HJ5FGzak2ifnuXfbtV3UgNJAtfcQoVHNCMbGX7bCYkx9qLP7tXmKjzmN";
constexpr char kLongUpdate[] =
    "paVXmSzkrk7czrR2jGDj2CaQQ2nMsqip6Yjhapx39Jka9MPU2EqouxuKLLBSTeDEzQD3DfWmRviRZqQ2jZ9B7uicWfHf5EpsZwMgCfXg9ZCBGuseygsicvfpMb7gBBXfqU75QLYgLkbNktJzcjaqKu"
    "KytpuLGA3j4sG2ExbEvaizCta6xL2aby57Q8PFGqbKwhWYDmhE2BaLowfwJaSSYDbTjb4iDqcN7UhDt7quyTGFpc4drA25sojTtwNBpURLEsic8TWGVKoSeDSBGa95KP6HZ9J8BRBwqXtQNV6X7D24";

// Copies of pieces of a long value, from its start to its end: a buffer left behind may hold any
// stretch of it.
std::size_t piecesInMemory(std::string_view value) {
    constexpr std::size_t kPiece = 12;
    std::size_t copies = 0;
    std::size_t at = 0;
    for (; at + kPiece < value.size(); at += 2 * kPiece) copies += testing::copiesInMemory(value.substr(at, kPiece));
    return copies + testing::copiesInMemory(value.substr(value.size() - kPiece));
}

// Pieces of a long value found at the steps of a round (none at a step it does not take). Each test
// first runs its round with a value it does not look for: a library call bound at its first use goes through the loader's binder,
// which saves the vector registers on the stack, and whatever value they last held stays there.
// That is the system libraries' lazy binding, not the vault's doing.
struct LongValueRound {
    std::size_t afterUnlock = 0;
    std::size_t afterRefusal = 0;
    std::size_t afterAnswer = 0;
};

// `value` is read-only storage, or a value the round does not look for.
LongValueRound resolveLongValue(std::string_view value) {
    OpenVault v(storeItemSourceFactory());
    v.item("Long", std::nullopt, {{"password", ItemField::Kind::password, std::string(value), true}});
    v.h.lock();
    v.h.unlock();
    testing::settle();
    LongValueRound left;
    left.afterUnlock = piecesInMemory(value);

    const int agent = connectAgent(v.h.socket());
    EXPECT_GE(agent, 0);
    sendAll(agent, R"({"op":"resolve","ref":"vael://local/Long/password","approved":true})" "\n");
    EXPECT_TRUE(answerHolds(agent, R"("decision":"allowed")"));
    sendAll(agent, R"({"op":"list"})" "\n");
    EXPECT_TRUE(answerHolds(agent, "vael://local/Long/password"));
    left.afterAnswer = piecesInMemory(value);
    ::close(agent);
    return left;
}


// Sends a write of `piece` `times` over, followed by `rest`. Built in place and wiped once sent:
// the request is the test's own copy of the value.
void sendLongUpdate(int agent, std::string_view piece, int times, std::string_view rest) {
    const std::string_view head = R"({"op":"secret_update","ref":"vael://local/Long/password","value":")";
    std::string request;
    request.reserve(head.size() + times * piece.size() + rest.size());
    request.append(head);
    for (int i = 0; i < times; ++i) request.append(piece);
    request.append(rest);
    sendAll(agent, request);
    sodium_memzero(request.data(), request.size());
}

// Pieces left of a long value an agent wrote (`piece`, from read-only storage, four times), once
// a line that is no request and then the write are answered. Four times: the buffers a request
// reader grows outlive the work that follows only beyond the sizes that work allocates again.
LongValueRound updateToLongValue(std::string_view piece) {
    constexpr int kTimes = 4;
    OpenVault v(storeItemSourceFactory());
    const Uuid id = v.item("Long", std::nullopt, {{"password", ItemField::Kind::password, "short", true}});
    testing::settle();

    const int agent = connectAgent(v.h.socket());
    EXPECT_GE(agent, 0);
    // The value is read before the line turns out to be no request.
    sendLongUpdate(agent, piece, kTimes, "\",\"approved\":1}\n");
    EXPECT_TRUE(answerHolds(agent, R"("decision":"refused")"));
    LongValueRound left;
    left.afterRefusal = piecesInMemory(piece);
    sendLongUpdate(agent, piece, kTimes, "\"}\n");
    EXPECT_TRUE(answerHolds(agent, R"("ref":"vael://local/Long/password")"));
    sendAll(agent, R"({"op":"list"})" "\n");
    EXPECT_TRUE(answerHolds(agent, "vael://local/Long/password"));
    left.afterAnswer = piecesInMemory(piece);
    ::close(agent);

    const ItemPayload written = v.payloadOf(id);
    const std::string& stored = written.fields.front().value;
    EXPECT_EQ(stored.size(), kTimes * piece.size());
    for (int i = 0; i < kTimes; ++i) EXPECT_TRUE(std::string_view(stored).substr(i * piece.size(), piece.size()) == piece);
    return left;
}

// The round once with a value of the same length that is not looked for, then with `value`.
void expectNoPieceLeft(LongValueRound (*round)(std::string_view), std::string_view value) {
    round(std::string(value.size(), 'w'));
    const auto left = round(value);
    EXPECT_EQ(left.afterUnlock, 0u);
    EXPECT_EQ(left.afterRefusal, 0u);
    EXPECT_EQ(left.afterAnswer, 0u);
}

TEST(LockMemory, NoPieceOfALongValueStaysOnceItemsAreReadOrItsAnswerIsWritten) {
    if (!testing::kMemoryScannable) GTEST_SKIP() << "the address sanitizer reserves more memory than a scan can read";
    expectNoPieceLeft(resolveLongValue, kLongValue);
}

TEST(LockMemory, NoPieceOfALongValueAnAgentWritesStaysOnceTheWriteIsAnswered) {
    if (!testing::kMemoryScannable) GTEST_SKIP() << "the address sanitizer reserves more memory than a scan can read";
    expectNoPieceLeft(updateToLongValue, kLongUpdate);
}

// Pieces of an item's code seed left once a lock follows the unlock at once, while the session's
// first listing, which no window took, may still be reading.
LongValueRound lockRightAfterTheUnlock(std::string_view seed) {
    OpenVault v;
    v.item("Coded", std::nullopt, {{"otp", ItemField::Kind::otp, std::string(seed), true}});
    // Enough items that the read the unlock starts is still opening them when the lock comes.
    std::vector<ItemPayload> fillers(20000);
    for (std::size_t i = 0; i < fillers.size(); ++i) {
        fillers[i].name = "Filler " + std::to_string(i);
        fillers[i].fields = {{"password", ItemField::Kind::password, "filler", true}};
    }
    testing::await(v.m.addItems(std::move(fillers), "login", "injectable"));
    v.h.lock();
    v.h.unlock();
    QCoro::waitFor(v.m.lock());
    LongValueRound left;
    left.afterAnswer = piecesInMemory(seed);
    return left;
}

TEST(LockMemory, NoPieceOfACodesSeedStaysOnceALockRightAfterTheUnlockReturns) {
    if (!testing::kMemoryScannable) GTEST_SKIP() << "the address sanitizer reserves more memory than a scan can read";
    // Long enough to leave a heap copy wherever the listing kept it.
    expectNoPieceLeft(lockRightAfterTheUnlock, std::string_view(kLongValue, 64));
}

}  // namespace
}  // namespace vael
