#include "app/platform/AnswerGuard.h"

#include <time.h>

namespace vael {

namespace {

// How far a stamp of our own clock can be ahead of our reading of it (a coarser clock, rounding).
constexpr std::int64_t kStampAhead = 50;
// A stamp this long before the prompt showed is no input made on it: the window did not exist yet.
constexpr std::int64_t kStampBeforeShown = 60'000;

// `later - earlier` on the stamps' 32-bit clock.
std::int64_t between(std::uint64_t earlier, std::uint64_t later) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(later) - static_cast<std::uint32_t>(earlier));
}

}  // namespace

std::uint64_t monotonicMillis() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
}

bool AnswerGuard::actionCounts() const {
    return exposedAt_ && static_cast<std::int64_t>(now_() - *exposedAt_) >= guard_;
}

bool AnswerGuard::inputCounts(std::uint64_t stamp) const {
    if (!actionCounts()) return false;
    const auto sinceShown = between(*exposedAt_, stamp);
    const bool ourClock = between(stamp, now_()) >= -kStampAhead && sinceShown >= -kStampBeforeShown;
    return !ourClock || sinceShown >= guard_;
}

}  // namespace vael
