/*
 * Checks the agent's one-line JSON wire format in both directions. The operation table from
 * VAEL_AGENT_OPERATIONS must give each op one distinct lower-case text that maps back to it.
 * decodeRequest must accept or reject whole lines by strict key types, while encodeRequest and
 * encodeAnswer must write keys in a fixed order and leave absent optionals out. decodeAnswerLine
 * must read back what encodeAnswer writes and refuse unknown enum texts, missing required keys and
 * mistyped values. Each test builds its own inputs, so the tests share no state.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/agent/AgentOperations.h"
#include "app/agent/VaultUDSAnswers.h"
#include "app/agent/VaultUDSRequest.h"

using namespace vael;
using Op = VaultUDSRequest::Op;

// The rows come from expanding VAEL_AGENT_OPERATIONS with a row macro that keeps only the op name
// and its text, so an operation added to that list is checked here with no edit to this test.
TEST(VaultUDSRequestOp, EveryWireTextRoundTripsAndNothingElseIsAnOp) {
    const std::vector<std::pair<Op, std::string>> rows = {
#define VAEL_WIRE_ROW(op, text, ...) {Op::op, text},
        VAEL_AGENT_OPERATIONS(VAEL_WIRE_ROW)
#undef VAEL_WIRE_ROW
    };
    // The macro list and kVaultUDSOpCount must agree; if they drift, ASSERT stops the test before
    // any per-row check runs.
    ASSERT_EQ(rows.size(), kVaultUDSOpCount);
    std::set<std::string> distinct;
    for (const auto& [op, text] : rows) {
        // insert returns false for a text already seen, and two ops sharing a text would make
        // opFromText ambiguous.
        EXPECT_TRUE(distinct.insert(text).second) << "two operations sent as " << text;
        // Wire texts are lower-case letters and underscores only, for example "secret_create",
        // which is what lets the upper-case and camel-case near-misses below be refused.
        EXPECT_EQ(text.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos) << text;
        // opFromText and toText must be exact inverses for every row, so the decoder can always
        // turn a sent text back into its op.
        EXPECT_EQ(opFromText(text), std::optional(op)) << text;
        EXPECT_EQ(toText(op), text);
    }
    // These differ from real texts only by case, camel case, a hyphen or padding, or are empty;
    // opFromText must return an empty optional for each, so it neither trims nor folds case.
    for (const char* text : {"Resolve", "RESOLVE", "secretCreate", "secret-create", " resolve", "resolve ", ""}) {
        EXPECT_FALSE(opFromText(text)) << text;
    }
}

// One decoding case: a label printed when the case fails, the raw line given to decodeRequest, and
// whether that line should yield a request.
struct DecodeCase {
    const char* name;
    std::string line;
    bool decodes;
};

// The cases fix the rules. A line holds exactly one JSON object, and surrounding white space or a
// trailing carriage return is allowed. Unknown keys are skipped and null counts as absent. op must
// be one exact op text, and every known key must have its own type: text, bool, or an array of
// texts only. Invalid UTF-8, a lone surrogate escape, a raw control character inside a text and a
// NUL after the object each reject the whole line. An unknown ai_access text still decodes.
TEST(VaultUDSRequestDecode, AcceptsAndRejectsLinesAsTheProtocolSays) {
    const std::vector<DecodeCase> cases = {
        {"minimal", R"({"op":"list"})", true},
        {"crlf", "{\"op\":\"list\"}\r", true},
        {"surrounding white space", " \t{\"op\":\"list\"} \r", true},
        {"unknown keys ignored", R"({"op":"list","extra":{"deep":[1,2,{"x":null}]},"approved2":7})", true},
        {"null is absent", R"({"op":"resolve","ref":null,"approved":null,"allowed_hosts":null})", true},
        {"empty text and array are values", R"({"op":"list","query":"","allowed_hosts":[]})", true},
        {"unknown tier text is not a decoding failure", R"({"op":"secret_update","ai_access":"public"})", true},
        {"empty line", "", false},
        {"only white space", "  \r", false},
        {"not json", "resolve vael://a/b/c", false},
        {"truncated", R"({"op":"list")", false},
        {"two values", R"({"op":"list"}{"op":"list"})", false},
        {"array", R"([{"op":"list"}])", false},
        {"string", R"("list")", false},
        {"number", "42", false},
        {"missing op", R"({"ref":"vael://a/b/c"})", false},
        {"null op", R"({"op":null})", false},
        {"op not a string", R"({"op":1})", false},
        {"op in other case", R"({"op":"List"})", false},
        {"camel-case op", R"({"op":"secretCreate"})", false},
        {"ref a number", R"({"op":"resolve","ref":5})", false},
        {"ref an object", R"({"op":"resolve","ref":{}})", false},
        {"approved a string", R"({"op":"resolve","approved":"true"})", false},
        {"approved a number", R"({"op":"resolve","approved":1})", false},
        {"hosts a string", R"({"op":"secret_create","allowed_hosts":"a.com"})", false},
        {"hosts holding a number", R"({"op":"secret_create","allowed_hosts":["a.com",1]})", false},
        {"commands holding a null", R"({"op":"secret_create","allowed_commands":[null]})", false},
        {"field_label a bool", R"({"op":"secret_create","field_label":true})", false},
        {"camel-case key is unknown, not read", R"({"op":"secret_create","fieldLabel":5})", true},
        {"invalid utf-8 in a text", "{\"op\":\"list\",\"query\":\"\xff\"}", false},
        {"lone surrogate escape", R"({"op":"list","query":"\ud800"})", false},
        {"raw control character in a text", "{\"op\":\"list\",\"query\":\"a\tb\"}", false},
        {"nul byte after the object", std::string("{\"op\":\"list\"}\0", 14), false},
    };
    // Only whether a request came back is compared here; the field contents are checked by the
    // next test.
    for (const auto& c : cases) {
        EXPECT_EQ(decodeRequest(c.line).has_value(), c.decodes) << c.name;
    }
}

// A line that names every key must fill every field, and comparing the whole struct with one built
// field by field catches a key read into the wrong member.
TEST(VaultUDSRequestDecode, ReadsEveryKeyIntoItsField) {
    auto request = decodeRequest(
        R"({"op":"secret_update","ref":"vael://local/a/b","id":"X","approved":true,"collection":"c","query":"q",)"
        R"("name":"n","value":"v/1","kind":"token","username":"u","group":"g","project":"p","parent":"pa",)"
        R"("url":"https://x.test/","field_label":"fl","ai_access":"injectable","allowed_hosts":["h1","h2"],)"
        R"("allowed_commands":["gh"]})");
    // ASSERT stops the test here so that the dereference below never meets an empty optional.
    ASSERT_TRUE(request);
    VaultUDSRequest expected;
    expected.op = Op::secretUpdate;
    expected.ref = "vael://local/a/b";
    expected.id = "X";
    expected.approved = true;
    expected.collection = "c";
    expected.query = "q";
    expected.name = "n";
    expected.value = "v/1";
    expected.kind = "token";
    expected.username = "u";
    expected.group = "g";
    expected.project = "p";
    expected.parent = "pa";
    expected.url = "https://x.test/";
    expected.fieldLabel = "fl";
    expected.aiAccess = "injectable";
    expected.allowedHosts = std::vector<std::string>{"h1", "h2"};
    expected.allowedCommands = std::vector<std::string>{"gh"};
    EXPECT_EQ(*request, expected);
    // Encoding the expected struct and decoding it again must give it back unchanged, so the
    // encoder and the decoder use the same key names.
    EXPECT_EQ(decodeRequest(encodeRequest(expected)), expected);
}

// null decodes to an empty optional, while "" and false decode to engaged values, so a request
// that leaves a field out differs from one that sends it empty.
TEST(VaultUDSRequestDecode, NullEmptyAndAbsentStayDistinct) {
    auto absent = decodeRequest(R"({"op":"list","query":null})");
    auto empty = decodeRequest(R"({"op":"list","query":"","approved":false})");
    ASSERT_TRUE(absent && empty);
    // EXPECT_FALSE on the optional itself asserts that query is disengaged, not that it holds
    // empty text.
    EXPECT_FALSE(absent->query);
    EXPECT_EQ(empty->query, "");
    EXPECT_EQ(empty->approved, false);
    EXPECT_NE(*absent, *empty);
}

// With a repeated key the last value wins, and only that value is type-checked. Here ref 5
// followed by a text decodes, and the second op, preview, replaces resolve.
TEST(VaultUDSRequestDecode, TheLastOfRepeatedKeysCounts) {
    auto request = decodeRequest(R"({"op":"resolve","ref":5,"ref":"vael://a/b/c","op":"preview"})");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->op, Op::preview);
    EXPECT_EQ(request->ref, "vael://a/b/c");
    // The reverse order leaves the number 5 as the last ref, so the line fails even though an
    // earlier ref was valid.
    EXPECT_FALSE(decodeRequest(R"({"op":"resolve","ref":"vael://a/b/c","ref":5})"));
}

// The fields are set here in the reverse of key order, yet the output is op, name, url,
// field_label, ai_access, allowed_hosts. Unset optionals are left out, and an engaged empty vector
// is written as [].
TEST(VaultUDSRequestEncode, WritesOpThenPresentKeysInKeyOrder) {
    VaultUDSRequest request;
    request.op = Op::secretCreate;
    request.allowedHosts = std::vector<std::string>{};
    request.aiAccess = "injectable";
    request.fieldLabel = "api key";
    request.url = "https://a.test/x";
    request.name = "n";
    EXPECT_EQ(encodeRequest(request),
              R"({"op":"secret_create","name":"n","url":"https://a.test/x","field_label":"api key",)"
              R"("ai_access":"injectable","allowed_hosts":[]})");
}

// refusal() sets only the decision and the ai_access tier, and every optional is left absent, so
// the line holds just those two keys.
TEST(AnswerEncoding, RefusalHasExactlyTwoKeys) {
    EXPECT_EQ(encodeAnswer(VaultUDSResponse::refusal()), R"({"decision":"refused","ai_access":"ai_hidden"})");
}

TEST(AnswerEncoding, ResponseWritesPresentFieldsInOrderAndNumbersAsNumbers) {
    VaultUDSResponse r;
    r.decision = UDSDecision::allowed;
    r.aiAccess = UDSAIAccess::injectable;
    r.type = "token";
    // length must come out as the bare number 12, not the text "12", as the expected line below
    // shows.
    r.length = 12;
    r.last4 = "wxyz";
    r.url = "https://a.test/p";
    r.allowedHosts = std::vector<std::string>{};
    EXPECT_EQ(encodeAnswer(r), R"({"decision":"allowed","ai_access":"injectable","type":"token","length":12,)"
                               R"("last4":"wxyz","url":"https://a.test/p","allowed_hosts":[]})");
    // Assigning a two-value brace list resets every other field to absent, so the same object
    // encodes back down to two keys.
    r = {UDSDecision::needsApproval, UDSAIAccess::humanGated};
    EXPECT_EQ(encodeAnswer(r), R"({"decision":"needs_approval","ai_access":"human_gated"})");
}

TEST(AnswerEncoding, EveryRecordKeepsItsKeysAndLeavesAbsentOptionalsOut) {
    // Required text fields such as kind, group and field_label are written even when empty.
    VaultUDSSecretMetadata bare{"ID", "vael://g/i/f", "i", "", "", UDSAIAccess::injectable, ""};
    EXPECT_EQ(encodeAnswer(bare), R"({"id":"ID","ref":"vael://g/i/f","name":"i","kind":"","group":"",)"
                                  R"("field_label":"","ai_access":"injectable"})");
    // The optionals url, allowed_hosts and allowed_commands appear only when set, each in a fixed
    // place; url lands between group and field_label.
    VaultUDSSecretMetadata full = bare;
    full.url = "https://a.test/";
    full.allowedHosts = std::vector<std::string>{};
    full.allowedCommands = std::vector<std::string>{"git"};
    EXPECT_EQ(encodeAnswer(full), R"({"id":"ID","ref":"vael://g/i/f","name":"i","kind":"","group":"",)"
                                  R"("url":"https://a.test/","field_label":"","ai_access":"injectable",)"
                                  R"("allowed_hosts":[],"allowed_commands":["git"]})");

    // In a browser fill only password is required; username and totp appear only when engaged.
    EXPECT_EQ(encodeAnswer(VaultUDSBrowserFill{std::nullopt, "pw", std::nullopt}), R"({"password":"pw"})");
    EXPECT_EQ(encodeAnswer(VaultUDSBrowserFill{"u", "pw", "123456"}),
              R"({"username":"u","password":"pw","totp":"123456"})");
    // strict and has_otp are written even when false, while the item's two disengaged optionals
    // are left out.
    EXPECT_EQ(encodeAnswer(VaultUDSBrowserMatches{{VaultUDSBrowserItem{"I", "n", std::nullopt, std::nullopt, "g"}}}),
              R"({"items":[{"id":"I","name":"n","group":"g","strict":false,"has_otp":false}]})");
    EXPECT_EQ(encodeAnswer(VaultUDSBrowserMatches{}), R"({"items":[]})");
    EXPECT_EQ(encodeAnswer(VaultUDSBrowserTotp{"123456", 17}), R"({"code":"123456","remaining":17})");
    EXPECT_EQ(encodeAnswer(VaultUDSDeleteResult{false}), R"({"deleted":false})");
    EXPECT_EQ(encodeAnswer(VaultUDSGroup{"G", "n", "P", std::nullopt}), R"({"id":"G","name":"n","project":"P"})");
    EXPECT_EQ(encodeAnswer(VaultUDSGroup{"G", "n", "P", "top"}),
              R"({"id":"G","name":"n","project":"P","parent":"top"})");
    EXPECT_EQ(encodeAnswer(VaultUDSGroupList{}), R"({"groups":[]})");
    EXPECT_EQ(encodeAnswer(VaultUDSProjectList{{VaultUDSProject{"P", "Personal"}}}),
              R"({"projects":[{"id":"P","name":"Personal"}]})");
    // A list of entries encodes as a bare JSON array, not as an object wrapping one.
    EXPECT_EQ(encodeAnswer(std::vector<VaultUDSListEntry>{}), "[]");
    EXPECT_EQ(encodeAnswer(std::vector<VaultUDSListEntry>{{"vael://g/i/f", "i", "token", UDSAIAccess::humanGated}}),
              R"([{"ref":"vael://g/i/f","name":"i","type":"token","ai_access":"human_gated"}])");
    EXPECT_EQ(encodeAnswer(VaultUDSErrorEnvelope{"x"}), R"({"error":"x"})");
}

// The answer goes out as a single line. Slashes are not escaped as \/, non-ASCII text is kept as
// raw UTF-8 bytes, and no newline may appear, since a newline would end the message early.
TEST(AnswerEncoding, SlashesAndNonAsciiAreWrittenAsTheyAre) {
    auto line = encodeAnswer(VaultUDSListEntry{"vael://my%20g/a/b", "caf\u00e9 / \U0001F511", "t", UDSAIAccess::injectable});
    EXPECT_EQ(line.find("\\/"), std::string::npos);
    EXPECT_NE(line.find("vael://my%20g/a/b"), std::string::npos);
    EXPECT_NE(line.find("caf\u00e9 / \U0001F511"), std::string::npos);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // A newline, a quote and a backslash inside a text are written as the escapes \n, \" and \\,
    // which keeps the line whole.
    EXPECT_EQ(encodeAnswer(VaultUDSErrorEnvelope{"a\nb\"c\\"}), R"({"error":"a\nb\"c\\"})");
}

TEST(AnswerEncoding, TextThatIsNotUtf8FailsToEncode) {
    // Text that is not valid UTF-8 makes encodeAnswer throw a nlohmann::json exception; no line is
    // written for it.
    EXPECT_THROW(encodeAnswer(VaultUDSErrorEnvelope{"\xff"}), nlohmann::json::exception);
}

// Round trips must give back what was written, and a null optional or an unknown key is ignored on
// read. An unknown decision or tier, a missing ai_access, or a length sent as text each make
// decodeAnswerLine return nothing.
TEST(AnswerDecoding, ReadsBackWhatIsWrittenAndRejectsUnknownTexts) {
    VaultUDSResponse r{UDSDecision::allowed, UDSAIAccess::injectable, "v", "token", 1, std::nullopt, std::nullopt,
                       std::vector<std::string>{"h"}, std::nullopt};
    EXPECT_EQ(decodeAnswerLine<VaultUDSResponse>(encodeAnswer(r)), r);
    EXPECT_EQ(decodeAnswerLine<VaultUDSResponse>(R"({"decision":"refused","ai_access":"ai_hidden","value":null,"x":1})"),
              VaultUDSResponse::refusal());
    EXPECT_FALSE(decodeAnswerLine<VaultUDSResponse>(R"({"decision":"maybe","ai_access":"ai_hidden"})"));
    EXPECT_FALSE(decodeAnswerLine<VaultUDSResponse>(R"({"decision":"refused"})"));
    EXPECT_FALSE(decodeAnswerLine<VaultUDSResponse>(R"({"decision":"refused","ai_access":"public"})"));
    EXPECT_FALSE(decodeAnswerLine<VaultUDSResponse>(R"({"decision":"allowed","ai_access":"injectable","length":"3"})"));

    VaultUDSSecretMetadata m{"ID", "vael://g/i/f", "i", "f", "password", UDSAIAccess::humanGated, "g", "u",
                             std::vector<std::string>{}, std::nullopt};
    EXPECT_EQ(decodeAnswerLine<VaultUDSSecretMetadata>(encodeAnswer(m)), m);
    // The group key is missing from this line, so decoding fails; that field is required on read
    // even though empty text is accepted for it.
    EXPECT_FALSE(decodeAnswerLine<VaultUDSSecretMetadata>(R"({"id":"ID","ref":"r","name":"n","kind":"k",)"
                                                          R"("field_label":"f","ai_access":"injectable"})"));
    VaultUDSBrowserMatches matches{{VaultUDSBrowserItem{"I", "n", "u", std::nullopt, "g", true, true}}};
    EXPECT_EQ(decodeAnswerLine<VaultUDSBrowserMatches>(encodeAnswer(matches)), matches);
    // strict and has_otp are left out of this item, and reading fails because those booleans are
    // required on read.
    EXPECT_FALSE(decodeAnswerLine<VaultUDSBrowserMatches>(R"({"items":[{"id":"I","name":"n","group":"g"}]})"));
    EXPECT_EQ(decodeAnswerLine<VaultUDSBrowserTotp>(R"({"code":"1","remaining":30})"), (VaultUDSBrowserTotp{"1", 30}));
    EXPECT_EQ(decodeAnswerLine<std::vector<VaultUDSListEntry>>("[]"), std::vector<VaultUDSListEntry>{});
    // For a required array null is not taken as empty, unlike the request decoder, where null
    // counts as absent.
    EXPECT_FALSE(decodeAnswerLine<VaultUDSGroupList>(R"({"groups":null})"));
}
