/*
 * Tests TOTP code generation, from an otpauth link or a bare base32 secret, against published test
 * vectors. It also tests how a link's parameters are read: issuer and account from the label or
 * query, digits, period and secret. Unusable seeds throw a TOTPError of kind invalid. Well-formed
 * links for codes that cannot be made throw kind uncomputable with a sentence giving the reason.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "crypto/Base32.h"
#include "crypto/TOTP.h"

using namespace vael;

namespace {

TimePoint at(std::int64_t unixSeconds) { return TimePoint(std::chrono::seconds(unixSeconds)); }

// Builds a link that carries the ASCII seed as base32 with the given algorithm and digit count, 8
// digits by default, so results compare directly with the vectors.
std::string link(const std::string& ascii, const char* algorithm, int digits = 8) {
    return "otpauth://totp/RFC:test?secret=" + base32Encode(bytesOf(ascii)) + "&algorithm=" + algorithm +
           "&digits=" + std::to_string(digits);
}

// Returns the kind of the TOTPError that code throws at 59 s, or nothing if a code is made.
std::optional<TOTPError::Kind> kindOfFailure(const std::string& text) {
    try {
        (void)TOTP::code(text, at(59));
    } catch (const TOTPError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// The seeds are 20, 32 and 64 bytes long, one each for SHA1, SHA256 and SHA512.
const std::string kSha1Seed = "12345678901234567890";
const std::string kSha256Seed = "12345678901234567890123456789012";
const std::string kSha512Seed = "1234567890123456789012345678901234567890123456789012345678901234";

}  // namespace

// RFC 6238, Appendix B (its last time, in 2603, lies beyond the system clock's range).
TEST(TOTP, MatchesTheRfcTestVectors) {
    struct Vector {
        std::int64_t time;
        const char* sha1;
        const char* sha256;
        const char* sha512;
    };
    const Vector vectors[] = {
        {59, "94287082", "46119246", "90693936"},
        {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"},
        {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.time);
        EXPECT_EQ(TOTP::code(link(kSha1Seed, "SHA1"), at(v.time)), v.sha1);
        EXPECT_EQ(TOTP::code(link(kSha256Seed, "SHA256"), at(v.time)), v.sha256);
        EXPECT_EQ(TOTP::code(link(kSha512Seed, "SHA512"), at(v.time)), v.sha512);
        // Six and seven digits are the same number cut shorter.
        EXPECT_EQ(TOTP::code(link(kSha1Seed, "sha1", 6), at(v.time)), std::string(v.sha1).substr(2));
        EXPECT_EQ(TOTP::code(link(kSha1Seed, "SHA1", 7), at(v.time)), std::string(v.sha1).substr(1));
    }
}

TEST(TOTP, BareSecretUsesTheDefaultsAndAnyPeriodWorks) {
    const std::string bare = base32Encode(bytesOf(kSha1Seed));
    // A bare secret takes 6 digits, 30 s and SHA1, so at 59 s it gives the last six digits of the
    // SHA1 vector.
    EXPECT_EQ(TOTP::code(bare, at(59)), "287082");
    std::string spaced;
    for (std::size_t i = 0; i < bare.size(); ++i) {
        // The secret is rewritten in lower case with a space every four symbols and wrapped in
        // spaces and a newline, and all of that must be ignored.
        if (i > 0 && i % 4 == 0) spaced.push_back(' ');
        spaced.push_back(static_cast<char>(std::tolower(bare[i])));
    }
    EXPECT_EQ(TOTP::code("  " + spaced + "\n", at(59)), "287082");
    // Counter 1 with a 60-second period is at 60..119.
    EXPECT_EQ(TOTP::code(link(kSha1Seed, "SHA1") + "&period=60", at(119)), "94287082");
    EXPECT_EQ(TOTP::code(link(kSha1Seed, "SHA1") + "&period=60", at(120)), TOTP::code(link(kSha1Seed, "SHA1"), at(60)));
}

TEST(TOTP, RemainingCountsDownWithinThePeriod) {
    const std::string seed = "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=60";
    // remaining is the period minus the time's offset within it: 60 at 0 s, 1 at 59 s, and 60
    // again when 60 s starts a new period.
    EXPECT_EQ(TOTP::remaining(seed, at(0)), 60);
    EXPECT_EQ(TOTP::remaining(seed, at(59)), 1);
    EXPECT_EQ(TOTP::remaining(seed, at(60)), 60);
    // 59.999 s still lies in second 59, so 1 s remains, not 0.
    EXPECT_EQ(TOTP::remaining(seed, TimePoint(std::chrono::milliseconds(59'999))), 1);
    // With the default 30 s period, 1000 mod 30 = 10, which leaves 20.
    EXPECT_EQ(TOTP::remaining("JBFHX9CSUMMI2IFV", at(1000)), 20);
    EXPECT_EQ(TOTP::remaining("not a seed", at(1000)), 20);  // counts as 30 s
}

TEST(TOTP, ReadsIssuerAndAccountFromTheLink) {
    struct Case {
        const char* link;
        std::optional<std::string> issuer;
        std::optional<std::string> account;
        int digits;
        std::uint32_t period;
    };
    // The label is split at a colon after percent-decoding, with the space after the colon
    // dropped. A + in issuer reads as a space, an upper-case scheme and key are accepted, and the
    // later !! secret does not replace the first.
    const Case cases[] = {
        {"otpauth://totp/ACME%20Co:john@example.com?secret=JBFHX9CSUMMI2IFV&issuer=ACME%20Co&digits=8&period=45",
         "ACME Co", "john@example.com", 8, 45},
        {"otpauth://totp/Label%3A%20alice?secret=JBFHX9CSUMMI2IFV", "Label", "alice", 6, 30},
        {"otpauth://totp/alice?secret=JBFHX9CSUMMI2IFV&issuer=Param+Issuer", "Param Issuer", "alice", 6, 30},
        {"otpauth://totp/Issuer:?secret=JBFHX9CSUMMI2IFV", "Issuer", "", 6, 30},
        {"OTPAUTH://TOTP/?SECRET=jbakq3syrdoz7pza", std::nullopt, std::nullopt, 6, 30},
        {"otpauth://totp?secret=JBFHX9CSUMMI2IFV&secret=!!&unknown=1", std::nullopt, std::nullopt, 6, 30},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&encoder=", std::nullopt, "x", 6, 30},
        // An empty parameter is an absent one: the label's issuer stays, and a later value counts.
        {"otpauth://totp/ACME:alice?secret=JBFHX9CSUMMI2IFV&issuer=&algorithm=&digits=&period=", "ACME", "alice", 6,
         30},
        {"otpauth://totp/x?issuer=&secret=&secret=JBFHX9CSUMMI2IFV&digits=&digits=8", std::nullopt, "x", 8, 30},
        {"JBFHX9CSUMMI2IFV", std::nullopt, std::nullopt, 6, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const OTPAuthURI uri = TOTP::parameters(c.link);
        EXPECT_EQ(uri.issuer, c.issuer);
        EXPECT_EQ(uri.account, c.account);
        EXPECT_EQ(uri.digits, c.digits);
        EXPECT_EQ(uri.period, c.period);
        // Every case must yield the same secret bytes, so each way of writing the secret decodes
        // alike.
        EXPECT_EQ(uri.secret, SecureBytes(std::string_view("Hello!\xDE\xAD\xBE\xEF")));
    }
    // An empty algorithm counts as absent and falls back to SHA1.
    EXPECT_EQ(TOTP::code("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&algorithm=", at(59)),
              TOTP::code("JBFHX9CSUMMI2IFV", at(59)));
}

TEST(TOTP, UnusableSeedsRaiseTOTPError) {
    // These fail for a symbol outside the base32 alphabet, a missing or empty secret, non-numeric,
    // zero, negative or overflowing numbers, bad percent escapes, and a type other than totp.
    const char* cases[] = {
        "",
        "   ",
        "JBSWY3DPEHPK3PX1",
        "JBSWY3DPE",  // 9 symbols: no whole byte count
        "otpauth://totp/x",
        "otpauth://totp/x?issuer=a",
        "otpauth://totp/x?secret=",
        "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=six",
        "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=0",
        "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=-30",
        "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=99999999999",
        "otpauth://totp/bad%2?secret=JBFHX9CSUMMI2IFV",
        "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&issuer=%G1",
        "otpauth://motp/x?secret=JBFHX9CSUMMI2IFV",
        "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=99999999999",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW(TOTP::parameters(text), TOTP::TOTPError);
        EXPECT_EQ(kindOfFailure(text), TOTPError::Kind::invalid);
    }
    // A time before the Unix epoch is refused even with a good secret.
    EXPECT_THROW(TOTP::code("JBFHX9CSUMMI2IFV", at(-1)), TOTPError);
}

// A well-formed link that asks for a code this vault cannot make gives no code at all, never a
// six-digit one the service would refuse, and says why.
TEST(TOTP, LinksForCodesItCannotComputeAreRefusedWithTheReason) {
    const std::string steam = "Vael can't compute Steam Guard codes.";
    const std::string base = "otpauth://totp/Steam:alice?secret=JBFHX9CSUMMI2IFV&issuer=Steam";
    // Steam is named even when the link also says 5 digits, or when ENCODER=Steam is written in
    // other letter case with an unusable secret, so the Steam reason is found before any other.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {base + "&encoder=steam", steam},
        // As one desktop password manager writes it: Steam's five characters, before anything else.
        {base + "&period=30&digits=5&encoder=steam", steam},
        {"otpauth://totp/x?ENCODER=Steam&secret=!!", steam},
        {"otpauth://steam/Steam:alice?secret=JBFHX9CSUMMI2IFV", steam},
        {base + "&encoder=yandex", "Vael can't compute codes in this link's encoding."},
        {"otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV&counter=1", "Vael can't compute counter-based (HOTP) codes."},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=5", "Vael can't compute 5-digit codes (only 6 to 8 digits)."},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=10", "Vael can't compute 10-digit codes (only 6 to 8 digits)."},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&algorithm=MD5",
         "Vael can't compute codes with this link's algorithm (only SHA1, SHA256 and SHA512)."},
    };
    for (const auto& [text, sentence] : cases) {
        SCOPED_TRACE(text);
        try {
            (void)TOTP::code(text, at(59));
            ADD_FAILURE() << "a code was computed";
        } catch (const TOTPError& error) {
            EXPECT_EQ(error.kind(), TOTPError::Kind::uncomputable);
            EXPECT_EQ(std::string(error.what()), sentence);
        }
    }
}
