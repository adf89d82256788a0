/*
 * Tests the JSON form of an item payload: encoding writes compact members in a fixed order, and
 * decoding must give back an equal payload. Decoding refuses any wrong shape with MalformedInput,
 * but takes repeated keys, escapes and unknown members as a parsed document would. Encoding
 * refuses text that is not UTF-8 with InvalidArgument. Field kinds pair one-to-one with wire
 * texts, and wipeText is checked to zero the whole buffer of a moved-from string.
 */
#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "crypto/ItemPayload.h"

using namespace vael;
using namespace vael::testing;
using Kind = ItemField::Kind;

namespace vael {
// Failures show the payload's JSON form.
void PrintTo(const ItemPayload& payload, std::ostream* out) { *out << encodeItemPayload(payload).view(); }
}  // namespace vael

namespace {

ItemPayload fullPayload() {
    ItemPayload p;
    p.name = "GitHub";
    p.fields.push_back(ItemField{"username", Kind::username, "octo", false});
    p.fields.push_back(ItemField{"password", Kind::password, "hunter2 \"quoted\" é", true});
    p.fields.push_back(ItemField{"otp", Kind::otp, "otpauth://totp/GitHub:octo?secret=JBFHX9CSUMMI2IFV", true});
    p.url = "https://github.com/login";
    p.notes = "line one\nline two";
    p.tags = {"work", "dev"};
    // allowedHosts holds a value and allowedCommands an empty list, so the round trip must keep a
    // present but empty list apart from an absent one.
    p.allowedHosts = std::vector<std::string>{"api.github.com"};
    p.allowedCommands = std::vector<std::string>{};
    // strictMatch is set to false rather than left absent, so a false value must also survive
    // encoding as present.
    p.strictMatch = false;
    return p;
}

}  // namespace

TEST(ItemPayloadJson, RoundTripsEveryMember) {
    const ItemPayload payload = fullPayload();
    EXPECT_EQ(decodeItemPayload(encodeItemPayload(payload)), payload);
}

TEST(ItemPayloadJson, WritesCompactMembersInOrderAndLeavesAbsentOptionalsOut) {
    ItemPayload p;
    p.name = "n";
    p.fields.push_back(ItemField{"api key", Kind::token, "v", true});
    // The absent url, notes, allowedHosts, allowedCommands and strictMatch are left out entirely,
    // while tags is still written as [] even though it is empty.
    EXPECT_EQ(encodeItemPayload(p).view(),
              R"({"name":"n","fields":[{"label":"api key","kind":"token","value":"v","concealed":true}],"tags":[]})");
    const std::string full(encodeItemPayload(fullPayload()).view());
    // Each pair checks that one member comes before the next in the full payload's text.
    EXPECT_LT(full.find("\"url\""), full.find("\"notes\""));
    EXPECT_LT(full.find("\"tags\""), full.find("\"allowedHosts\""));
    EXPECT_LT(full.find("\"allowedCommands\""), full.find("\"strictMatch\""));
}

TEST(ItemPayloadJson, ReadsNullAsAbsentAndIgnoresUnknownMembers) {
    // Each null must read as an absent optional, the missing tags as an empty list, and the
    // unknown extra object must be skipped.
    const ItemPayload p = decodeItemPayload(SecureBytes(
        R"({"name":"n","fields":[],"url":null,"notes":null,"allowedHosts":null,"strictMatch":null,"extra":{"a":1}})"));
    EXPECT_EQ(p.name, "n");
    EXPECT_FALSE(p.url);
    EXPECT_FALSE(p.notes);
    EXPECT_TRUE(p.tags.empty());
    EXPECT_FALSE(p.allowedHosts);
    EXPECT_FALSE(p.strictMatch);
}

