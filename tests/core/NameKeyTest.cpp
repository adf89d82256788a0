#include <gtest/gtest.h>

#include <string>
#include <utility>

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
        {"Deploy token", "Deploy\u200B token", true},  // zero-width space
        {"Deploy token", "De\u2060ploy token", true},  // word joiner
        {"Deploy token", "Dep\u00ADloy token", true},  // soft hyphen
        {"Deploy token", "D\u034Feploy token", true},  // combining grapheme joiner
        {"Deploy token", "D\uFE0Feploy token", true},  // variation selector 16
        {"Deploy token", "Deploy token\u3164", true},  // Hangul filler
        {"Deploy token", "Deploy \u202Etoken", true},  // bidi control
        {"Deploy token", "D\u0435ploy token", true},   // Cyrillic e
        {"Deploy token", "Dep1oy token", true},        // digit one for l
        {"Company mail", "Cornpany rnail", true},      // rn for m
        {"Caf\u00E9", "Cafe\u0301", true},             // canonically equal
        {"Caf\u00E9", "Caf\u0435\u0301", true},        // Cyrillic e with a combining accent
        {"Deploy token", "deploy token", false},       // case stays
        {"Deploy token", "Deploy tokens", false},
        {"Caf\u00E9", "Cafe", false},  // accents stay
        {"\u65E5\u672C", "\u65E5\u672C\u8A9E", false},
        // Letters the confusable skeleton alone keeps apart.
        {"Queue token", "\u051Aueue token", true},    // Cyrillic Qa
        {"Deploy token", "Dep\u04CFoy token", true},  // Cyrillic palochka
        {"\u0461", "\u03C9", true},                   // Cyrillic and Greek omega
        {"\u0427", "\uA78D", true},                   // Che, turned H
        {"\u0196", "\uA646", true},                   // Latin and Cyrillic iota
        {"\u0190", "\uA72A", true},                   // open E, tresillo
        {"\u0644\u0627", "\uFEFB", true},             // lam alef, its presentation form
        {"\u0628\u0628", "\uFE91\uFE90", true},       // beh, its initial and final forms
        {"\u0644\u0627", "\u0644\u0628", false},
        // Blanks read as the space they look like, a run of them as one, and none at the ends.
        {"Deploy token", "Deploy token\u2800", true},  // braille pattern blank
        {"Deploy token", "\u2800Deploy token", true},
        {"Deploy token", "Deploy\u2800token", true},
        {"Deploy token", "Deploy  token", true},
        {"Deploy token", "Deploy\u3164token", true},  // Hangul filler
        {"Deploy token", "Deploy\u115F\u1160token", true},
        {"Deploy token", "Deploy\uFFA0token", true},
        {"Deploy token", "Deploy\u3000token", true},  // ideographic space
        {"Deploy token", "Deploy\u00A0\u202F\u205F\u2009token", true},
        {"Deploy token", "Deploy \u200B token", true},
        {"Deploy token", "Deploytoken", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(nameKey(c.a) == nameKey(c.b), c.same);
        EXPECT_EQ(sameName(c.a, c.b), c.same);
    }
}

// A name is spelled as written, invisible characters aside: look-alikes are spelled apart.
TEST(NameKey, ANameIsSpelledAsWrittenInvisibleCharactersAside) {
    EXPECT_TRUE(spelledAlike("Deploy token", "Deploy\u200B token"));
    EXPECT_TRUE(spelledAlike("Caf\u00E9", "Cafe\u0301"));
    EXPECT_EQ(spelling("De\u2060ploy"), "Deploy");
    // Blanks read as one space between words and as nothing at the ends, whatever kind they are.
    for (const char* blank : {"ops\u2800", " ops", "ops ", "ops\t", "ops\u3000", "\u3164ops"})
        EXPECT_TRUE(spelledAlike("ops", blank)) << blank;
    EXPECT_TRUE(spelledAlike("a b", "a  b"));
    EXPECT_TRUE(spelledAlike("a b", "a\u00A0b"));
    EXPECT_FALSE(spelledAlike("ab", "a b"));
    for (const auto& [a, b] :
         {std::pair{"Modern", "Modem"}, {"db1", "dbl"}, {"Home", "Horne"}, {"Deploy token", "D\u0435ploy token"}}) {
        EXPECT_TRUE(sameName(a, b)) << a << " / " << b;
        EXPECT_FALSE(spelledAlike(a, b)) << a << " / " << b;
    }
}

