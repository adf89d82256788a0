#include "core/text/TextRules.h"

#include "core/text/UnicodeText.h"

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

const icu::Normalizer2* loaded(const icu::Normalizer2* (*instance)(UErrorCode&)) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* made = instance(status);
    return U_FAILURE(status) ? nullptr : made;
}

const icu::Normalizer2* nfc() {
    static const icu::Normalizer2* normalizer = loaded(icu::Normalizer2::getNFCInstance);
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

// Confusable skeletons and restriction levels only read the checker's data: one checker serves
// every thread.
const USpoofChecker* spoofChecker() {
    static const USpoofChecker* checker = []() -> const USpoofChecker* {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker* made = uspoof_open(&status);
        uspoof_setChecks(made, USPOOF_CONFUSABLE | USPOOF_RESTRICTION_LEVEL, &status);
        // Latin with one other script but Cyrillic or Greek (Han with kana, say), or one script alone.
        uspoof_setRestrictionLevel(made, USPOOF_MODERATELY_RESTRICTIVE);
        if (U_FAILURE(status)) {
            uspoof_close(made);
            return nullptr;
        }
        return made;
    }();
    return checker;
}

const icu::Normalizer2* nfkc() {
    static const icu::Normalizer2* normalizer = loaded(icu::Normalizer2::getNFKCInstance);
    return normalizer;
}

// Characters that show as a gap between words: white space, and the fillers and the blank braille
// pattern, which are drawn as empty glyphs.
bool showsAsBlank(UChar32 c) {
    switch (c) {
        case 0x115F: case 0x1160: case 0x3164: case 0xFFA0:  // Hangul fillers
        case 0x2800:                                           // braille pattern blank
            return true;
        default: return u_isUWhiteSpace(c) != 0;
    }
}

// Characters that show as nothing, or only change how their neighbours show.
bool invisible(UChar32 c) {
    if (showsAsBlank(c)) return false;
    return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || u_charType(c) == U_FORMAT_CHAR;
}

// Letters that show as another in common fonts but that the skeleton keeps apart, as that other.
UChar32 foldMissedLookAlike(UChar32 c) {
    switch (c) {
        case 0x051A: return u'Q';    // Cyrillic Qa
        case 0x04CF: return u'l';    // Cyrillic small palochka
        case 0x03C9: return u'w';    // Greek omega, as Cyrillic omega already is
        case 0xA78D: return 0x0427;  // Latin turned H, as Cyrillic Che
        case 0x0265: return 0x0447;  // its small form, as small Che
        case 0xA646: return u'l';    // Cyrillic iota, as Latin iota already is
        case 0xA72A: return 0x0190;  // Latin tresillo, as open E
        case 0xA72B: return 0x025B;  // its small form, as small open e
        default: return c;
    }
}

// Every blank a space, and the invisible characters left out.
icu::UnicodeString blanksAsSpaces(const icu::UnicodeString& text) {
    icu::UnicodeString visible;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        if (showsAsBlank(c)) visible.append(u' ');
        else if (!invisible(c)) visible.append(c);
    }
    return visible;
}

// A run of spaces reads as one, and spaces at the ends as none.
std::string singleSpaced(std::string key) {
    std::string out;
    out.reserve(key.size());
    for (char c : key) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out.push_back(c);
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The key before its spaces are made single: it maps each character on its own.
std::string characterKey(std::string_view name) {
    icu::UnicodeString visible = blanksAsSpaces(normalized(name));
    UErrorCode status = U_ZERO_ERROR;
    // Compatibility forms (Arabic presentation forms, full-width letters, ligatures) as what they show.
    if (const auto* compatibility = nfkc()) {
        icu::UnicodeString folded = compatibility->normalize(visible, status);
        if (U_SUCCESS(status)) visible = std::move(folded);
        status = U_ZERO_ERROR;
    }
    icu::UnicodeString letters;
    for (int32_t i = 0; i < visible.length();) {
        const UChar32 c = visible.char32At(i);
        i += U16_LENGTH(c);
        letters.append(foldMissedLookAlike(c));
    }
    const auto* checker = spoofChecker();
    if (checker == nullptr) return utf8(letters);
    icu::UnicodeString skeleton;
    uspoof_getSkeletonUnicodeString(checker, 0, letters, skeleton, &status);
    if (U_FAILURE(status)) return utf8(letters);
    const auto* normalizer = nfc();
    if (normalizer == nullptr) return utf8(skeleton);
    icu::UnicodeString out = normalizer->normalize(skeleton, status);
    return utf8(U_FAILURE(status) ? skeleton : out);
}

bool controlOrLineBreak(UChar32 c) {
    const auto type = u_charType(c);
    return type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Why the window and prompts would not show the name as it is stored, or nothing: a look-alike could
// hide in what they leave out. A character they keep that still shows as nothing, a variation
// selector after a letter that has no variants, say, counts as left out.
std::optional<std::string> hiddenPart(std::string_view name) {
    const icu::UnicodeString text = unicode(name);
    bool hides = displayLine(name) != name;
    int marks = 0;
    UChar32 previous = 0;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        const auto type = u_charType(c);
        if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK) {
            if (++marks > kMaxCombiningMarks)
                return "A name cannot stack more than three marks on one letter: write each letter with three at most.";
        } else if (!u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER)) {
            marks = 0;
        }
        const bool selector = u_hasBinaryProperty(c, UCHAR_VARIATION_SELECTOR);
        // A selector picks how an emoji or a letter with variants shows; a joiner the display kept
        // joins two emoji.
        const bool selects = selector && (previous >= 0x80 || u_hasBinaryProperty(previous, UCHAR_EMOJI));
        if (invisible(c) && c != 0x200D && !selects) hides = true;
        if (!selector) previous = c;
    }
    if (hides) {
        return "A name cannot hold invisible characters (a zero-width space, a soft hyphen or a direction mark, "
               "say): type it without them.";
    }
    bool cut = false;
    if (columnsHead(name, std::string::npos, cut) != name) {
        return "A name cannot hold a character joined from more than " + std::to_string(kMostClusterCodePoints) +
               " parts: write a simpler one.";
    }
    return std::nullopt;
}

