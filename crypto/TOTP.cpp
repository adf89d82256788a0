/*
 * Turns an item's seed field into TOTP parameters and codes. parameters() tells an otpauth link
 * from a bare Base32 secret by its scheme. For a link, parseLink splits it into type, label and
 * query, and readQuery fills LinkParameters. The values are then checked into an OTPAuthURI: a
 * well-formed link that cannot be served is refused as uncomputable, and anything else that is
 * wrong fails as invalid. code() runs HMAC over the big-endian time-step counter and truncates the
 * result to the seed's digits; remaining() needs only the period. Every helper here is stateless.
 */
#include "crypto/TOTP.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <cctype>
#include <optional>
#include <utility>

#include "crypto/Base32.h"

namespace vael::TOTP {

namespace {

// Matched case-insensitively against the start of the trimmed field; parseLink assumes that prefix
// is present and skips exactly this many characters.
constexpr std::string_view kScheme = "otpauth://";
// Used only by remaining() for a field that does not parse; it matches OTPAuthURI's own default
// period.
constexpr std::uint32_t kDefaultPeriod = 30;
// Shared by the link-type check and the encoder check, so both ways a link can ask for Steam codes
// give the same sentence.
constexpr const char* kSteamRefusal = "Vael can't compute Steam Guard codes.";

[[noreturn]] void fail(const char* message) { throw TOTPError(message); }

// Only the six ASCII white-space characters count, independent of locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// The cast to unsigned char keeps bytes above 0x7F from reaching std::tolower as negative values,
// which it does not accept.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Returns -1 for anything that is not a hex digit, which percentDecoded treats as a broken escape.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes. plusIsSpace is true for query values and false for the label, so "a+b"
// becomes "a b" in a query but stays "a+b" in the label.
std::string percentDecoded(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // An escape needs two characters after the '%': for "a%2" (size 3, i 1), i + 2 equals
            // the size and the link is rejected.
            if (i + 2 >= text.size()) fail("the link has a broken percent escape");
            const int hi = hexDigit(text[i + 1]);
            const int lo = hexDigit(text[i + 2]);
            if (hi < 0 || lo < 0) fail("the link has a broken percent escape");
            out.push_back(static_cast<char>(hi * 16 + lo));
            // Skips the two hex digits; the loop's own increment then steps past the last one.
            i += 2;
        } else if (plusIsSpace && text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Spaces, hyphens and tabs are dropped so that grouped secrets decode. The kept characters are
// gathered in SecureBytes rather than a std::string, and the buffer is shrunk to the kept count n.
SecureBytes decodeSecret(std::string_view text) {
    SecureBytes cleaned;
    cleaned.resize(text.size());
    std::size_t n = 0;
    for (char c : text)
        if (c != ' ' && c != '-' && c != '\t') cleaned[n++] = static_cast<std::uint8_t>(c);
    cleaned.resize(n);
    auto decoded = base32Decode(cleaned.view());
    if (!decoded) fail("the secret is not valid Base32");
    SecureBytes secret(std::move(*decoded));
    // Base32 text that decodes to zero bytes, such as a field made only of separators, is refused
    // rather than giving a code from an empty key.
    if (secret.empty()) fail("the secret is empty");
    return secret;
}

// Accepts 1 to 10 ASCII digits only, with no sign or spaces. Ten digits stay below 10^10, so the
// uint64 accumulation cannot overflow before the max check; "0123" parses to 123.
std::uint64_t parseNumber(std::string_view text, std::uint64_t max, const char* message) {
    if (text.empty() || text.size() > 10) fail(message);
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') fail(message);
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > max) fail(message);
    return value;
}

[[noreturn]] void refuse(const std::string& sentence) { throw TOTPError(sentence, TOTPError::Kind::uncomputable); }

// The query's parameters this vault reads, percent-decoded; an empty one is absent (a blank
// "issuer=" leaves the label's issuer, a blank "algorithm=" means SHA1), the first of repeated ones
// counts and unknown ones are ignored.
struct LinkParameters {
    std::optional<std::string> secret, issuer, algorithm, digits, period, encoder;