TEST(ItemPayloadJson, RefusesWhatIsNotAPayload) {
    // Among these, a kind written as Password fails because kinds are case-sensitive, a field
    // without concealed fails, and text after the closing brace fails.
    const char* cases[] = {
        "",
        "not json",
        R"([])",
        R"({"fields":[]})",
        R"({"name":"n"})",
        R"({"name":1,"fields":[]})",
        R"({"name":"n","fields":{}})",
        R"({"name":"n","fields":[{"label":"l","kind":"Password","value":"v","concealed":true}]})",
        R"({"name":"n","fields":[{"label":"l","kind":1,"value":"v","concealed":true}]})",
        R"({"name":"n","fields":[{"label":"l","kind":"password","value":"v"}]})",
        R"({"name":"n","fields":[{"label":"l","kind":"password","value":"v","concealed":"yes"}]})",
        R"({"name":"n","fields":[],"tags":"work"})",
        R"({"name":"n","fields":[],"tags":[1]})",
        R"({"name":"n","fields":[],"strictMatch":1})",
        R"({"name":"n","fields":[]} trailing)",
        // A wrong shape at each place.
        "null",
        R"("name")",
        R"({"name":["n"],"fields":[]})",
        R"({"name":"n","fields":"x"})",
        R"({"name":"n","fields":[null]})",
        R"({"name":"n","fields":[[]]})",
        R"({"name":"n","fields":[{"label":null,"kind":"text","value":"v","concealed":true}]})",
        R"({"name":"n","fields":[{"label":{},"kind":"text","value":"v","concealed":true}]})",
        R"({"name":"n","fields":[{"label":"l","kind":"text","value":5,"concealed":true}]})",
        R"({"name":"n","fields":[{"label":"l","kind":"text","value":"v","concealed":null}]})",
        R"({"name":"n","fields":[{"label":"l","kind":"text","value":"v","concealed":true},{}]})",
        R"({"name":"n","fields":[],"url":1})",
        R"({"name":"n","fields":[],"url":{}})",
        R"({"name":"n","fields":[],"notes":true})",
        R"({"name":"n","fields":[],"tags":[null]})",
        R"({"name":"n","fields":[],"tags":[[]]})",
        R"({"name":"n","fields":[],"allowedHosts":"h"})",
        R"({"name":"n","fields":[],"allowedCommands":[1]})",
        R"({"name":"n","fields":[],"strictMatch":"true"})",
        // A repeated key takes its last value, a wrong one too.
        R"({"name":"n","fields":[],"name":null})",
        R"({"name":"n","fields":[],"fields":[1]})",
        R"({"name":"n","fields":[],"tags":[],"tags":{}})",
        R"({"name":"n","fields":[{"label":"l","kind":"text","value":"v","concealed":true,"kind":"Text"}]})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // errorCode runs the call and returns the code it threw; if nothing is thrown it records a
        // failure, so a text that decodes counts as a miss.
        EXPECT_EQ(errorCode([&] { decodeItemPayload(SecureBytes(text)); }), VaelCryptoError::Code::MalformedInput);
    }
}

