#include <gtest/gtest.h>

#include "app/agent/VaultRef.h"

using namespace vael;
using Attribute = VaultRef::Attribute;
using Case = VaultRef::ParseError::Case;

struct ParsesCase {
    const char* text;
    VaultRef expected;
};

TEST(VaultRefParse, Accepts) {
    const std::vector<ParsesCase> cases = {
        {"vael://local/GitHub/password", {"local", "GitHub", "password", Attribute::value}},
        {"vael://local/My Token/token", {"local", "My Token", "token", Attribute::value}},
        {"vael://my%20group/a%2Bb/api%20key", {"my group", "a+b", "api key", Attribute::value}},
        {"vael://local//a//b/", {"local", "a", "b", Attribute::value}},
        {"vael://local/a/b?attribute=otp", {"local", "a", "b", Attribute::otp}},
        {"vael://local/a/b?attribute=type", {"local", "a", "b", Attribute::type}},
        {"vael://local/a/b?attribute=value", {"local", "a", "b", Attribute::value}},
        {"vael://local/a/b?attribute", {"local", "a", "b", Attribute::value}},
        {"vael://local/a/b?x=1&attribute=type&attribute=otp", {"local", "a", "b", Attribute::type}},
        {"vael://local/a/b?Attribute=otp", {"local", "a", "b", Attribute::value}},
        {"vael://local/a/b?attribute=%6Ftp", {"local", "a", "b", Attribute::otp}},
        {"vael://user:secret@local:8080/a/b#frag", {"local", "a", "b", Attribute::value}},
        {"vael://local/a+b/c", {"local", "a+b", "c", Attribute::value}},
        {"vael://k\u00fcche/\u00e9t\u00e9/\U0001F511", {"k\u00fcche", "\u00e9t\u00e9", "\U0001F511", Attribute::value}},
        {"vael://local/50%2525/x", {"local", "50%25", "x", Attribute::value}},
        // An escaped slash stays inside its name: it never splits the path.
        {"vael://local/a%2Fb/c", {"local", "a/b", "c", Attribute::value}},
        {"vael://ops/%2Fdb/password", {"ops", "/db", "password", Attribute::value}},
        {"vael://ops/db%2F/pass%2fword", {"ops", "db/", "pass/word", Attribute::value}},
        {"vael://a%2Fb/c/d", {"a/b", "c", "d", Attribute::value}},
    };
    for (const auto& c : cases) {
        try {
            EXPECT_EQ(VaultRef::parse(c.text), c.expected) << c.text;
        } catch (const VaultRef::ParseError& e) {
            ADD_FAILURE() << c.text << " failed: " << e.what();
        }
    }
}

struct FailsCase {
    const char* text;
    Case expected;
};

TEST(VaultRefParse, Rejects) {
    const std::vector<FailsCase> cases = {
        {"VAEL://local/a/b", Case::badScheme},
        {"https://local/a/b", Case::badScheme},
        {"//local/a/b", Case::badScheme},
        {"local/a/b", Case::badScheme},
        {"", Case::badScheme},
        {"vael://lo[cal/a/b", Case::badScheme},
        {"vael://local/50%/x", Case::badScheme},
        {"vael://local/a/b#x#y", Case::badScheme},
        {"vael://local:port/a/b", Case::badScheme},
        {"vael:local/a/b", Case::badPath},
        {"vael:///a/b", Case::badPath},
        {"vael://local/a", Case::badPath},
        {"vael://local/a/b/c", Case::badPath},
        {"vael://local/a%2Fb", Case::badPath},
        {"vael://local/a/%FF", Case::badPath},
        {"vael://local", Case::badPath},
        {"vael://local/%FF/b", Case::badPath},
        {"vael://local/a/b?attribute=OTP", Case::badAttribute},
        {"vael://local/a/b?attribute=", Case::badAttribute},
        {"vael://local/a/b?attribute=secret&attribute=otp", Case::badAttribute},
    };
    for (const auto& c : cases) {
        try {
            auto ref = VaultRef::parse(c.text);
            ADD_FAILURE() << c.text << " parsed as " << ref.collection << " / " << ref.item << " / " << ref.field;
        } catch (const VaultRef::ParseError& e) {
            EXPECT_EQ(e.code(), c.expected) << c.text;
        }
    }
}

TEST(VaultRefText, EncodesEachNameWithThePathSetWithoutTheSlash) {
    EXPECT_EQ(VaultRef::make("local", "GitHub", "password"), "vael://local/GitHub/password");
    EXPECT_EQ(VaultRef::make("my group", "a/b", "50% off;x"), "vael://my%20group/a%2Fb/50%25%20off%3Bx");
    EXPECT_EQ(VaultRef::make("g", "!$&'()*+,-.:=@_~", "\u00e9"), "vael://g/!$&'()*+,-.:=@_~/%C3%A9");
    EXPECT_EQ((VaultRef{"g", "i", "f", Attribute::otp}).text(), "vael://g/i/f?attribute=otp");
    EXPECT_EQ((VaultRef{"g", "i", "f", Attribute::value}).text(), "vael://g/i/f");
}

TEST(VaultRefText, GroupNamesWithColonOrAtRoundTrip) {
    // In the authority a raw ':' would start a port and '@' would end user information.
    for (const char* group : {"team:ops", "me@work", "a:1@b"}) {
        VaultRef ref{group, "item", "field", Attribute::value};
        EXPECT_EQ(VaultRef::parse(ref.text()), ref) << ref.text();
    }
    EXPECT_EQ(VaultRef::make("a:b", "i", "f"), "vael://a%3Ab/i/f");
}

TEST(VaultRefText, NamesRoundTrip) {
    for (const char* name : {"plain", "with space", "50%", "semi;colon", "q?uestion", "h#sh", "[x]", "caf\u00e9 \U0001F511",
                             "ci/deploy", "/db", "db/", "a//b", "%2F"}) {
        VaultRef ref{name, name, name, Attribute::type};
        EXPECT_EQ(VaultRef::parse(ref.text()), ref) << ref.text();
    }
}
