// The one reading of URL texts that site matching, capture, paste and import share.
#include <gtest/gtest.h>

#include "core/text/RegistrableDomain.h"
#include "core/text/UrlComponents.h"

using namespace vael;

namespace {

struct Reading {
    std::string scheme;
    std::string host;
    std::optional<std::uint32_t> port;
    bool operator==(const Reading&) const = default;
};

std::optional<Reading> reading(const std::optional<UrlComponents>& components) {
    if (!components) return std::nullopt;
    return Reading{components->scheme, components->host.value_or(""), components->port};
}

}  // namespace

TEST(UrlComponents, ATextReadAsTwoDifferentSitesIsNoUrl) {
    struct Case {
        const char* text;
        std::optional<Reading> parsed;
        std::optional<Reading> withoutScheme;
    };
    const Case cases[] = {
        {"https://user:pw@x.example.co.uk:0443/x", Reading{"https", "x.example.co.uk", 443u},
         Reading{"https", "x.example.co.uk", 443u}},
        {"https://Example.COM:/", Reading{"https", "Example.COM", std::nullopt}, Reading{"https", "Example.COM", std::nullopt}},
        {"http://[::1]:8080/", Reading{"http", "[::1]", 8080u}, Reading{"http", "[::1]", 8080u}},
        {"localhost:8080", std::nullopt, Reading{"", "localhost", 8080u}},
        {" www.example.com/login ", std::nullopt, Reading{"", "www.example.com", std::nullopt}},
        // Ports no URL has, hosts one reader rewrites, labels one reader lets pass: no site at all.
        {"https://example.com:99999", std::nullopt, std::nullopt},
        {"example.com:65536", std::nullopt, std::nullopt},
        {"http://127.1", std::nullopt, std::nullopt},
        {"http://[::0001]/", std::nullopt, std::nullopt},
        {"https://a..b.com", std::nullopt, std::nullopt},
        {"https:/example.com", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(reading(UrlComponents::parse(c.text)), c.parsed);
        EXPECT_EQ(reading(UrlComponents::parseAllowingNoScheme(c.text)), c.withoutScheme);
        // The site's host is found exactly where the reading finds one.
        EXPECT_EQ(RegistrableDomain::host(c.text).has_value(), c.withoutScheme.has_value());
    }
}