    // Only the secret's text is wiped when the parameters go out of scope, whether parseLink
    // returns or throws.
    ~LinkParameters() {
        if (secret) sodium_memzero(secret->data(), secret->size());
    }
};

// Splits on '&' and then on the first '='. A pair without '=' or with an empty value is skipped,
// key names match case-insensitively, and a filled slot is never overwritten. For
// "secret=AB&Secret=CD&digits=", secret stays "AB" and digits stays absent.
void readQuery(std::string_view query, LinkParameters& into) {
    const std::pair<std::string_view, std::optional<std::string>*> known[] = {
        {"secret", &into.secret}, {"issuer", &into.issuer}, {"algorithm", &into.algorithm},
        {"digits", &into.digits}, {"period", &into.period}, {"encoder", &into.encoder},
    };
    while (!query.empty()) {
        // find returns npos for the last pair, which min turns into the remaining length.
        const std::size_t end = std::min(query.find('&'), query.size());
        const std::string_view pair = query.substr(0, end);
        // Drops the pair and its '&'; with no following '&', the min empties the query and ends
        // the loop.
        query.remove_prefix(std::min(end + 1, query.size()));
        const std::size_t eq = pair.find('=');
        const std::string_view key = pair.substr(0, eq);
        const std::string_view raw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        for (const auto& [name, slot] : known) {
            if (equalsIgnoringCase(key, name) && !*slot && !raw.empty()) *slot = percentDecoded(raw, true);
        }
    }
}

OTPAuthURI parseLink(std::string_view link) {
    std::string_view rest = link.substr(kScheme.size());
    const std::size_t slash = rest.find('/');
    const std::size_t question = rest.find('?');
    // The type is the text before the first '/' or '?', whichever comes first. For
    // "totp/Issuer:account?secret=..." it is "totp"; a link with neither character is all type.
    const std::string_view type = rest.substr(0, std::min(slash, question));
    // What a link asks for is judged before its secret: the owner learns why no code will come.
    if (equalsIgnoringCase(type, "steam")) refuse(kSteamRefusal);
    if (equalsIgnoringCase(type, "hotp")) refuse("Vael can't compute counter-based (HOTP) codes.");
    // Any other type, including an empty one, is a malformed link rather than an uncomputable one.
    if (!equalsIgnoringCase(type, "totp")) fail("only time-based links are supported");

    OTPAuthURI seed;
    std::string_view label;
    // A label exists only when a '/' comes before any '?'; a '/' inside the query belongs to a
    // parameter value.
    if (slash != std::string_view::npos && (question == std::string_view::npos || slash < question))
        label = rest.substr(slash + 1, question == std::string_view::npos ? std::string_view::npos : question - slash - 1);
    const std::string_view query = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);

    std::optional<std::string> labelIssuer;
    if (!label.empty()) {
        // The label is decoded without plus-as-space. "Issuer:%20account" decodes to "Issuer:
        // account", giving issuer "Issuer" and, after the leading space is trimmed, account
        // "account".
        std::string decoded = percentDecoded(label, false);
        const std::size_t colon = decoded.find(':');
        if (colon == std::string::npos) {
            seed.account = decoded;
        } else {
            labelIssuer = decoded.substr(0, colon);
            std::string_view account = decoded;
            account.remove_prefix(colon + 1);
            while (!account.empty() && account.front() == ' ') account.remove_prefix(1);
            seed.account = std::string(account);
        }
    }

    LinkParameters parameters;
    readQuery(query, parameters);
    // An encoder turns the same HMAC into other characters (Steam's five letters and digits); a code
    // of digits would look valid and never be accepted.
    if (parameters.encoder) {
        if (equalsIgnoringCase(*parameters.encoder, "steam")) refuse(kSteamRefusal);
        refuse("Vael can't compute codes in this link's encoding.");
    }
    // The secret is required only after the type and encoder checks, so those links are refused
    // with their reason even when they have no secret.
    if (!parameters.secret) fail("the link has no secret");
    seed.secret = decodeSecret(*parameters.secret);
    // An absent algorithm keeps OTPAuthURI's SHA-1 default; names match in any case, so "sha256"
    // is accepted.
    if (parameters.algorithm) {
        const auto& name = *parameters.algorithm;
        if (equalsIgnoringCase(name, "SHA1")) seed.algorithm = TOTPAlgorithm::sha1;
        else if (equalsIgnoringCase(name, "SHA256")) seed.algorithm = TOTPAlgorithm::sha256;
        else if (equalsIgnoringCase(name, "SHA512")) seed.algorithm = TOTPAlgorithm::sha512;
        else refuse("Vael can't compute codes with this link's algorithm (only SHA1, SHA256 and SHA512).");
    }
    if (parameters.digits) {
        // Parsed up to the uint32 maximum so that a value such as 12 can still be named in the
        // refusal sentence; non-digits fail as invalid.
        const auto digits = parseNumber(*parameters.digits, 0xFFFFFFFFu, "the link's digits are not usable");
        if (digits < 6 || digits > 8)
            refuse("Vael can't compute " + std::to_string(digits) + "-digit codes (only 6 to 8 digits).");
        seed.digits = static_cast<int>(digits);
    }
    if (parameters.period) {
        // The bound keeps the period within a positive signed 32-bit value, so remaining()'s int
        // result stays in range. Zero is rejected separately because code() divides by the period.
        const auto period = parseNumber(*parameters.period, 0x7FFFFFFFu, "the link's period is not usable");
        if (period == 0) fail("the link's period is not usable");
        seed.period = static_cast<std::uint32_t>(period);
    }
    seed.issuer = std::move(parameters.issuer);
    // The query's issuer wins; the label's prefix is used only when the query has none.
    if (!seed.issuer && labelIssuer) seed.issuer = std::move(labelIssuer);
    return seed;
}

// The closing return covers a value outside the three enumerators, which the switch does not list.
const EVP_MD* digestOf(TOTPAlgorithm algorithm) {
    switch (algorithm) {
        case TOTPAlgorithm::sha1: return EVP_sha1();
        case TOTPAlgorithm::sha256: return EVP_sha256();
        case TOTPAlgorithm::sha512: return EVP_sha512();
    }
    return EVP_sha1();
}

// Whole seconds since 1970, rounded down.
std::int64_t unixSeconds(TimePoint date) {
    return std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
}

}  // namespace

