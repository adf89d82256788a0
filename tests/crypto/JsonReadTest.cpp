/*
 * Holds the secret JSON reader to nlohmann's parser: for each listed text both must accept or both
 * must refuse, and an accepted text must give an equal document. The reader differs on a few
 * inputs: it refuses a raw NUL byte that the library treats as the end, and it reads deep nesting
 * without recursion. It also stops as soon as an event handler returns false.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/JsonRead.h"

using namespace vael::cryptodetail;

namespace {

// nlohmann's own parser, which the reader stands in for: the same texts read, into the same document.
std::optional<SecretOrderedJson> libraryParse(std::string_view text) {
    // The nullptr callback and false for exceptions make a bad text come back as a discarded value
    // rather than throw.
    auto json = SecretOrderedJson::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return json;
}

using namespace std::string_literals;

}  // namespace

TEST(JsonRead, ReadsWhatTheLibraryReadsIntoTheSameDocument) {
    const std::string texts[] = {
        "{}", "[]", " { } ", "\t[ ]\r\n", R"("x")", "0", "-0", "1.5e3", "1E+2", "-2.5e-3", "1e-400", "true", "false",
        " null ", "\xEF\xBB\xBF{}", R"([[[]],[{}],{"a":[1,{"b":null}]}])", R"({"a":1,"b":2,"a":"three"})",
        R"({"a":{"x":1},"a":[2]})", R"("\"\\\/\b\f\n\r\t\u00e9\u20AC\ud83d\ude00\u0000")", "\"é€😀\x7F\"",
        "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
        std::string(300, '9'), R"({"name":"n","fields":[{"label":"l","kind":"password","value":"v","concealed":true}]})",
        // Quotes after runs of backslashes: escaped after an odd run, closing after an even one.
        R"("\\")", R"("a\\\"b")", R"(["\\",1])", R"({"a\"":"b\\","\\\\":"\\\""})", R"(["\\\"",""])",
        // Not JSON.
        "", " ", "{", "}", R"({"a"})", R"({"a":})", R"({"a":1,})", "[1,]", "[1 2]", R"({"a" 1})", R"({1:2})", "01",
        "-", "1.", ".5", "+1", "1e", "1e+", "-a", "tru", "nul", "True", R"("abc)", R"("\x")", R"("\u12")",
        R"("\u12G4")", R"("\ud800")", R"("\ud800\u0041")", R"("\ud800x")", R"("\udc00")", "\"\x01\"", "\"\t\"",
        "\"\xC0\x80\"", "\"\xC2\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE0\x80\x80\"", "\"\x80\"",
        "\"\xE2\x82\"", "\"\xF5\x80\x80\x80\"", "{} {}", "{}x", "[]]", "\xEF\xBB", "\xEF\xBB\xBF", "1e400", "-1e400",
        "[1e400]", std::string(400, '9'), R"("a" "b")", "/* */{}", R"("\)", "\"\\", "[", "[\"",
        R"("\\\")", R"(["\\\"])", R"("a\\\\\")",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const auto expected = libraryParse(text);
        const auto read = parseSecretJson(text);
        // ASSERT ends the test at the first disagreement, so *read and *expected are compared only
        // when both exist.
        ASSERT_EQ(read.has_value(), expected.has_value());
        if (read) {
            EXPECT_EQ(*read, *expected);
        }
    }
}

TEST(JsonRead, TakesANulByteForWhatItIsNotForTheEnd) {
    // The library stops at the NUL and reads these; the reader refuses them.
    EXPECT_FALSE(parseSecretJson("{}\0{"s));
    EXPECT_FALSE(parseSecretJson("\0"s));
    EXPECT_FALSE(parseSecretJson("\"a\0\""s));
    EXPECT_EQ(parseSecretJson(R"("a\u0000b")"), SecretOrderedJson("a\0b"s));
}

TEST(JsonRead, ReadsNestingOfAnyDepthWithoutTheStack) {
    constexpr std::size_t kDepth = 200000;
    // 200000 opening brackets closed by as many must be read, and one closer short must fail.
    EXPECT_TRUE(parseSecretJson(std::string(kDepth, '[') + std::string(kDepth, ']')));
    EXPECT_FALSE(parseSecretJson(std::string(kDepth, '[') + std::string(kDepth - 1, ']')));
}

TEST(JsonRead, AHandlerThatSaysNoEndsTheReading) {
    struct RefusesTexts final : JsonEvents {
        int events = 0;
        bool null() override { return ++events, true; }
        bool boolean(bool) override { return ++events, true; }
        bool integer(std::int64_t) override { return ++events, true; }
        bool unsignedInteger(std::uint64_t) override { return ++events, true; }
        bool floating(double) override { return ++events, true; }
        bool string(SecretString&) override { return false; }
        bool key(SecretString&) override { return ++events, true; }
        bool startObject() override { return ++events, true; }
        bool endObject() override { return ++events, true; }
        bool startArray() override { return ++events, true; }
        bool endArray() override { return ++events, true; }
    } handler;
    // Before "stop" the handler sees the opening bracket, 1, the object's start, key a, null and
    // the object's end, which makes six events. Returning false on "stop" makes readJson return
    // false, and nothing after it is seen.
    EXPECT_FALSE(readJson(R"([1,{"a":null},"stop",true])", handler));
    EXPECT_EQ(handler.events, 6);
}
