#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "core/Uuid.h"

using vael::Uuid;

TEST(Uuid, TextIsUpperCaseWhateverItWasParsedFrom) {
    auto id = Uuid::parse("00000000-0000-0000-0000-00000000a000");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->text(), "00000000-0000-0000-0000-00000000A000");
    EXPECT_EQ(Uuid::parse(id->text()), id);
}

TEST(Uuid, RejectsMalformedText) {
    for (const char* text : {"", "00000000-0000-0000-0000-00000000A00", "00000000-0000-0000-0000-00000000A0000",
                             "00000000_0000-0000-0000-00000000A000", "0000000-00000-0000-0000-00000000A000",
                             "G0000000-0000-0000-0000-00000000A000", "{0000000-0000-0000-0000-00000000A00}"}) {
        EXPECT_FALSE(Uuid::parse(text)) << text;
    }
}

TEST(Uuid, RandomIsVersionFourAndDistinct) {
    auto a = Uuid::random();
    auto b = Uuid::random();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.text()[14], '4');
}

// Ids made a millisecond or more apart sort by their text in the order they were made; the time in
// them is the clock's, and they carry the version and variant of a time-ordered id.
TEST(Uuid, TimeOrderedSortsByWhenItWasMade) {
    using namespace std::chrono;
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const auto first = Uuid::timeOrdered();
    std::this_thread::sleep_for(milliseconds(2));
    const auto second = Uuid::timeOrdered();
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_LT(first.text(), second.text());
    EXPECT_EQ(first.text()[14], '7');
    EXPECT_NE(std::string("89AB").find(first.text()[19]), std::string::npos);
    std::int64_t stamp = 0;
    for (std::size_t i = 0; i < 6; ++i) stamp = (stamp << 8) | first.bytes[i];
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_NE(Uuid::timeOrdered(), Uuid::timeOrdered());
}
