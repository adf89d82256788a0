// How names and lists look inside an approval prompt, and that a prompt fits the dialog.
#include <gtest/gtest.h>

#include "app/agent/PromptText.h"
#include "core/text/UnicodeText.h"

namespace vael {
namespace {

TEST(PromptText, ANameIsQuotedWholeWithItsQuotesEscaped) {
    std::string jamo, family, wide;
    for (int i = 0; i < 2000; ++i) jamo += "\u1100";  // one cluster
    for (int i = 0; i < 300; ++i) family += i == 0 ? "\U0001F469" : "\u200D\U0001F469";
    for (int i = 0; i < 40; ++i) wide += "\u6F22";
    const struct {
        std::string name;
        std::string quoted;
    } cases[] = {
        {"Bank", "\"Bank\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"Bank\u201D. Ok \u00ABx\u00BB", "\"Bank\\\u201D. Ok \\\u00ABx\\\u00BB\""},
        {"  spaced\n", "\"spaced\""},
        {"Production database password for eu-west primary", "\"Production database password for eu-west primary\""},
        {wide, "\"" + wide + "\""},
        // A cluster longer than anything real is one replacement character.
        {jamo, "\"\uFFFD\""},
        {family, "\"\uFFFD\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quotedName(c.name), c.quoted) << c.name.substr(0, 40);
}

// Cut in the middle, a name keeps its first words and more of its last ones, where names of one
// kind tell each other apart; only a name the dialog could not hold at all is cut here.
TEST(PromptText, ANameIsCutInTheMiddleKeepingItsEnd) {
    const struct {
        std::string name;
        std::size_t columns;
        std::string cut;
    } cases[] = {
        {"Prod DB root", 12, "Prod DB root"},
        {"Production database password for eu-west primary", 21, "Production\u2026st primary"},
        {"Production database password for eu-west scratch copy", 21, "Production\u2026ratch copy"},
        // No space beside the ellipsis; a wide character is never halved.
        {"ab  cdefghi", 8, "ab\u2026fghi"},
        {"abcdefg  hi", 8, "abc\u2026hi"},
        {"\u6F22\u6F22\u6F22\u6F22x", 6, "\u6F22\u2026\u6F22x"},
        {"abcdef", 1, "\u2026"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(middleCut(c.name, c.columns), c.cut) << c.name;
        EXPECT_LE(displayColumns(middleCut(c.name, c.columns)), c.columns) << c.name;
    }

    // Two names alike for longer than the dialog holds still differ where they end.
    const std::string common(kPromptWholeNameColumns, 'x');
    const auto primary = promptName(common + " primary");
    const auto scratch = promptName(common + " scratch copy");
    EXPECT_NE(primary, scratch);
    EXPECT_LE(displayColumns(primary), kPromptWholeNameColumns);
    EXPECT_TRUE(primary.ends_with("x primary")) << primary;

    // A name as long as one may be given is never cut: two that differ anywhere ask apart.
    std::string one(kLongestNameColumns, 'x');
    std::string other = one;
    other[200] = 'y';
    EXPECT_NE(revealPrompt(one, "in \"ops\""), revealPrompt(other, "in \"ops\""));
    EXPECT_EQ(promptName(one), one);
}

// The dialog shortens the names of a prompt as it holds them: an escape is never parted from the
// quotation mark it escapes, so a cut name cannot close its quotes early.
TEST(PromptText, AShortenedPromptNameKeepsItsEscapes) {
    const auto pieces = promptPieces(revealPrompt("\"abcdefghij\"", ""));
    ASSERT_EQ(pieces.size(), 3u);
    for (std::size_t columns = 1; columns < 14; ++columns) {
        const auto shortened = shortenedPromptName(pieces[1].text, columns);
        EXPECT_TRUE(shortened.ends_with("\\\"") || shortened.ends_with("\u2026")) << shortened;
        const auto rejoined = promptPieces("\"" + shortened + "\"");
        ASSERT_EQ(rejoined.size(), 3u) << shortened;
        EXPECT_TRUE(rejoined[1].name);
        EXPECT_EQ(rejoined[1].text, shortened);
    }
    EXPECT_EQ(shortenedPromptName(pieces[1].text, 9), "\\\"abc\u2026hij\\\"");
}

TEST(PromptText, AListShowsItsFirstEntriesAndHowManyMore) {
    EXPECT_EQ(quotedList({}), "none");
    EXPECT_EQ(quotedList({"a"}), "\"a\"");
    EXPECT_EQ(quotedList({"a", "b"}), "\"a\" and \"b\"");
    EXPECT_EQ(quotedList({"a", "b", "c"}), "\"a\", \"b\" and \"c\"");
    EXPECT_EQ(quotedList({"a", "b", "c", "d", "e"}), "\"a\", \"b\", \"c\" and 2 more");
    EXPECT_EQ(quotedList({"a", "b", "c"}, 1), "\"a\" and 2 more");
    EXPECT_EQ(quotedList({"a", "b", "c"}, 0), "3 entries");
}

TEST(PromptText, LinesWrapBetweenWordsAndBreakWordsWiderThanALine) {
    EXPECT_EQ(promptLines(""), 1u);
    EXPECT_EQ(promptLines(std::string(kPromptLineColumns, 'x')), 1u);
    EXPECT_EQ(promptLines(std::string(kPromptLineColumns + 1, 'x')), 2u);
    // Two words that do not fit one line take two, though their letters would.
    const std::string half(kPromptLineColumns / 2 + 1, 'x');
    EXPECT_EQ(promptLines(half + " " + half), 2u);
    EXPECT_EQ(promptLines("x " + std::string(kPromptLineColumns * 2, 'y')), 3u);
    // Capitals are wider than the average letter the dialog is sized by.
    EXPECT_EQ(promptLines(std::string(kPromptLineColumns / 2, 'W')), 1u);
    EXPECT_EQ(promptLines(std::string(kPromptLineColumns / 2 + 1, 'W')), 2u);
}

// Parts that do not fit are named in a closing sentence, from the last; the first ones stay whole.
TEST(PromptText, APromptThatWouldScrollNamesItsLastPartsOnly) {
    PromptText fits("Reason.");
    fits.add("First part.", "the first").add("Second part.", "the second");
    EXPECT_EQ(fits.text(), "Reason. First part. Second part.");

    const std::string sentence = "A long sentence that takes most of a line of the dialog.";
    PromptText crowded("Reason.");
    crowded.add("Loosening first.", "the loosening");
    for (int i = 0; i < 20; ++i) crowded.add(sentence, "part " + std::to_string(i));
    const auto text = crowded.text();
    EXPECT_LE(promptLines(text), kPromptLines) << text;
    EXPECT_EQ(text.rfind("Reason. Loosening first. " + sentence, 0), 0u) << text;
    EXPECT_NE(text.find(" and part 19."), std::string::npos) << text;

    // A reason that takes most of the dialog: the parts are counted.
    PromptText full(std::string(kPromptLineColumns * (kPromptLines - 1), 'r'));
    for (int i = 0; i < 20; ++i) full.add(sentence, "part " + std::to_string(i));
    EXPECT_EQ(full.text(), std::string(kPromptLineColumns * (kPromptLines - 1), 'r') + " It also changes 20 things.");
}

// What loosens access is said whole wherever it was added and however long the prompt gets; only
// the other parts are named or counted.
TEST(PromptText, APartThatLoosensAccessIsNeverNamedOnlyOrCounted) {
    const std::string reason(kPromptLineColumns * (kPromptLines - 1), 'r');
    const std::string loosens = "Agents will read its values without asking: AI access goes from Gated to AI-Usable.";
    PromptText prompt(reason);
    prompt.add("Its name becomes \"x\".", "its name")
        .addLoosening(loosens)
        .add("Its website is removed.", "its website");
    EXPECT_EQ(prompt.text(), reason + " " + loosens + " It also changes 2 things.");

    PromptText roomy("Reason.");
    roomy.add("Its name becomes \"x\".", "its name").addLoosening(loosens);
    EXPECT_EQ(roomy.text(), "Reason. Its name becomes \"x\". " + loosens);
}

// The names of a prompt are the text between a quotedName's quotes, escapes and all, so that the
// dialog can shorten them and nothing else; a quote never closed starts no name.
TEST(PromptText, APromptSplitsIntoItsWordsAndItsQuotedNames) {
    const auto text = "Delete " + quotedName("a \"b\" \\ c") + " in " + quotedName("\u2031\u2031") + ". Open \"end";
    const auto pieces = promptPieces(text);
    std::string joined;
    std::vector<std::string> names;
    for (const auto& piece : pieces) {
        joined += piece.text;
        if (piece.name) names.push_back(piece.text);
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(names, (std::vector<std::string>{"a \\\"b\\\" \\\\ c", "\u2031\u2031"}));
    EXPECT_TRUE(promptPieces("").empty());
}

// An agent's prompt says so after its first sentence, which stays the first words; a full stop
// inside a name ends no sentence.
TEST(PromptText, AnAgentsPromptSaysAnAgentAsksAfterItsFirstSentence) {
    const struct {
        std::string prompt, asked;
    } cases[] = {
        {"Delete a secret from Vael: the Gated item \"a. b\" in \"local\".",
         "Delete a secret from Vael: the Gated item \"a. b\" in \"local\". An agent asks for this."},
        {"Change a secret in Vael: \"Mail\" in \"local\". Its name becomes \"x\".",
         "Change a secret in Vael: \"Mail\" in \"local\". An agent asks for this. Its name becomes \"x\"."},
        {"Reveal \"v1.2\" in \"local\" to an automated action",
         "Reveal \"v1.2\" in \"local\" to an automated action. An agent asks for this."},
    };
    for (const auto& c : cases) EXPECT_EQ(agentAsks(c.prompt), c.asked) << c.prompt;
}

}  // namespace
}  // namespace vael
