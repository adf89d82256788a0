// Small exports laid out as six password managers and browsers write them: every row with a secret
// comes in, and what makes a login work (passwords, seeds, notes) arrives byte for byte.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/items/CSVImport.h"

namespace vael {
namespace {

using Kind = ItemField::Kind;

struct Expected {
    std::string name;
    std::optional<std::string> url;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> otp;
    std::optional<std::string> notes;
};

ItemPayload payloadOf(const Expected& e) {
    ItemPayload payload;
    payload.name = e.name;
    payload.url = e.url;
    if (e.username) payload.fields.push_back(ItemField{"username", Kind::username, *e.username, false});
    if (e.password) payload.fields.push_back(ItemField{"password", Kind::password, *e.password, true});
    if (e.otp) payload.fields.push_back(ItemField{"otp", Kind::otp, *e.otp, true});
    payload.notes = e.notes;
    payload.tags = {"imported"};
    return payload;
}

const std::string kSeedLink = "otpauth://totp/GitHub:octo?secret=JBSWY3DPEHPK3PXP&issuer=GitHub";
const std::string kSteamLink =
    "otpauth://totp/Steam:gamer?secret=JBSWY3DPEHPK3PXP&period=30&digits=5&issuer=Steam&encoder=steam";

TEST(CSVImportExports, EveryRowComesInWithItsSecretsExactlyAsExported) {
    struct Case {
        const char* source;
        std::string text;
        std::vector<Expected> items;
        int skipped;
    };
    const std::vector<Case> cases = {
        {"Firefox: every cell quoted, CRLF, no name column",
         "\"url\",\"username\",\"password\",\"httpRealm\",\"formActionOrigin\",\"guid\",\"timeCreated\","
         "\"timeLastUsed\",\"timePasswordChanged\"\r\n"
         "\"https://accounts.example.com\",\"alice@example.com\",\" pass phrase \",,\"https://accounts.example.com\","
         "\"{0b6e2f6a-1c2d-4e5f-8a9b-0c1d2e3f4a5b}\",\"1700000000000\",\"1700000000000\",\"1700000000000\"\r\n"
         "\"https://jp.example\",\"\u592a\u90ce\",\"\u5bc6\u7801\U0001F511\",,\"\",\"{x}\",\"1\",\"1\",\"1\"\r\n",
         {{"accounts.example.com", "https://accounts.example.com", "alice@example.com", " pass phrase ", {}, {}},
          {"jp.example", "https://jp.example", "\u592a\u90ce", "\u5bc6\u7801\U0001F511", {}, {}}},
         0},
        {"Chrome: bare cells, a note column",
         "name,url,username,password,note\n"
         "example.com,https://example.com/login,bob,\"tab\tend\t\",\"first\nsecond\"\n"
         " spaced name ,https://spaced.example,carol,\"pw\",\n",
         {{"example.com", "https://example.com/login", "bob", "tab\tend\t", {}, "first\nsecond"},
          {"spaced name", "https://spaced.example", "carol", "pw", {}, {}}},
         0},
        {"Bitwarden: login_ columns, a TOTP seed, a secure note",
         "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n"
         "Work,1,login,GitHub,\"line one\r\nline two \",,0,https://github.com,octo,\"p@ss \",\"" + kSeedLink + "\"\n"
         ",,note,Wi-Fi,\"the code is 1234\",,0,,,,\n"
         ",,login,Seed only,,,0,,,,JBSWY3DPEHPK3PXP\n",
         {{"GitHub", "https://github.com", "octo", "p@ss ", kSeedLink, "line one\r\nline two "},
          {"Seed only", {}, {}, {}, "JBSWY3DPEHPK3PXP", {}}},
         1},
        {"LastPass: notes in \"extra\", a secure note's \"http://sn\"",
         "url,username,password,totp,extra,name,grouping,fav\n"
         "https://mail.example,dana,\"  lead\",,\"Recovery: \u2460\u2461\u2462\n\U0001F600 emoji\",Mail,Personal,0\n"
         "http://sn,,,,\"NoteType:Server\nHostname:db\",Server note,,0\n",
         {{"Mail", "https://mail.example", "dana", "  lead", {}, "Recovery: \u2460\u2461\u2462\n\U0001F600 emoji"}},
         1},
        {"1Password: a byte-order mark, quoted header, OTPAuth",
         "\xEF\xBB\xBF\"Title\",\"Url\",\"Username\",\"Password\",\"OTPAuth\",\"Favorite\",\"Archived\",\"Tags\",\"Notes\"\n"
         "\"Bank \U0001F3E6\",\"https://bank.example\",\"erin\",\"say \"\"hi\"\", bye\",\"" + kSeedLink +
             "\",\"false\",\"false\",\"money\",\"PIN \u2014 0000\"\n",
         {{"Bank \U0001F3E6", "https://bank.example", "erin", "say \"hi\", bye", kSeedLink, "PIN \u2014 0000"}},
         0},
        {"KeePassXC: every cell quoted, a Steam link in TOTP",
         "\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\",\"Icon\",\"Last Modified\",\"Created\"\n"
         "\"Root/Games\",\"Steam\",\"gamer\",\"trailing \",\"https://store.steampowered.com\",\"\",\"" + kSteamLink +
             "\",\"0\",\"2024-01-01T00:00:00Z\",\"2024-01-01T00:00:00Z\"\n"
         "\"Root\",\"\u30e1\u30fc\u30eb\",\"\u82b1\u5b50\",\"\u3042\u3044\u3046\",\"\",\"\u4e00\u884c\u76ee\n\u4e8c\u884c\u76ee\","
         "\"\",\"0\",\"\",\"\"\n",
         {{"Steam", "https://store.steampowered.com", "gamer", "trailing ", kSteamLink, {}},
          {"\u30e1\u30fc\u30eb", {}, "\u82b1\u5b50", "\u3042\u3044\u3046", {}, "\u4e00\u884c\u76ee\n\u4e8c\u884c\u76ee"}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const auto parsed = CSVImport::payloads(c.text);
        std::vector<ItemPayload> expected;
        for (const auto& item : c.items) expected.push_back(payloadOf(item));
        EXPECT_EQ(parsed.payloads, expected);
        EXPECT_EQ(parsed.skipped, c.skipped);
    }
}

// Only names, addresses and usernames lose the white space around them. A password of blanks alone
// is still the password; a seed or a note of blanks alone is none.
TEST(CSVImportExports, TrimsNamesAndAddressesButNoSecret) {
    const auto parsed = CSVImport::payloads(
        "name,url,username,password,otp,notes\n"
        "\" \tSite\n \", https://site.example/ , user ,\" pw\n\",\" JBSWY3DPEHPK3PXP \",\"\n note \n\"\n"
        "Blank,,,\"  \",\" \",\"\t\"\n"
        "Nothing,,\" \",,\" \",\"\t\"\n");
    EXPECT_EQ(parsed.payloads, (std::vector<ItemPayload>{payloadOf({"Site", "https://site.example/", "user", " pw\n",
                                                                    " JBSWY3DPEHPK3PXP ", "\n note \n"}),
                                                         payloadOf({"Blank", {}, {}, "  ", {}, {}})}));
    EXPECT_EQ(parsed.skipped, 1);
}

// Each layout writes a login row as that manager does, bare or quoted, around values that begin or
// end with a character that joins the one before or after it.
struct Layout {
    const char* source;
    std::string header;
    std::string (*row)(const Expected&);
    bool hasNameAndNotes = true;
};

std::string inQuotes(const std::optional<std::string>& value) { return "\"" + value.value_or("") + "\""; }

const Layout kLayouts[] = {
    {"Chrome", "name,url,username,password,note\n",
     [](const Expected& e) {
         return e.name + "," + *e.url + "," + e.username.value_or("") + "," + e.password.value_or("") + "," +
                e.notes.value_or("") + "\n";
     }},
    {"Firefox",
     "\"url\",\"username\",\"password\",\"httpRealm\",\"formActionOrigin\",\"guid\",\"timeCreated\","
     "\"timeLastUsed\",\"timePasswordChanged\"\r\n",
     [](const Expected& e) {
         return inQuotes(e.url) + "," + inQuotes(e.username) + "," + inQuotes(e.password) + ",," + inQuotes(e.url) +
                ",\"{x}\",\"1\",\"1\",\"1\"\r\n";
     },
     false},
    {"Bitwarden",
     "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n",
     [](const Expected& e) {
         return ",,login," + e.name + "," + e.notes.value_or("") + ",,0," + *e.url + "," + e.username.value_or("") +
                "," + e.password.value_or("") + ",\n";
     }},
    {"LastPass", "url,username,password,totp,extra,name,grouping,fav\n",
     [](const Expected& e) {
         return *e.url + "," + e.username.value_or("") + "," + e.password.value_or("") + ",," + e.notes.value_or("") +
                "," + e.name + ",,0\n";
     }},
    {"1Password",
     "\"Title\",\"Url\",\"Username\",\"Password\",\"OTPAuth\",\"Favorite\",\"Archived\",\"Tags\",\"Notes\"\n",
     [](const Expected& e) {
         return inQuotes(e.name) + "," + inQuotes(e.url) + "," + inQuotes(e.username) + "," + inQuotes(e.password) +
                ",\"\",\"false\",\"false\",\"\"," + inQuotes(e.notes) + "\n";
     }},
    {"KeePassXC",
     "\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\",\"Icon\",\"Last "
     "Modified\",\"Created\"\n",
     [](const Expected& e) {
         return "\"Root\"," + inQuotes(e.name) + "," + inQuotes(e.username) + "," + inQuotes(e.password) + "," +
                inQuotes(e.url) + "," + inQuotes(e.notes) + ",\"\",\"0\",\"\",\"\"\n";
     }},
};

TEST(CSVImportExports, EveryFieldKeepsItsTextWhateverCharacterBeginsOrEndsIt) {
    const std::vector<Expected> edges = {
        {"Combining acute", "https://x1.example", "u1", "\u0301abc", {}, "\u0301note"},
        {"Variation selector", "https://x1.example", "\uFE0Fu1", "\uFE0Fpw", {}, {}},
        {"Zero-width joiner", "https://x1.example", "u1", "\u200Dpw\u200D", {}, "\u200D"},
        {"Emoji modifier", "https://x1.example", "\U0001F3FBu1", "\U0001F3FB", {}, {}},
        {"Vowel sign", "https://x1.example", "u1", "\u093Fpw", {}, "\u093F note"},
        {"Prepend \u0600", "https://x1.example", "u1\u0600", "pw\u0600", {}, "note\u0600"},
        {"Blanks", "https://x1.example", "u1", "  ", {}, {}},
        {"A tab", "https://x1.example", "u1", "\t", {}, {}},
    };
    const Expected next{"Next", "https://x2.example", "u2", "p2", {}, {}};
    for (const auto& layout : kLayouts) {
        for (const auto& edge : edges) {
            SCOPED_TRACE(std::string(layout.source) + ": " + edge.name);
            std::vector<ItemPayload> expected;
            for (auto item : {edge, next}) {
                if (!layout.hasNameAndNotes) {
                    item.name = item.url->substr(8);  // the host names the item
                    item.notes.reset();
                }
                expected.push_back(payloadOf(item));
            }
            const auto parsed = CSVImport::payloads(layout.header + layout.row(edge) + layout.row(next));
            EXPECT_EQ(parsed.payloads, expected);
            EXPECT_EQ(parsed.skipped, 0);
        }
    }
}

}  // namespace
}  // namespace vael
