#include "core/text/TextRules.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <climits>

namespace vael {

namespace {

bool isAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The text without the code points `drop` accepts at either end; bytes that are not UTF-8 stop the trim.
template <class Drop>
std::string trimmed(std::string_view text, Drop drop) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::string(text);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !drop(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !drop(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

const icu::Normalizer2* nfc() {
    static const icu::Normalizer2* normalizer = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* made = icu::Normalizer2::getNFCInstance(status);
        return U_FAILURE(status) ? nullptr : made;
    }();
    return normalizer;
}

icu::UnicodeString unicode(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) text = text.substr(0, INT32_MAX);
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

icu::UnicodeString normalized(std::string_view text) {
    icu::UnicodeString string = unicode(text);
    const auto* normalizer = nfc();
    if (normalizer == nullptr) return string;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = normalizer->normalize(string, status);
    return U_FAILURE(status) ? string : out;
}

std::string utf8(const icu::UnicodeString& string) {
    std::string out;
    string.toUTF8String(out);
    return out;
}

// Confusable skeletons only read the checker's data: one checker serves every thread.
const USpoofChecker* confusables() {
    static const USpoofChecker* checker = []() -> const USpoofChecker* {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker* made = uspoof_open(&status);
        uspoof_setChecks(made, USPOOF_CONFUSABLE, &status);
        if (U_FAILURE(status)) {
            uspoof_close(made);
            return nullptr;
        }
        return made;
    }();
    return checker;
}

// Characters that show as nothing, or only change how their neighbours show.
bool invisible(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || u_charType(c) == U_FORMAT_CHAR;
}

std::string slowNameKey(std::string_view name) {
    const icu::UnicodeString text = normalized(name);
    icu::UnicodeString visible;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        if (!invisible(c)) visible.append(c);
    }
    const auto* checker = confusables();
    if (checker == nullptr) return utf8(visible);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString skeleton;
    uspoof_getSkeletonUnicodeString(checker, 0, visible, skeleton, &status);
    if (U_FAILURE(status)) return utf8(visible);
    const auto* normalizer = nfc();
    if (normalizer == nullptr) return utf8(skeleton);
    icu::UnicodeString out = normalizer->normalize(skeleton, status);
    return utf8(U_FAILURE(status) ? skeleton : out);
}

// The key of each ASCII character alone. An ASCII name's key is theirs in a row, as long as each is
// ASCII too: the skeleton maps character by character, and ASCII has nothing invisible to drop.
const std::array<std::string, 128>& asciiKeys() {
    static const std::array<std::string, 128> keys = [] {
        std::array<std::string, 128> made;
        for (std::size_t c = 0; c < made.size(); ++c) made[c] = slowNameKey(std::string(1, static_cast<char>(c)));
        return made;
    }();
    return keys;
}

}  // namespace

std::string trimWhitespace(std::string_view text) {
    return trimmed(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

std::string trimBlanks(std::string_view text) {
    return trimmed(text, [](UChar32 c) { return u_isblank(c) != 0; });
}

std::string canonicalForm(std::string_view text) {
    if (isAscii(text)) return std::string(text);
    return utf8(normalized(text));
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (isAscii(a) && isAscii(b)) return false;
    return canonicalForm(a) == canonicalForm(b);
}

bool canonicallyLess(std::string_view a, std::string_view b) {
    // UTF-8 byte order is code point order.
    if (isAscii(a) && isAscii(b)) return a < b;
    return canonicalForm(a) < canonicalForm(b);
}

std::string nameKey(std::string_view name) {
    if (isAscii(name)) {
        const auto& keys = asciiKeys();
        std::string key;
        key.reserve(name.size());
        for (char c : name) {
            const auto& part = keys[static_cast<unsigned char>(c)];
            if (!isAscii(part)) return slowNameKey(name);
            key += part;
        }
        return key;
    }
    return slowNameKey(name);
}

bool sameName(std::string_view a, std::string_view b) { return a == b || nameKey(a) == nameKey(b); }

std::string utf8Lossy(const std::uint8_t* bytes, std::size_t size) {
    std::string out;
    out.reserve(size);
    std::size_t i = 0;
    while (i < size) {
        // Chunks stay within int32_t for ICU's macros.
        const auto chunk = static_cast<int32_t>(std::min<std::size_t>(size - i, INT32_MAX / 2));
        int32_t at = 0;
        while (at < chunk) {
            UChar32 c = 0;
            int32_t start = at;
            U8_NEXT(bytes + i, at, chunk, c);
            if (c < 0) {
                out += "\xEF\xBF\xBD";
            } else {
                out.append(reinterpret_cast<const char*>(bytes + i + start), static_cast<std::size_t>(at - start));
            }
        }
        i += static_cast<std::size_t>(chunk);
    }
    return out;
}

bool containsIgnoringCase(std::string_view text, std::string_view query) {
    icu::UnicodeString haystack = normalized(text);
    icu::UnicodeString needle = normalized(query);
    haystack.foldCase();
    needle.foldCase();
    return haystack.indexOf(needle) >= 0;
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString string = unicode(text);
    string.toLower(icu::Locale::getRoot());
    return utf8(string);
}

}  // namespace vael
