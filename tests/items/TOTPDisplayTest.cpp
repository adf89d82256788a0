/*
 * Checks TOTPDisplay in three ways: how a code is split for reading, how the countdown to the next
 * code is computed for a seed's period, and which note stands in when a seed cannot produce a
 * code. Each case pins the clock through at(), so the results do not depend on when the test runs.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/items/TOTPDisplay.h"

using namespace vael;

namespace {

// A TimePoint that many seconds past its clock's epoch, so at(25) is 25 seconds in.
TimePoint at(std::int64_t unixSeconds) { return TimePoint(std::chrono::seconds(unixSeconds)); }

}  // namespace

TEST(TOTPDisplay, GroupsEvenCodesOfSixOrMoreInTwoHalves) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"123456", "123 456"},
        {"12345678", "1234 5678"},
        {"1234567", "1234567"},
        {"1234", "1234"},
        {"", ""},
        // Halves by user-perceived characters, never inside one.
        {"e\u0301e\u0301e\u0301abc", "e\u0301e\u0301e\u0301 abc"},
    };
    // An even length of six or more splits at the middle, so "123456" shows as "123 456". An odd
    // length such as 1234567, or fewer than six characters, is shown unchanged.
    for (const auto& [code, shown] : cases) EXPECT_EQ(TOTPDisplay::grouped(code), shown) << code;
}

TEST(TOTPDisplay, CountdownTurnsOrangeAtFiveSecondsWhateverThePeriod) {
    struct Case {
        std::string seed;
        std::int64_t time;
        TOTPDisplay::Countdown expected;
    };
    const std::string thirty = "JBFHX9CSUMMI2IFV";
    const std::string sixty = "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=60";
    // Each expected countdown lists the period, the seconds left, their share of the period, and
    // whether the countdown is orange. Worked through: at 24s with period 30, 30 − 24 = 6 seconds
    // left, 6/30 of the period, not orange. At 25s, 5 seconds are left, so it is orange. At 30s a
    // new period starts with all 30 left, a share of 1.0.
    const std::vector<Case> cases = {
        {thirty, 24, {30, 6, 6.0 / 30, false}},
        {thirty, 25, {30, 5, 5.0 / 30, true}},
        {thirty, 30, {30, 30, 1.0, false}},
        {sixty, 54, {60, 6, 6.0 / 60, false}},
        {sixty, 55, {60, 5, 5.0 / 60, true}},
        // No readable parameters: the remaining seconds over 30.
        {"not a seed", 10, {30, 20, 20.0 / 30, false}},
    };
    // The share is compared exactly as a double, so it must be computed as seconds left divided by
    // the period.
    for (const auto& c : cases) EXPECT_EQ(TOTPDisplay::countdown(c.seed, at(c.time)), c.expected) << c.seed << " @" << c.time;
    EXPECT_EQ(TOTPDisplay::countdownDescription(12), "12 seconds until the code changes");
    EXPECT_EQ(TOTPDisplay::countdownDescription(1), "1 second until the code changes");
}

// In place of a code: why a link's code cannot be computed, or "Invalid seed" for anything else.
TEST(TOTPDisplay, AnUncomputableLinkShowsNoCodeAndSaysWhy) {
    const struct {
        std::string seed;
        std::optional<std::string> note;  // none: a code shows
    } cases[] = {
        {"JBFHX9CSUMMI2IFV", std::nullopt},
        {"otpauth://totp/Steam:alice?secret=JBFHX9CSUMMI2IFV&encoder=steam", "Vael can't compute Steam Guard codes."},
        {"otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV&counter=3", "Vael can't compute counter-based (HOTP) codes."},
        {"not base32!", "Invalid seed"},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=0", "Invalid seed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        // A code is present exactly when the case expects no note; the note is checked only for
        // seeds that give no code.
        EXPECT_EQ(TOTPDisplay::codeAt(c.seed, at(59)).has_value(), !c.note);
        if (c.note) {
            EXPECT_EQ(TOTPDisplay::noCodeNote(c.seed), *c.note);
        }
    }
}