TEST(ItemPayloadJson, ReadsRepeatedKeysEscapesAndUnknownNestedMembersAsAParsedDocumentWould) {
    const auto field = [](std::string label, Kind kind, std::string value, bool concealed) {
        return ItemField{std::move(label), kind, std::move(value), concealed};
    };
    const auto payload = [](std::string name, std::vector<ItemField> fields) {
        ItemPayload p;
        p.name = std::move(name);
        p.fields = std::move(fields);
        return p;
    };
    ItemPayload lastValues = payload("b", {field("l2", Kind::token, "v2", true)});
    lastValues.tags = {"c", "d"};
    lastValues.strictMatch = true;
    ItemPayload emptyLists = payload("n", {});
    emptyLists.allowedHosts = std::vector<std::string>{};
    emptyLists.allowedCommands = std::vector<std::string>{};
    // The field value is built with an explicit length of 5, so its NUL byte stays in the string
    // instead of ending it.
    ItemPayload escaped = payload("caf\u00e9 \U0001F511 \"q\" \\ /", {field("", Kind::text, std::string("a\0b\n\t", 5), false)});
    escaped.notes = "\u00e9\u00e9";

    // In the first case the wrong values name:1 and fields:[1] are later overwritten, so only the
    // last value of each key is checked. The third case has unknown members with nested lists and
    // objects, an empty key and a repeated zz, and all of them are skipped.
    const std::pair<std::string, ItemPayload> cases[] = {
        {R"({"name":"a","fields":[{"label":"l","kind":"text","value":"v","concealed":false}],"tags":["x"],)"
         R"("strictMatch":false,"name":1,"name":"b","fields":[1],"tags":["c","d"],"strictMatch":true,)"
         R"("fields":[{"label":"l2","kind":"token","value":"v2","concealed":true}]})",
         lastValues},
        {R"({"name":"b","fields":[{"label":1,"label":"l2","kind":"Token","kind":"token","value":null,"value":"v2",)"
         R"("concealed":"yes","concealed":true}],"url":"u","url":null,"notes":{},"notes":null,"tags":["c","d"],)"
         R"("strictMatch":true})",
         lastValues},
        {R"({"x":{"name":[1,{"fields":null}],"tags":"t"},"label":"l","name":"n","":[[[]]],"fields":[],)"
         R"("allowedHosts":[],"allowedCommands":[],"zz":-1.5e300,"zz":true})",
         emptyLists},
        {R"({"name":"b","fields":[{"name":"x","label":"l2","kind":"token","value":"v2","concealed":true,)"
         R"("extra":[[{"kind":1}],{}]}],"tags":["c","d"],"strictMatch":true})",
         lastValues},
        {"\xEF\xBB\xBF \n{ \"name\" : \"n\" ,\t\"fields\" : [ ] , \"allowedHosts\":[],\"allowedCommands\":[]}\r\n",
         emptyLists},
        {R"({"name":"caf\u00e9 \ud83d\udd11 \"q\" \\ \/","fields":[{"label":"","kind":"text",)"
         R"("value":"a\u0000b\n\t","concealed":false}],"notes":"\u00E9\u00e9"})",
         escaped},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decodeItemPayload(SecureBytes(text)), expected);
    }
}

TEST(ItemPayloadJson, TextThatIsNotUtf8IsRefusedWhenEncoding) {
    ItemPayload p;
    // The name ends in a lone UTF-8 lead byte with nothing after it.
    p.name = "bad \xC3";
    EXPECT_EQ(errorCode([&] { encodeItemPayload(p); }), VaelCryptoError::Code::InvalidArgument);
}

TEST(ItemFieldKind, RawValuesAndWireTextsPairUp) {
    const std::pair<Kind, const char*> kinds[] = {
        {Kind::username, "username"}, {Kind::password, "password"},           {Kind::token, "token"},
        {Kind::text, "text"},         {Kind::otp, "otp"},                     {Kind::file, "file"},
        {Kind::sshPrivateKey, "ssh_private_key"}, {Kind::sshPublicKey, "ssh_public_key"},
    };
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        // Each enumerator's raw value must equal its index in this table, so the table's order is
        // the enum's order, from username at 0 to sshPublicKey at 7.
        EXPECT_EQ(static_cast<std::size_t>(kinds[i].first), i);
        EXPECT_EQ(kindText(kinds[i].first), kinds[i].second);
        EXPECT_EQ(kindFromText(kinds[i].second), kinds[i].first);
    }
    // kindFromText matches exactly: a different letter case, a leading space or empty text gives
    // no kind.
    EXPECT_FALSE(kindFromText("Password"));
    EXPECT_FALSE(kindFromText(" password"));
    EXPECT_FALSE(kindFromText(""));
}

// A short value lives in the string itself: moving it out copies it and leaves the bytes behind.
// Wiping the moved-from string clears its whole buffer, for short and long values alike.
TEST(WipeText, ClearsWhatAMoveLeftInTheBuffer) {
    // The two values cover a short string and a 40-character one, so the wipe is checked for both
    // lengths.
    for (const std::string& value : {std::string("hunter2"), std::string(40, 'k')}) {
        std::string source = value;
        const std::string taken = std::move(source);
        wipeText(source);
        EXPECT_TRUE(source.empty());
        // The view spans the whole capacity, not just the size, so bytes left past the end of the
        // now empty string are checked too.
        const std::string_view buffer(source.data(), source.capacity());
        EXPECT_EQ(buffer.find_first_not_of('\0'), std::string_view::npos) << value.size();
        EXPECT_EQ(taken, value);
    }
}
