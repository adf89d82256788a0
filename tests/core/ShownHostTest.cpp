// Which form of an agent's host the owner is shown and the vault stores.
#include <gtest/gtest.h>

#include "core/text/UrlComponents.h"

namespace vael {
namespace {

TEST(ShownHost, HidingHostsAreRefusedAndLookAlikesShownInAscii) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"github.com", "github.com"},
        {"::1", "::1"},
        {"m\u00fcnchen.de", "m\u00fcnchen.de"},                    // one script, like no ASCII name
        {"xn--mnchen-3ya.de", "xn--mnchen-3ya.de"},                // ASCII as it is
        {"g\u0456thub.com", "xn--gthub-n2e.com"},                   // Cyrillic i among Latin
        {"\u0430\u0440\u0440\u04cf\u0435.com", "xn--80ak6aa92e.com"},  // all Cyrillic, reads "apple"
        {"gith\u200bub.com", std::nullopt},                         // zero-width space
        {"git\u00adhub.com", std::nullopt},                         // soft hyphen
        {"\u202emoc.buhtig", std::nullopt},                         // bidi override
        {"github\u2024com", std::nullopt},                          // one dot leader
        {"git hub.com", std::nullopt},
        {std::string("gith\xffub.com"), std::nullopt},              // not UTF-8
    };
    for (const auto& [host, shown] : cases) EXPECT_EQ(UrlComponents::shownHost(host), shown) << host;
}

TEST(ShownHost, AUrlTakesTheShownHostAndKeepsTheRest) {
    EXPECT_EQ(UrlComponents::withHost("https://g\u0456thub.com:8443/login?next=/x", "xn--gthub-n2e.com"),
              "https://xn--gthub-n2e.com:8443/login?next=/x");
    EXPECT_EQ(UrlComponents::withHost("not a url", "a.example"), std::nullopt);
}

}  // namespace
}  // namespace vael