// A field counts as a link only if, after trimming, it starts with the scheme in any case;
// anything else is read as a bare secret with all defaults.
OTPAuthURI parameters(std::string_view fieldValue) {
    const std::string_view text = trimmed(fieldValue);
    if (text.size() >= kScheme.size() && equalsIgnoringCase(text.substr(0, kScheme.size()), kScheme))
        return parseLink(text);
    OTPAuthURI seed;
    seed.secret = decodeSecret(text);
    return seed;
}

std::string code(const OTPAuthURI& seed, TimePoint date) {
    // Checked again here because this overload takes a seed built by any caller, not only by
    // parameters().
    if (seed.secret.empty()) fail("the secret is empty");
    if (seed.digits < 6 || seed.digits > 8 || seed.period == 0) fail("the seed's parameters are not usable");
    const std::int64_t seconds = unixSeconds(date);
    if (seconds < 0) fail("no code exists before 1970");
    // The time-step counter: at 59 s with period 30 it is 1, and at 60 s it is 2.
    const std::uint64_t counter = static_cast<std::uint64_t>(seconds) / seed.period;

    std::uint8_t message[8];
    // The counter becomes HMAC's 8-byte message, most significant byte first.
    for (int i = 0; i < 8; ++i) message[i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    std::uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int macSize = 0;
    // Every supported digest gives at least 20 bytes, which keeps offset + 3 (at most 18) inside
    // the MAC.
    if (!HMAC(digestOf(seed.algorithm), seed.secret.data(), static_cast<int>(seed.secret.size()), message,
              sizeof message, mac, &macSize) || macSize < 20)
        fail("the code could not be computed");

    // Dynamic truncation (RFC 4226, section 5.3).
    const unsigned offset = mac[macSize - 1] & 0x0F;
    // Four bytes from the offset, with the top bit cleared, give a 31-bit value; if the last MAC
    // byte is 0x5A, the offset is 10 and bytes 10 to 13 are read.
    const std::uint32_t binary = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                                 (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                                 (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
    // The MAC is wiped as soon as the truncated value has been taken.
    OPENSSL_cleanse(mac, sizeof mac);
    std::uint32_t modulus = 1;
    // 10^digits is at most 10^8, which fits in 32 bits.
    for (int i = 0; i < seed.digits; ++i) modulus *= 10;
    std::string text = std::to_string(binary % modulus);
    // Leading zeros are restored: with 6 digits, a value of 1234 becomes "001234".
    return std::string(static_cast<std::size_t>(seed.digits) - text.size(), '0') + text;
}

std::string code(std::string_view fieldValue, TimePoint date) { return code(parameters(fieldValue), date); }

// Computes a throwaway code at the default TimePoint so the digest and HMAC are loaded ahead of
// time; any exception is swallowed because only the loading matters.
void prepare() {
    try {
        (void)code("AAAAAAAA", TimePoint{});
    } catch (const std::exception&) {
        // The first real code then says what failed.
    }
}

int remaining(std::string_view fieldValue, TimePoint date) {
    std::uint32_t period = kDefaultPeriod;
    try {
        period = parameters(fieldValue).period;
    } catch (const TOTPError&) {
        // A field that is no code still counts down in the default period.
    }
    const std::int64_t seconds = unixSeconds(date);
    // C++ % keeps the dividend's sign, so a time before 1970 gives a negative remainder that is
    // moved into 0..period-1: -1 s with period 30 gives -1, then 29.
    std::int64_t into = seconds % static_cast<std::int64_t>(period);
    if (into < 0) into += period;
    // At 59 s with period 30, 29 seconds into the step leave 1; exactly on a boundary (60 s), the
    // full 30 remain.
    return static_cast<int>(static_cast<std::int64_t>(period) - into);
}

}  // namespace vael::TOTP
