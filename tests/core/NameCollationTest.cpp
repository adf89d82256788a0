#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/NameCollation.h"

namespace vael {
namespace {

int sign(int value) { return (value > 0) - (value < 0); }

// Every pair ordered alike by compare() and by the keys' bytes, and the orders a reader expects.
TEST(NameCollation, KeysOrderAsComparisons) {
    const std::vector<std::string> names = {
        "", "a", "A", "ab", "Ab", "b", "B", "caf\u00E9", "Cafe\u0301", "cafe", "CAFE", "caff", "\u00E9t\u00E9", "ete",
        "Zebra", "zebra", "10", "9", "item 2", "item 10", "\u0416\u0443\u043A", "\u65E5\u672C", "\xF0\x9F\x94\x91 key",
        "a\tb", "\xFF\xFE", std::string("nul\0in", 6), "x", "y",
        // longer than the buffers a conversion and a key start with
        std::string(300, 'a') + "b", std::string(300, 'a') + "B", std::string(300, 'a'),
        "\u00E9" + std::string(200, 'e')};
    for (const char* tag : {"en-US", "de-DE", "sv-SE", "xx-unknown", ""}) {
        const NameCollation collation(tag);
        for (const auto& a : names) {
            for (const auto& b : names) {
                EXPECT_EQ(sign(collation.compare(a, b)), sign(collation.sortKey(a).compare(collation.sortKey(b))))
                    << tag << ": \"" << a << "\" against \"" << b << "\"";
            }
            EXPECT_EQ(collation.sortKey(a).find('\0'), std::string::npos) << tag << ": \"" << a << "\"";
        }
    }
    const NameCollation english("en-US");
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"apple", "Banana", -1},         // alphabetical, whatever the case
        {"Apple", "apple", 0},           // case ignored
        {"cafe", "caf\u00E9", -1},       // accents count
        {"caf\u00E9", "Cafe\u0301", 0},  // canonically equal spellings are one name
        {"\u00E9t\u00E9", "f", -1},      // an accented letter sorts with its letter
        {"item 10", "item 9", -1},       // digits one by one
    };
    for (const auto& c : cases) EXPECT_EQ(sign(english.compare(c.a, c.b)), c.order) << c.a << " against " << c.b;
    // The locale's own letters: in Swedish, å follows z.
    EXPECT_LT(english.compare("\u00E5", "z"), 0);
    EXPECT_GT(NameCollation("sv-SE").compare("\u00E5", "z"), 0);
}

// A copy keeps the order and is an object of its own: threads each use their own.
TEST(NameCollation, CopiesOrderAlike) {
    const NameCollation swedish("sv-SE");
    NameCollation copy = swedish;
    EXPECT_GT(copy.compare("\u00E5", "z"), 0);
    copy = NameCollation("en-US");
    EXPECT_LT(copy.compare("\u00E5", "z"), 0);
    EXPECT_EQ(copy.sortKey("Apple"), copy.sortKey("apple"));
}

}  // namespace
}  // namespace vael
