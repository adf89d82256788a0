/*
 * Formats one-time codes for display and computes the code, the note shown in place of a missing
 * code, and the countdown ring's state. Each function reads the seed afresh through TOTP, and
 * turns its failures into a fallback value rather than letting them escape.
 */
#include "app/items/TOTPDisplay.h"

#include "core/text/UnicodeText.h"
#include "crypto/TOTP.h"

namespace vael::TOTPDisplay {

std::string grouped(std::string_view code) {
    const auto count = graphemeTail(code, 0).count;
    // A six-grapheme code such as "123456" has count 6, so it splits after 3: the tail is "456",
    // the prefix "123", giving "123 456".
    if (count < 6 || count % 2 != 0) return std::string(code);
    const auto secondHalf = graphemeTail(code, count / 2).tail;
    std::string out(code.substr(0, code.size() - secondHalf.size()));
    out += ' ';
    out += secondHalf;
    return out;
}

std::optional<std::string> codeAt(std::string_view fieldValue, TimePoint date) {
    try {
        return TOTP::code(fieldValue, date);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string noCodeNote(std::string_view fieldValue) {
    try {
        (void)TOTP::parameters(fieldValue);
    } catch (const TOTPError& error) {
        // Only an uncomputable link gives its own sentence; other parse failures, and even a seed
        // that parses, fall through to "Invalid seed".
        if (error.kind() == TOTPError::Kind::uncomputable) return error.what();
    }
    return "Invalid seed";
}

Countdown countdown(std::string_view fieldValue, TimePoint date) {
    Countdown state;
    try {
        state.period = static_cast<double>(TOTP::parameters(fieldValue).period);
    } catch (const std::exception&) {
        state.period = 30;
    }
    state.remaining = TOTP::remaining(fieldValue, date);
    // With period 30 and 12 seconds left, fraction is 0.4.
    state.fraction = static_cast<double>(state.remaining) / state.period;
    state.warning = state.remaining <= 5;
    return state;
}

std::string countdownDescription(int remaining) {
    return std::to_string(remaining) + (remaining == 1 ? " second" : " seconds") + " until the code changes";
}

}  // namespace vael::TOTPDisplay