// Letters, marks and digits make words; anything else (white space, punctuation, symbols) is between.
bool inWord(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0; }

// Whether a word mixes scripts beyond what one writing system does.
bool mixesScripts(const icu::UnicodeString& word) {
    const auto* checker = spoofChecker();
    if (checker == nullptr || word.isEmpty()) return false;
    UErrorCode status = U_ZERO_ERROR;
    const auto result = uspoof_checkUnicodeString(checker, word, nullptr, &status);
    return U_SUCCESS(status) && (result & USPOOF_RESTRICTION_LEVEL) != 0;
}

// The key of each ASCII character alone. An ASCII name's key is theirs in a row, as long as each is
// ASCII too: the skeleton maps character by character, and ASCII has nothing invisible to drop.
const std::array<std::string, 128>& asciiKeys() {
    static const std::array<std::string, 128> keys = [] {
        std::array<std::string, 128> made;
        for (std::size_t c = 0; c < made.size(); ++c) made[c] = characterKey(std::string(1, static_cast<char>(c)));
        return made;
    }();
    return keys;
}

}  // namespace

std::string trimWhitespace(std::string_view text) {
    return trimmed(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

std::string trimmedName(std::string_view text) { return trimmed(text, showsAsBlank); }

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
            if (!isAscii(part)) return singleSpaced(characterKey(name));
            key += part;
        }
        return singleSpaced(std::move(key));
    }
    return singleSpaced(characterKey(name));
}

bool sameName(std::string_view a, std::string_view b) { return a == b || nameKey(a) == nameKey(b); }

namespace {

// ASCII whose blanks are single spaces between words: spelled as it is.
bool plainAscii(std::string_view text) {
    if (!isAscii(text)) return false;
    if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= '\t' && c <= '\r') || (c == ' ' && i > 0 && text[i - 1] == ' ')) return false;
    }
    return true;
}

}  // namespace

std::string spelling(std::string_view name) {
    if (plainAscii(name)) return std::string(name);
    return singleSpaced(utf8(blanksAsSpaces(normalized(name))));
}

bool spelledAlike(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (plainAscii(a) && plainAscii(b)) return false;
    return spelling(a) == spelling(b);
}

std::optional<std::string> nameFault(std::string_view name) {
    const icu::UnicodeString text = normalized(name);
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        if (controlOrLineBreak(c)) {
            return "A name cannot hold a control character or a line break: write it on one line, without "
                   "them.";
        }
    }
    if (displayColumns(name) > kLongestNameColumns) {
        return "A name can take at most " + std::to_string(kLongestNameColumns) +
               " columns (a wide letter takes two): shorten it.";
    }
    if (isAscii(name)) return std::nullopt;
    if (auto hidden = hiddenPart(name)) return hidden;
    icu::UnicodeString word;
    for (int32_t i = 0; i <= text.length();) {
        const UChar32 c = i < text.length() ? text.char32At(i) : U_SENTINEL;
        i += c == U_SENTINEL ? 1 : U16_LENGTH(c);
        if (c != U_SENTINEL && inWord(c)) {
            word.append(c);
            continue;
        }
        if (mixesScripts(word)) {
            return "\u201C" + utf8(word) +
                   "\u201D mixes letters of scripts that look alike, as a look-alike of another name does: "
                   "write each word in one script.";
        }
        word.remove();
    }
    return std::nullopt;
}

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
