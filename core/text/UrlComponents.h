#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vael {

// The one reading of a URL text that every layer uses: the scheme, the host as written (IPv6
// literals in brackets) and the port only when the text writes one. A text is read by hand into
// scheme, user, host and port, and by libcurl's URL parser; nothing unless both accept it and agree
// on host and port, so a text two readers would take for different sites is no URL at all (nor is a
// port above 65535).
struct UrlComponents {
    std::string scheme;
    std::optional<std::string> host;
    std::optional<std::uint32_t> port;

    // Nothing for a text without a scheme.
    static std::optional<UrlComponents> parse(std::string_view text);
    // The same rule for a text that may start with its host ("www.example.com/login",
    // "localhost:8080", "//host"): read as if "http://" came first, with an empty scheme. ASCII
    // white space around the text is ignored.
    static std::optional<UrlComponents> parseAllowingNoScheme(std::string_view text);

    // The host of an http or https URL, IPv6 literals without their brackets; nothing for any
    // other text, so that what is shown as a site is a site.
    static std::optional<std::string> webHost(std::string_view text);

    // Whether a host (as webHost answers it) is an IP address or a host name of at most 253
    // characters whose labels are 1 to 63 letters, digits, hyphens or underscores (or bytes of a
    // non-ASCII name).
    static bool isHostName(std::string_view host);

    // The form in which a host an agent names is shown to the owner and stored: an ASCII host as it
    // is; any other host in its Unicode form when it is of one script and looks like no ASCII name,
    // else in its ASCII (punycode) form, as browsers show such hosts. Nothing for a host that holds
    // format, bidi or other invisible characters, that IDNA refuses, or that isHostName refuses.
    static std::optional<std::string> shownHost(std::string_view host);
    // `url` with its host replaced; nothing when the parser refuses either.
    static std::optional<std::string> withHost(std::string_view url, std::string_view host);
};

}  // namespace vael
