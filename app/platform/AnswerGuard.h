#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace vael {

// Milliseconds on the clock the display server stamps input with (QInputEvent::timestamp()). Only
// differences count, taken modulo 2^32: X stamps are 32 bits wide and wrap.
using InputClock = std::function<std::uint64_t()>;

// CLOCK_MONOTONIC in milliseconds: the clock a local X server or Wayland compositor stamps input with.
std::uint64_t monotonicMillis();

// When a prompt may be answered: only by input the owner made after the prompt had been on screen
// for the guard. Input is judged by its own stamp, not by when the interface thread got to it, so a
// thread stalled while the prompt came up cannot turn an early click into an answer.
class AnswerGuard {
public:
    AnswerGuard(std::chrono::milliseconds guard, InputClock now) : guard_(guard.count()), now_(std::move(now)) {}

    // The prompt is on screen; the guard runs from the first time only.
    void exposed() {
        if (!exposedAt_) exposedAt_ = now_();
    }
    bool isExposed() const { return exposedAt_.has_value(); }

    // Input stamped `stamp`, handled now. A stamp that cannot be of our clock (ahead of it, or from
    // long before the prompt showed: a display on another machine, an event made in this process)
    // says nothing about when the owner acted: such input is judged by when it is handled.
    bool inputCounts(std::uint64_t stamp) const;
    // What carries no time of its own (a press by assistive technology, the window's close button),
    // judged by now.
    bool actionCounts() const;

private:
    const std::int64_t guard_;
    InputClock now_;
    std::optional<std::uint64_t> exposedAt_;
};

}  // namespace vael
