#include "core/text/RegistrableDomain.h"

#include <idn2.h>
#include <libpsl.h>

#include <cstdlib>

#include "core/text/UrlComponents.h"

namespace vael::RegistrableDomain {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The newest of the distribution's list and libpsl's built-in one, loaded once.
const psl_ctx_t* suffixList() {
    static const psl_ctx_t* list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return list;
}

bool isAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// One spelling per name: Unicode labels in their IDNA ASCII form (UTS 46 mapping, which also folds
// case), then ASCII lower case, so that "BÜCHER.DE", "bücher.de" and "xn--bcher-kva.de" agree.
// Nothing when the name is no valid internationalised name.
std::optional<std::string> asciiForm(std::string_view name) {
    std::string out;
    if (isAscii(name)) {
        out.assign(name);
    } else {
        const std::string input(name);
        char* converted = nullptr;
        if (idn2_to_ascii_8z(input.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK) {
            idn2_free(converted);
            return std::nullopt;
        }
        out.assign(converted);
        idn2_free(converted);
    }
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::optional<std::string> host(std::string_view text) {
    const auto components = UrlComponents::parseAllowingNoScheme(text);
    if (!components || !components->host) return std::nullopt;
    std::string_view name = *components->host;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    auto ascii = asciiForm(name);
    if (!ascii || ascii->find(':') != std::string::npos) return ascii;
    // Checked again in ASCII form: the mapping drops some characters (a soft hyphen) and turns others
    // into dots, so "a.\u00AD" or "a\u3002" would otherwise leave an empty label behind.
    // "example.com." is the same host as "example.com".
    if (!UrlComponents::isHostName(*ascii)) return std::nullopt;
    if (ascii->size() > 1 && ascii->back() == '.') ascii->pop_back();
    return ascii;
}

std::optional<std::string> registrable(std::string_view urlText) {
    auto name = host(urlText);
    if (!name) return std::nullopt;
    std::string h = std::move(*name);
    if (h.find(':') != std::string::npos) return std::nullopt;  // IPv6
    // No top-level domain is numeric, so this also rules out every IPv4 form.
    const std::size_t lastDot = h.rfind('.');
    const std::string_view last = lastDot == std::string::npos ? std::string_view(h) : std::string_view(h).substr(lastDot + 1);
    if (last.empty()) return std::nullopt;
    bool numeric = true;
    for (char c : last) numeric = numeric && isDigit(c);
    if (numeric || lastDot == std::string::npos) return std::nullopt;

    const psl_ctx_t* list = suffixList();
    if (!list) return std::nullopt;
    const char* domain = psl_registrable_domain(list, h.c_str());
    if (!domain) return std::nullopt;
    return std::string(domain);
}

std::string readableHost(std::string_view asciiHost) {
    const std::string input(asciiHost);
    char* converted = nullptr;
    if (idn2_to_unicode_8z8z(input.c_str(), &converted, 0) != IDN2_OK) {
        idn2_free(converted);
        return input;
    }
    std::string out(converted);
    idn2_free(converted);
    return out;
}

}  // namespace vael::RegistrableDomain
