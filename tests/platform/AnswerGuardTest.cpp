#include "app/platform/AnswerGuard.h"

#include <gtest/gtest.h>

#include <vector>

namespace vael {
namespace {

constexpr std::int64_t kGuard = 1000;

struct Guarded {
    std::uint64_t now;
    AnswerGuard guard{std::chrono::milliseconds(kGuard), [this] { return now; }};
    explicit Guarded(std::uint64_t shownAt) : now(shownAt) { guard.exposed(); }
};

TEST(AnswerGuard, NothingCountsBeforeThePromptIsOnScreen) {
    std::uint64_t now = 50'000;
    AnswerGuard guard(std::chrono::milliseconds(kGuard), [&] { return now; });
    now += 10 * kGuard;
    EXPECT_FALSE(guard.actionCounts());
    EXPECT_FALSE(guard.inputCounts(now));
    guard.exposed();
    now += kGuard;
    guard.exposed();  // exposed again: the guard still runs from the first time
    EXPECT_TRUE(guard.actionCounts());
    EXPECT_TRUE(guard.inputCounts(now));
}

// Input handled at `handled` ms after the prompt came on screen, stamped `stamp` (an offset from
// then, or a stamp of another clock).
TEST(AnswerGuard, InputIsJudgedByWhenItWasMade) {
    constexpr std::uint64_t kShown = 500'000;
    struct Case {
        const char* what;
        std::int64_t handled;
        std::uint64_t stamp;
        bool counts;
    };
    const std::vector<Case> cases{
        {"made and handled in the guard", 500, kShown + 500, false},
        {"made in the guard, handled late", 1500, kShown + 400, false},
        {"made just before the guard ends, handled late", 1500, kShown + 999, false},
        {"made as the guard ends", 1500, kShown + 1000, true},
        {"made before the prompt was on screen", 1500, kShown - 5, false},
        // Stamps of no clock of ours: judged by when the input is handled.
        {"stamp of zero, handled in the guard", 500, 0, false},
        {"stamp of zero, handled after it", 1000, 0, true},
        {"stamp ahead of now, handled in the guard", 500, kShown + 20'000, false},
        {"stamp ahead of now, handled after it", 1500, kShown + 20'000, true},
    };
    for (const auto& c : cases) {
        Guarded g(kShown);
        g.now = kShown + static_cast<std::uint64_t>(c.handled);
        EXPECT_EQ(g.guard.inputCounts(c.stamp), c.counts) << c.what;
    }
}

// X stamps are 32 bits wide: they wrap about every 49.7 days while our clock goes on.
TEST(AnswerGuard, StampsThatWrappedAreStillInOrder) {
    constexpr std::uint64_t kShown = (std::uint64_t{1} << 32) - 200;
    Guarded g(kShown);
    g.now = kShown + 1500;
    EXPECT_FALSE(g.guard.inputCounts(static_cast<std::uint32_t>(kShown + 400)));
    EXPECT_TRUE(g.guard.inputCounts(static_cast<std::uint32_t>(kShown + 1000)));
}

}  // namespace
}  // namespace vael