// A name with a control character or a line break, or a word that mixes scripts as look-alikes do,
// is refused with a sentence; words each in its own script are fine.
TEST(NameKey, NamesThatHideWhatTheyAreAreFaulty) {
    struct Case {
        const char* name;
        const char* fault;  // a part of the sentence, or nothing
    };
    const Case cases[] = {
        {"Deploy token\u0001", "control character"},
        {"Deploy\ntoken", "line break"},
        {"Deploy\ttoken", "control character"},
        {"Deploy\x7Ftoken", "control character"},
        {"Deploy\u0085token", "control character"},
        {"Deploy\u2028token", "line break"},
        {"\u051Aueue token", "\u201C\u051Aueue\u201D mixes letters"},
        {"Dep\u04CFoy token", "\u201CDep\u04CFoy\u201D mixes letters"},
        {"API \u043A\u043B\u044E\u0447", nullptr},
        {"ops-\u0430\u0440\u0445\u0438\u0432", nullptr},
        {"\u65E5\u672C\u8A9E\u30C8\u30FC\u30AF\u30F3 v2", nullptr},
        {"Caf\u00E9 d\u00E9j\u00E0", nullptr},
        {"db1", nullptr},
        // What the window and prompts leave out, where a look-alike could hide.
        {"Deploy\u200B token", "invisible characters"},
        {"Personal\u00AD", "invisible characters"},
        {"ops\uFE0F", "invisible characters"},
        {"a\u200Db", "invisible characters"},
        {"Deploy \u202Etoken", "invisible characters"},
        {"\u2764\uFE0F ops", nullptr},                     // emoji presentation
        {"\U0001F469\u200D\U0001F4BB dev", nullptr},      // one emoji of two, joined
        {"Deploy\u3164token", nullptr},                    // a blank: keyed as a space
        {"Cafe\u0301\u0302\u0303", nullptr},
        {"Cafe\u0301\u0302\u0303\u0304", "three marks"},  // the fourth is not drawn
        {"\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466\u200D\U0001F469\u200D\U0001F469\u200D\U0001F466", "joined from more than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fault = nameFault(c.name);
        if (!c.fault) {
            EXPECT_FALSE(fault) << *fault;
        } else {
            ASSERT_TRUE(fault);
            EXPECT_NE(fault->find(c.fault), std::string::npos) << *fault;
        }
    }
}

// A name given is trimmed of blanks as of spaces.
TEST(NameKey, BlanksAtTheEndsAreTrimmedAsSpacesAre) {
    EXPECT_EQ(trimmedName("\u2800\u3164 ops\u3000\uFFA0\u115F\u1160"), "ops");
    EXPECT_EQ(trimmedName("Deploy\u2800token\u2800"), "Deploy\u2800token");
}

// Every name a prompt shows whole, and no longer: longer ones would read alike once cut.
TEST(NameKey, ANameWiderThanAPromptShowsIsFaulty) {
    EXPECT_FALSE(nameFault(std::string(kLongestNameColumns, 'a')));
    const auto fault = nameFault(std::string(kLongestNameColumns + 1, 'a'));
    ASSERT_TRUE(fault);
    EXPECT_NE(fault->find("at most 352 columns"), std::string::npos) << *fault;
    EXPECT_TRUE(nameFault(std::string(kLongestNameColumns / 2 + 1, 'x') + "\u6F22" +
                          std::string(kLongestNameColumns / 2 - 2, 'x')));  // a wide letter takes two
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
