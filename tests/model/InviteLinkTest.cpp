/*
 * Checks that InviteLink::parseToken pulls the invite token out of https and vael links in every
 * accepted shape, and gives no token for other shapes, for blank tokens and for links longer than
 * kMaxLinkBytes.
 */
#include <gtest/gtest.h>

#include "app/model/InviteLink.h"

namespace vael {
namespace {

// The cases show the rules: the scheme matches in any case but "invite" only in lower case and
// only as the first path segment; a non-empty fragment wins over the path ("/invite/zzz#abc" gives
// "abc"), an empty one falls back to the first segment after "invite"; the token is
// percent-decoded and trimmed, so "%20abc%0A" gives "abc", while a fragment of only spaces gives
// nothing.
TEST(InviteLink, ReadsTheTokenFromEveryAcceptedForm) {
    struct Case {
        const char* url;
        std::optional<std::string> token;
    };
    const Case cases[] = {
        {"https://h.example/invite#abc", "abc"},
        {"https://h.example/invite/abc", "abc"},
        {"https://h.example/invite/abc/def", "abc"},
        {"https://h.example/invite/abc#", "abc"},
        {"https://h.example/invite/zzz#abc", "abc"},
        {"vael://invite#abc", "abc"},
        {"vael://invite/abc", "abc"},
        {"VAEL://invite/abc", "abc"},
        {"HTTPS://h.example/invite#abc", "abc"},
        {"https://h.example/invite#%20abc%0A", "abc"},
        {"https://h.example/invite#a%20b", "a b"},
        {"https://h.example/invite/invite/abc", "invite"},
        {"https://h.example/invite/%20tok%20", "tok"},
        {"https://h.example/invite#%20%20", std::nullopt},
        {"vael://INVITE/abc", std::nullopt},
        {"vael://other/invite/abc", std::nullopt},
        {"https://h.example/invite", std::nullopt},
        {"vael://invite", std::nullopt},
        {"http://h.example/invite#abc", std::nullopt},
        {"https://h.example/invites#abc", std::nullopt},
        {"https://h.example/Invite#abc", std::nullopt},
        {"https://h.example/x/invite/abc", std::nullopt},
        {"invite#abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(InviteLink::parseToken(c.url), c.token) << c.url;
}

TEST(InviteLink, ALinkOverTheBoundGivesNoToken) {
    const std::string prefix = "vael://invite/";
    // The prefix is 14 bytes, so the link is exactly kMaxLinkBytes long and its token is every
    // byte after the prefix.
    const std::string atBound = prefix + std::string(InviteLink::kMaxLinkBytes - prefix.size(), 't');
    EXPECT_EQ(InviteLink::parseToken(atBound), atBound.substr(prefix.size()));
    // One byte past the bound is refused outright rather than cut short.
    EXPECT_EQ(InviteLink::parseToken(atBound + "t"), std::nullopt);
}

}  // namespace
}  // namespace vael
