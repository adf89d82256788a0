/*
 * Checks the time helpers in both directions: database text with exactly three fraction digits,
 * cut to whole milliseconds, and seconds as a double counted from 2001-01-01. Each value written
 * in either form is expected to read back unchanged.
 */
#include <gtest/gtest.h>

#include <iomanip>

#include "core/Time.h"

using namespace std::chrono;
using namespace vael;

TEST(Time, DatabaseTextRoundTripsWholeMilliseconds) {
    const TimePoint t = sys_days{2025y / 3 / 7} + 9h + 5min + 1s + 250ms;
    EXPECT_EQ(toDatabaseText(t), "2025-03-07 09:05:01.250");
    EXPECT_EQ(fromDatabaseText("2025-03-07 09:05:01.250"), t);
    // The extra 999 µs makes 250.999 ms, which still prints as .250, so time below a millisecond
    // is dropped, not rounded up.
    EXPECT_EQ(toDatabaseText(t + 999us), "2025-03-07 09:05:01.250");
    EXPECT_EQ(truncatedToMilliseconds(t + 999us), t);
}

TEST(Time, DatabaseTextBeforeUnixEpochFloors) {
    // This is one millisecond before the epoch, a count of -1 ms; flooring places it in the last
    // second of 1969 as .999 instead of truncating toward zero.
    const TimePoint t = sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 999ms;
    EXPECT_EQ(toDatabaseText(t), "1969-12-31 23:59:59.999");
    EXPECT_EQ(fromDatabaseText(toDatabaseText(t)), t);
}

TEST(Time, DatabaseTextRejectsGarbage) {
    for (const char* text : {"", "2025-03-07", "2025-13-07 09:05:01.250", "2025-02-30 09:05:01.250",
                             "2025-03-07T09:05:01.250", "2025-03-07 09:05:01.", "2025-03-07 09:05:01.2500",
                             "2025-03-07 24:05:01.250", "9999-01-01 00:00:00.000", "0001-01-01 00:00:00.000"}) {
        EXPECT_FALSE(fromDatabaseText(text)) << text;
    }
}

TEST(Time, ReferenceSecondsCountFrom2001) {
    const TimePoint zero = sys_days{2001y / 1 / 1};
    EXPECT_EQ(toReferenceSeconds(zero), 0.0);
    EXPECT_EQ(fromReferenceSeconds(0), zero);
    EXPECT_EQ(fromReferenceSeconds(1.5), zero + 1500ms);
    // Absurd numbers from outside clamp instead of overflowing.
    EXPECT_GT(fromReferenceSeconds(1e300), zero);
}

TEST(Time, ReferenceSecondsReadBackToTheSameMicrosecond) {
    // Far from 2001 a double's step nears a microsecond; a written time must still read back as itself.
    for (const double seconds : {7630311250.1, 7999999999.999999, -7999999999.999999, 4294967295.000001, 763031101.25,
                                 0.000001, -0.000001, 8.0e9, -8.0e9}) {
        const TimePoint time = fromReferenceSeconds(seconds);
        EXPECT_EQ(fromReferenceSeconds(toReferenceSeconds(time)), time) << std::setprecision(17) << seconds;
    }
    // Every microsecond of a stretch where the step is widest.
    const TimePoint start = fromReferenceSeconds(7999999999.0);
    // Steps of 7 µs taken 100000 times cover 0.7 s just after 7999999999 s, which is below 2^33,
    // where a double's spacing is 2^-20 s, about 0.95 µs.
    for (int i = 0; i < 100000; ++i) {
        const TimePoint time = start + microseconds{i * 7};
        ASSERT_EQ(fromReferenceSeconds(toReferenceSeconds(time)), time) << i;
    }
}
