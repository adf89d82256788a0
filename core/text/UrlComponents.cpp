/*
 * Reads URL text two ways and accepts it only when both agree: shapeOf splits the text by hand
 * into scheme, authority, host and port, curlReading asks libcurl's URL parser for the same parts,
 * and read compares their hosts and ports. The same file checks host names (isHostName), chooses
 * the form a host is shown in (shownHost: a UTF-8 round trip, a scan for invisible characters,
 * then ICU's UTS 46 conversion to ASCII and back, then a spoof check), and swaps a URL's host
 * through libcurl. Each libcurl and ICU handle is held by a unique_ptr with a matching deleter, so
 * every early return frees it.
 */
#include "core/text/UrlComponents.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

#include <charconv>
#include <memory>

namespace vael {

namespace {

// Lets unique_ptr free a libcurl URL handle with curl_url_cleanup on every return path.
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// Any error libcurl reports for the part, such as a URL that writes no port, gives nothing; the
// text is copied into a std::string before TextDeleter frees libcurl's buffer.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::unique_ptr<char, TextDeleter> text(raw);
    return std::string(text.get());
}

// Any byte of 0x80 or above makes the text non-ASCII.
bool isAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Only ASCII letters fold, so non-ASCII bytes must match exactly; "Example.COM" equals
// "example.com".
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Length of a leading "scheme:" (RFC 3986: a letter, then letters, digits, "+", "-", "."), or 0.
std::size_t schemeLength(std::string_view text) {
    if (text.empty() || !isAlpha(text[0])) return 0;
    std::size_t i = 1;
    while (i < text.size() && (isAlpha(text[i]) || isDigit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
        ++i;
    return i < text.size() && text[i] == ':' ? i + 1 : 0;
}

// Letters, digits, "-", "_" and bytes of non-ASCII names, in dot-separated labels none of which is empty.
bool plainHostName(std::string_view host) {
    // An empty host or a leading dot is refused. Non-ASCII bytes are let through here without any
    // check.
    if (host.empty() || host.front() == '.') return false;
    char previous = 0;
    for (char c : host) {
        const bool ascii = static_cast<unsigned char>(c) < 0x80;
        if (ascii && !isAlpha(c) && !isDigit(c) && c != '-' && c != '.' && c != '_') return false;
        // Two dots in a row would leave an empty label between them.
        if (c == '.' && previous == '.') return false;
        previous = c;
    }
    return true;
}

// How a text divides into scheme and authority, read by hand.
struct Shape {
    bool hasScheme = false;     // "scheme://…", or "scheme:" with no authority ("mailto:")
    bool hasAuthority = false;
    std::string_view host;      // IPv6 literals without their brackets
    bool bracketed = false;
    std::string_view port;      // digits; empty when none is written
};

std::optional<Shape> shapeOf(std::string_view text) {
    Shape shape;
    if (const std::size_t scheme = schemeLength(text)) {
        const std::string_view rest = text.substr(scheme);
        if (rest.substr(0, 2) == "//") {
            shape.hasScheme = true;
            text = rest.substr(2);
        } else if (rest.empty() || !isDigit(rest[0])) {
            shape.hasScheme = true;  // a scheme without an authority, such as "mailto:"
            return shape;
        }
        // else "localhost:8080": a host and port without a scheme
    } else if (text.substr(0, 2) == "//") {
        text.remove_prefix(2);
    }
    shape.hasAuthority = true;
    // The authority ends at the first "/", "?", "#" or backslash.
    std::string_view authority = text.substr(0, text.find_first_of("/?#\\"));
    // The last "@" ends the user part, so "a@b@host" gives the host "host".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // Example: "[::1]:8080" gives the host "::1", marked as bracketed, with the port "8080".
        shape.host = authority.substr(1, close - 1);
        shape.bracketed = true;
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            // After "]" only ":port" may follow; any other character refuses the text.
            if (after.front() != ':') return std::nullopt;
            shape.port = after.substr(1);
        }
        // Only what an IPv6 literal is made of: inet_pton would stop at an embedded NUL.
        if (shape.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return std::nullopt;
        const std::string address(shape.host);
        in6_addr parsed{};
        // inet_pton must accept the text as an IPv6 address. A zone such as "%eth0" was already
        // refused by the character filter above.
        if (::inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return std::nullopt;
    } else {
        // The first colon splits host from port, so "h:1:2" leaves the port "1:2", which the digit
        // check below refuses.
        const std::size_t colon = authority.find(':');
        shape.host = authority.substr(0, colon);
        if (colon != std::string_view::npos) shape.port = authority.substr(colon + 1);
        if (!plainHostName(shape.host)) return std::nullopt;
    }
    // An empty port, as in "h:", passes this check; read then compares it with libcurl's answer.
    for (char c : shape.port)
        if (!isDigit(c)) return std::nullopt;
    return shape;
}

// Characters that change how a name reads without being seen: a host holding one is refused, not
// cleaned, since the owner would approve a name other than the one used.
bool hasHiddenCharacters(const icu::UnicodeString& text) {
    // Steps by code point: U16_LENGTH moves past one UTF-16 unit, or two for a surrogate pair.
    for (int32_t at = 0; at < text.length();) {
        const UChar32 c = text.char32At(at);
        at += U16_LENGTH(c);
        // U+FFFD counts as hidden, since the UTF-8 decoding puts it where bytes could not be read.
        if (c == 0xFFFD || u_charType(c) == U_FORMAT_CHAR || u_iscntrl(c) || u_isUWhiteSpace(c) ||
            u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL) || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
            return true;
        }
    }
    return false;
}

struct IdnaDeleter {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};
struct SpoofDeleter {
    void operator()(USpoofChecker* checker) const { uspoof_close(checker); }
};

// One IDNA conversion of a whole name; nothing on any error IDNA reports.
template <class Convert>
std::optional<std::string> convertName(Convert&& convert, std::string_view name) {
    // UTS 46 with the STD3 rules, the bidi and the CONTEXTJ/CONTEXTO checks, and nontransitional
    // processing in both directions, so "ß" and "ς" are kept and not mapped to "ss" and "σ".
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UIDNA, IdnaDeleter> idna(
        uidna_openUTS46(UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_CHECK_CONTEXTO |
                            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status));
    if (U_FAILURE(status)) return std::nullopt;
    // Room for growth: a 10-byte name gets 104 bytes. A longer result sets a buffer-overflow
    // status, which U_FAILURE treats as failure, so the call gives nothing.
    std::string out(name.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const auto length = convert(idna.get(), name.data(), static_cast<int32_t>(name.size()), out.data(),
                                static_cast<int32_t>(out.size()), &info, &status);
    // IDNA can succeed as a call yet flag the name in info.errors (a label too long, a disallowed
    // character); any such flag refuses the name.
    if (U_FAILURE(status) || info.errors != 0 || length < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Whether a name mixes scripts as no ordinary name does, or reads as an ASCII name it is not.
bool looksLikeAnother(const std::string& name) {
    // Fails closed: any ICU error counts as a lookalike, which makes shownHost fall back to the
    // ASCII form.
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<USpoofChecker, SpoofDeleter> checker(uspoof_open(&status));
    if (U_FAILURE(status)) return true;
    // The checks are restriction level (set to highly restrictive just below), invisible
    // characters, and digits mixed from several numbering systems.
    uspoof_setChecks(checker.get(), USPOOF_RESTRICTION_LEVEL | USPOOF_INVISIBLE | USPOOF_MIXED_NUMBERS, &status);
    uspoof_setRestrictionLevel(checker.get(), USPOOF_HIGHLY_RESTRICTIVE);
    if (U_FAILURE(status)) return true;
    const int32_t found = uspoof_checkUTF8(checker.get(), name.data(), static_cast<int32_t>(name.size()), nullptr, &status);
    if (U_FAILURE(status) || found != 0) return true;
    // The skeleton maps each confusable character to its prototype. If the skeleton of a non-ASCII
    // name is all ASCII, the name can pass for an ASCII name.
    std::string skeleton(name.size() * 4 + 64, '\0');
    const int32_t length = uspoof_getSkeletonUTF8(checker.get(), 0, name.data(), static_cast<int32_t>(name.size()),
                                                  skeleton.data(), static_cast<int32_t>(skeleton.size()), &status);
    if (U_FAILURE(status) || length < 0) return true;
    skeleton.resize(static_cast<std::size_t>(length));
    return isAscii(skeleton);
}

}  // namespace

namespace {

// What libcurl's URL parser reports of a text with a scheme.
std::optional<UrlComponents> curlReading(const std::string& text) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return std::nullopt;
    // CURLU_NON_SUPPORT_SCHEME lets libcurl parse schemes it cannot fetch, such as "mailto".
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    UrlComponents components;
    auto scheme = part(url.get(), CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    components.scheme = std::move(*scheme);
    components.host = part(url.get(), CURLUPART_HOST);
    // An empty host is treated the same as no host.
    if (components.host && components.host->empty()) components.host.reset();
    if (auto port = part(url.get(), CURLUPART_PORT)) {
        std::uint32_t number = 0;
        // The port text must be digits from start to end.
        auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), number);
        if (error != std::errc() || end != port->data() + port->size()) return std::nullopt;
        components.port = number;
    }
    return components;
}

std::optional<UrlComponents> read(std::string_view text, bool schemeOptional) {
    // curl reads a C string: a text with a NUL byte is not a URL.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const auto shape = shapeOf(text);
    if (!shape || (!shape->hasScheme && !schemeOptional)) return std::nullopt;
    std::string forCurl(text);
    if (!shape->hasScheme) forCurl = "http://" + std::string(text.substr(text.substr(0, 2) == "//" ? 2 : 0));
    auto components = curlReading(forCurl);
    if (!components) return std::nullopt;
    // The scheme is emptied so a caller can tell that the text wrote none.
    if (!shape->hasScheme) components->scheme.clear();
    if (!shape->hasAuthority) {
        // Example: for "mailto:x" the hand reader sees no authority, so libcurl must report
        // neither a host nor a port either.
        if (components->host || components->port) return std::nullopt;
        return components;
    }
    // Both readers must name the same host and port.
    if (!components->host) return std::nullopt;
    // The brackets are put back because the host libcurl reports is compared in its written form,
    // with an IPv6 literal in brackets.
    const std::string written = shape->bracketed ? "[" + std::string(shape->host) + "]" : std::string(shape->host);
    if (!equalIgnoringAsciiCase(written, *components->host)) return std::nullopt;
    // A port that only one of the two readers found refuses the text.
    if (shape->port.empty() != !components->port) return std::nullopt;
    if (components->port) {
        std::uint32_t number = 0;
        const auto* end = shape->port.data() + shape->port.size();
        auto [stop, error] = std::from_chars(shape->port.data(), end, number);
        // The two ports are compared as numbers.
        if (error != std::errc() || stop != end || number != *components->port) return std::nullopt;
    }
    return components;
}

}  // namespace

std::optional<UrlComponents> UrlComponents::parse(std::string_view text) { return read(text, false); }

// Only ASCII white space at the two ends is trimmed; white space inside the text is left for the
// readers to judge.
std::optional<UrlComponents> UrlComponents::parseAllowingNoScheme(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return read(text, true);
}

// The scheme is compared exactly as libcurl reports it; a URL without a host gives nothing.
std::optional<std::string> UrlComponents::webHost(std::string_view text) {
    auto components = parse(text);
    if (!components || !components->host) return std::nullopt;
    if (components->scheme != "http" && components->scheme != "https") return std::nullopt;
    auto host = std::move(*components->host);
    // Example: "[::1]" becomes "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

bool UrlComponents::isHostName(std::string_view host) {
    constexpr std::size_t kMaxHostName = 253;
    constexpr std::size_t kMaxLabel = 63;
    if (host.empty()) return false;
    // A colon means an IPv6 literal. Text of INET6_ADDRSTRLEN characters or more cannot be a valid
    // one, and inet_pton decides the rest.
    if (host.find(':') != std::string_view::npos) {
        if (host.size() >= INET6_ADDRSTRLEN) return false;
        const std::string copy(host);
        in6_addr address{};
        return ::inet_pton(AF_INET6, copy.c_str(), &address) == 1;
    }
    // Example: "example.com." is checked as "example.com"; "." is empty once its dot goes, and is
    // refused.
    if (host.back() == '.') host.remove_suffix(1);  // the root's dot
    if (host.empty() || host.size() > kMaxHostName) return false;
    std::size_t label = 0;
    for (char c : host) {
        if (c == '.') {
            // A leading dot, or two dots in a row, refuses the host.
            if (label == 0) return false;
            label = 0;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        const bool allowed = byte >= 0x80 || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                             (byte >= '0' && byte <= '9') || c == '-' || c == '_';
        // Labels are counted in bytes, so each UTF-8 byte of a non-ASCII label counts toward the
        // 63.
        if (!allowed || ++label > kMaxLabel) return false;
    }
    // A second trailing dot fails here: "a.." is checked as "a.", which ends in an empty label.
    return label > 0;
}

std::optional<std::string> UrlComponents::shownHost(std::string_view host) {
    // A host with a colon is accepted only as an IPv6 literal, and is returned unchanged.
    if (host.find(':') != std::string_view::npos) {
        if (isHostName(host)) return std::string(host);
        return std::nullopt;
    }
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(host.data(), static_cast<int32_t>(host.size())));
    std::string decoded;
    text.toUTF8String(decoded);
    // Invalid UTF-8 comes back from the round trip with U+FFFD in it, so it no longer equals the
    // host and is refused.
    if (decoded != host || hasHiddenCharacters(text)) return std::nullopt;  // not UTF-8, or hiding something
    // An ASCII host skips IDNA and is returned as written, letter case included.
    if (isAscii(host)) return isHostName(host) ? std::optional<std::string>(host) : std::nullopt;

    const auto ascii = convertName(uidna_nameToASCII_UTF8, host);
    // isHostName judges the punycode form, so the label limits are measured in ASCII.
    if (!ascii || !isHostName(*ascii)) return std::nullopt;
    // The Unicode form is rebuilt from the ASCII form, so the name shown is the mapped one IDNA
    // produced, not the raw input.
    const auto unicode = convertName(uidna_nameToUnicodeUTF8, *ascii);
    // If the Unicode form cannot be made or could pass for another name, the ASCII form is shown
    // instead.
    if (!unicode || looksLikeAnother(*unicode)) return ascii;
    return unicode;
}

std::optional<std::string> UrlComponents::withHost(std::string_view url, std::string_view host) {
    // Both texts are copied below to get C strings, which a NUL byte would cut short.
    if (url.find('\0') != std::string_view::npos || host.find('\0') != std::string_view::npos) return std::nullopt;
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) return std::nullopt;
    const std::string urlCopy(url);
    const std::string hostCopy(host);
    if (curl_url_set(parsed.get(), CURLUPART_URL, urlCopy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_set(parsed.get(), CURLUPART_HOST, hostCopy.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    // The result is the whole URL as libcurl puts it back together, so it need not be written the
    // same way as `url`.
    return part(parsed.get(), CURLUPART_URL);
}

}  // namespace vael
