/*
 * Decides which web pages a browser extension may be served logins for, and whether a stored
 * item's URL belongs to a page, comparing hosts, registrable domains and ports.
 */
#include "app/agent/ops/BrowserMatchPolicy.h"

#include "core/text/RegistrableDomain.h"
#include "core/text/TextRules.h"
#include "core/text/UrlComponents.h"

namespace vael {

bool BrowserMatchPolicy::pageEligible(std::string_view origin) {
    const auto components = UrlComponents::parse(trimBlanks(origin));
    if (!components || components->scheme.empty() || !components->host) return false;
    const std::string scheme = lowercased(components->scheme);
    const std::string host = lowercased(*components->host);
    if (scheme == "https") return true;
    if (scheme == "http") return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
    return false;
}

bool BrowserMatchPolicy::matches(const std::optional<std::string>& itemURL, bool strict, std::string_view pageOrigin) {
    if (!itemURL) return false;
    const auto itemHost = RegistrableDomain::host(*itemURL);
    if (!itemHost) return false;
    const auto pageHost = RegistrableDomain::host(pageOrigin);
    if (!pageHost) return false;
    // Loose matching compares registrable domains and ignores ports, but only when both URLs yield
    // one; otherwise it falls through to the exact-host check.
    if (!strict) {
        const auto itemSite = RegistrableDomain::registrable(*itemURL);
        const auto pageSite = RegistrableDomain::registrable(pageOrigin);
        if (itemSite && pageSite) return canonicallyEqual(*itemSite, *pageSite);
    }
    if (!canonicallyEqual(*itemHost, *pageHost)) return false;
    return portsCompatible(*itemURL, pageOrigin);
}

bool BrowserMatchPolicy::portsCompatible(std::string_view itemURL, std::string_view pageOrigin) {
    // The reading the hosts came from, so a port is never lost where a host was found.
    const auto item = UrlComponents::parseAllowingNoScheme(itemURL);
    if (!item || !item->port) return true;
    const auto page = UrlComponents::parseAllowingNoScheme(pageOrigin);
    if (!page || !page->port) return false;
    return *item->port == *page->port;
}

}  // namespace vael
