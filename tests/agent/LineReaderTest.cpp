/*
 * Checks that LineReader hands out lines cut only at line feeds, however the input is split into
 * reads, and that it reports a line over its limit. A local helper drives the reader through its
 * space, commit and next cycle, the way a socket loop would. The file also checks the text
 * cleaners displaySafe, displayLine and graphemeTail against fixed strings.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "app/agent/LineReader.h"
#include "core/text/UnicodeText.h"

using namespace vael;

namespace {

// Feeds `input` in pieces of `step` bytes and collects what the reader hands out.
std::vector<std::string> lines(LineReader& reader, std::string_view input, std::size_t step, bool* overlong = nullptr) {
    // Each pass copies one chunk into the reader's free space and commits it, then drains next()
    // until it asks for more input. Bytes after the last line feed are therefore never returned.
    // On overlong the lines gathered so far are returned and the flag is set, so the caller sees
    // both.
    std::vector<std::string> out;
    while (!input.empty()) {
        auto space = reader.space();
        // The copy is bounded by the chunk size, by the free space the reader offers and by what
        // input remains. A nearly full buffer therefore splits a chunk across several commits.
        auto n = std::min({step, space.size(), input.size()});
        std::memcpy(space.data(), input.data(), n);
        reader.commit(n);
        input.remove_prefix(n);
        std::string_view line;
        for (;;) {
            auto next = reader.next(line);
            if (next == LineReader::Next::overlong) {
                if (overlong) *overlong = true;
                return out;
            }
            if (next == LineReader::Next::needMore) break;
            out.emplace_back(line);
        }
    }
    return out;
}

}  // namespace

TEST(LineReader, CutsAtLineFeedsOnlyWhateverTheReadsLookLike) {
    const std::string input = "one\r\n\ntwo\nthree-without-end";
    // Each step size splits "\r\n" and the line boundaries at different points, yet the result
    // must not change. The carriage return stays in "one\r", since only the line feed cuts a line.
    // The unterminated tail is never handed out.
    for (std::size_t step : {1u, 2u, 5u, 64u}) {
        LineReader reader(100, 8);
        EXPECT_EQ(lines(reader, input, step), (std::vector<std::string>{"one\r", "", "two"})) << step;
    }
}

TEST(LineReader, KeepsLongLinesWholeAcrossBufferGrowthAndCompaction) {
    // Lines of 50 and 70 bytes, fed seven bytes at a time, span many commits and are far longer
    // than the reader's second argument of 8. Each must still come out whole, in order, and under
    // the limit of 100.
    std::string a(50, 'a'), b(70, 'b'), c(3, 'c');
    LineReader reader(100, 8);
    EXPECT_EQ(lines(reader, a + "\n" + b + "\n" + c + "\n" + a + "\n", 7), (std::vector<std::string>{a, b, c, a}));
}

TEST(LineReader, ReportsALineOverTheLimitWithOrWithoutItsLineFeed) {
    bool overlong = false;
    LineReader exact(10, 4);
    // A line of exactly the limit (ten bytes with a limit of 10) is accepted, so the limit is
    // inclusive.
    EXPECT_EQ(lines(exact, std::string(10, 'x') + "\n", 3, &overlong), std::vector<std::string>{std::string(10, 'x')});
    EXPECT_FALSE(overlong);

    LineReader complete(10, 4);
    // The earlier "ok" line is still delivered before the eleven-byte line is reported as
    // overlong.
    EXPECT_EQ(lines(complete, "ok\n" + std::string(11, 'x') + "\n", 64, &overlong), std::vector<std::string>{"ok"});
    EXPECT_TRUE(overlong);

    overlong = false;
    LineReader endless(10, 4);
    // With no line feed at all, the reader must report overlong once the limit is passed rather
    // than buffer the 1000 bytes.
    EXPECT_TRUE(lines(endless, std::string(1000, 'x'), 3, &overlong).empty());
    EXPECT_TRUE(overlong);
}

TEST(DisplaySafe, RemovesControlsSeparatorsAndBidiControlsOnly) {
    // Bidi overrides are stripped. C0 controls, ESC, DEL and NEL go, but the printable "[31m"
    // after ESC stays, so escape sequences are broken up rather than removed whole. Isolates,
    // directional marks and the line and paragraph separators are removed. Accented letters, emoji
    // and Hebrew pass unchanged, and the invalid byte 0xFF becomes U+FFFD.
    EXPECT_EQ(displaySafe("Git\u202eHub\u202c"), "GitHub");
    EXPECT_EQ(displaySafe("a\nb\rc\td\x1b[31m\x7f\u0085"), "abcd[31m");
    EXPECT_EQ(displaySafe("\u2066x\u2069\u200e\u200f\u061c\u2028\u2029"), "x");
    EXPECT_EQ(displaySafe("caf\u00e9 \U0001F511 \u05e9\u05dc\u05d5\u05dd"), "caf\u00e9 \U0001F511 \u05e9\u05dc\u05d5\u05dd");
    EXPECT_EQ(displaySafe("a\xff" "b"), "a\uFFFDb");
}

// Two names that look alike must read alike: invisible format characters go, combining marks
// cannot pile up over the neighbouring rows, and emoji sequences keep their joiners.
TEST(DisplayLine, RemovesFormatCharactersAndCapsStackedMarks) {
    // Zero-width space, word joiner, BOM and soft hyphen vanish. A zero-width joiner survives only
    // between two emoji, as in the family, the skin-toned thumb and the flag. Variation selectors
    // and the keycap mark are kept. Tag characters are dropped, leaving the bare black flag.
    // Combining marks are capped at three per base character: e with six marks keeps three, and
    // the space's single mark stays. The precomposed letter in "việt" is untouched. Newline and
    // U+2028 become spaces, and the Persian non-joiner is removed.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const std::string thumbs = "\U0001F44D\U0001F3FD";                      // with a skin tone
    const std::string rainbowFlag = "\U0001F3F3\uFE0F\u200D\U0001F308";
    const std::string keycap = "1\uFE0F\u20E3";
    const struct {
        std::string stored;
        std::string shown;
    } cases[] = {
        {"Pay\u200Bpal", "Paypal"},
        {"Git\u2060Hub\uFEFF\u00AD", "GitHub"},
        {"a\u200Db", "ab"},                                   // a joiner between letters draws nothing
        {"\U0001F468\u200Dx", "\U0001F468x"},                   // nor one that joins no second emoji
        {"\U0001F468\u200D", "\U0001F468"},
        {family, family},
        {thumbs + "\u200D" + "\U0001F525", thumbs + "\u200D\U0001F525"},
        {rainbowFlag, rainbowFlag},
        {keycap, keycap},
        {"\U0001F3F4\U000E0067\U000E0062\U000E007F", "\U0001F3F4"},  // tags are format characters too
        {"e\u0301\u0302\u0303\u0304\u0305\u0306x", "e\u0301\u0302\u0303x"},
        {"Z\u0336\u0336\u0336\u0336 \u0336", "Z\u0336\u0336\u0336 \u0336"},   // counted per character
        {"vi\u1EC7t", "vi\u1EC7t"},
        {"line\none\u2028two", "line one two"},
        {"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645", "\u0645\u06CC\u062E\u0648\u0627\u0647\u0645"},
    };
    for (const auto& c : cases) EXPECT_EQ(displayLine(c.stored), c.shown) << c.stored;
}

TEST(GraphemeTail, CountsUserPerceivedCharacters) {
    const std::string flag = "\U0001F1E9\U0001F1EA";  // two regional indicators, one flag
    const std::string text = "ab" + flag + "c";
    // graphemeTail counts whole graphemes, so "ab", the two-indicator flag and "c" count as 4. The
    // last two graphemes are the flag and "c". Asking for more than the text holds returns all of
    // it, and empty text counts 0.
    auto t = graphemeTail(text, 2);
    EXPECT_EQ(t.count, 4u);
    EXPECT_EQ(t.tail, flag + "c");
    EXPECT_EQ(graphemeTail("ab", 4).tail, "ab");
    EXPECT_EQ(graphemeTail("", 4).count, 0u);
}
