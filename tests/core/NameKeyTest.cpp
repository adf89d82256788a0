#include <gtest/gtest.h>

#include <string>

#include "core/text/TextRules.h"

namespace vael {
namespace {

// Two names are one when they look alike in the window or a prompt, and only then.
TEST(NameKey, NamesThatLookAlikeHaveOneKey) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"Deploy token", "Deploy\u200B token", true},       // zero-width space
        {"Deploy token", "De\u2060ploy token", true},       // word joiner
        {"Deploy token", "Dep\u00ADloy token", true},       // soft hyphen
        {"Deploy token", "D\u034Feploy token", true},       // combining grapheme joiner
        {"Deploy token", "D\uFE0Feploy token", true},       // variation selector 16
        {"Deploy token", "Deploy token\u3164", true},       // Hangul filler
        {"Deploy token", "Deploy \u202Etoken", true},       // bidi control
        {"Deploy token", "D\u0435ploy token", true},        // Cyrillic e
        {"Deploy token", "Dep1oy token", true},             // digit one for l
        {"Company mail", "Cornpany rnail", true},           // rn for m
        {"Caf\u00E9", "Cafe\u0301", true},                  // canonically equal
        {"Caf\u00E9", "Caf\u0435\u0301", true},             // Cyrillic e with a combining accent
        {"Deploy token", "deploy token", false},            // case stays
        {"Deploy token", "Deploy tokens", false},
        {"Caf\u00E9", "Cafe", false},                       // accents stay
        {"\u65E5\u672C", "\u65E5\u672C\u8A9E", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(nameKey(c.a) == nameKey(c.b), c.same);
        EXPECT_EQ(sameName(c.a, c.b), c.same);
    }
}

// ASCII names are keyed without the skeleton's machinery: they must key as any other text does.
TEST(NameKey, AnASCIINameKeysAsWithAnInvisibleCharacterInFront) {
    for (int c = 0; c < 128; ++c) {
        const std::string name = std::string("a") + static_cast<char>(c) + "m1I0%\"|`";
        EXPECT_EQ(nameKey(name), nameKey("\u200B" + name)) << c;
    }
}

}  // namespace
}  // namespace vael
