/*
 * Splits UTF-8 text into grapheme clusters with ICU's root-locale character break iterator, to
 * count or take clusters from either end, to measure and cut text by display columns, and to drop
 * what would not show. Each thread keeps one iterator from characterBreaks, and BreaksOver points
 * it at a text only while it lives. Without break data, or for texts over INT32_MAX bytes, the
 * functions fall back to bytes or code points. displaySafe and displayLine share filtered and
 * differ only in whether line breaks become spaces first.
 */
#include "core/text/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <climits>
#include <cstdint>
#include <memory>

#include "core/text/CharacterBreaks.h"

namespace vael {

// A break iterator keeps its own text and position, so each thread gets its own. The result is
// null when ICU cannot create one, and every caller checks for that.
icu::BreakIterator* characterBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return iterator.get();
}

namespace {

// The iterator over a text while this lives; afterwards it keeps no pointer into the caller's text.
class BreaksOver {
public:
    BreaksOver(icu::BreakIterator& iterator, std::string_view utf8) : iterator_(iterator) {
        utext_openUTF8(&text_, utf8.data(), static_cast<int64_t>(utf8.size()), &status_);
        iterator_.setText(&text_, status_);
    }
    // Before text_ is closed, the iterator is pointed at an empty text. It outlives this object,
    // so it must not keep a pointer into the caller's string.
    ~BreaksOver() {
        UText empty = UTEXT_INITIALIZER;
        utext_openUTF8(&empty, "", 0, &status_);
        iterator_.setText(&empty, status_);
        utext_close(&empty);
        utext_close(&text_);
    }
    BreaksOver(const BreaksOver&) = delete;
    BreaksOver& operator=(const BreaksOver&) = delete;
    icu::BreakIterator* operator->() { return &iterator_; }

private:
    icu::BreakIterator& iterator_;
    UErrorCode status_ = U_ZERO_ERROR;
    UText text_ = UTEXT_INITIALIZER;
};

}  // namespace

// Walks forward once to count every cluster, then steps back from the end by up to n boundaries.
// For "ab" with n = 1 the boundaries are 0, 1 and 2, so count is 2 and the tail is "b". When n is
// more than the count, previous() reaches DONE and the tail is the whole text. In the fallback,
// count and tail are in bytes.
GraphemeTail graphemeTail(std::string_view utf8, std::size_t n) {
    GraphemeTail result;
    if (utf8.empty()) return result;
    auto* iterator = characterBreaks();
    if (iterator == nullptr || utf8.size() > static_cast<std::size_t>(INT32_MAX)) {
        // No ICU data: fall back to bytes rather than fail an answer.
        result.count = utf8.size();
        result.tail = utf8.substr(utf8.size() - std::min(n, utf8.size()));
        return result;
    }
    BreaksOver breaks(*iterator, utf8);
    breaks->first();
    while (breaks->next() != icu::BreakIterator::DONE) ++result.count;
    int32_t start = breaks->last();
    for (std::size_t i = 0; i < n; ++i) {
        int32_t previous = breaks->previous();
        if (previous == icu::BreakIterator::DONE) break;
        start = previous;
    }
    result.tail = utf8.substr(static_cast<std::size_t>(start));
    return result;
}

std::string graphemeHead(std::string_view utf8, std::size_t n) {
    auto* iterator = characterBreaks();
    if (utf8.size() <= n) return std::string(utf8);  // no text of n bytes has more than n clusters
    if (iterator == nullptr || utf8.size() > static_cast<std::size_t>(INT32_MAX)) {
        // No ICU data: cut at a code point boundary rather than fail.
        std::size_t end = n;
        while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
        return std::string(utf8.substr(0, end));
    }
    BreaksOver breaks(*iterator, utf8);
    // Each next() moves end one cluster on. DONE means the text has fewer than n clusters, so the
    // head is the whole text.
    int32_t end = breaks->first();
    for (std::size_t i = 0; i < n; ++i) {
        const int32_t next = breaks->next();
        if (next == icu::BreakIterator::DONE) break;
        end = next;
    }
    std::string head(utf8.substr(0, static_cast<std::size_t>(end)));
    return head;
}

namespace {

bool isLineBreak(UChar32 c) {
    return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029;
}

constexpr UChar32 kZeroWidthJoiner = 0x200D;

bool isEmoji(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC); }

std::string filtered(std::string_view utf8, bool breaksAsSpaces) {
    std::string out;
    out.reserve(utf8.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    int64_t length = static_cast<int64_t>(utf8.size());
    int64_t i = 0;
    int marks = 0;              // combining marks kept on the current character
    bool afterEmoji = false;    // the current character is an emoji (with its modifiers and marks)
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // Invalid bytes become U+FFFD, so the output is valid UTF-8 even when the input is not.
        if (c < 0) c = 0xFFFD;
        // The line break becomes a space before the category check. Otherwise, as a control or
        // separator, it would be dropped with the rest.
        if (breaksAsSpaces && isLineBreak(c)) c = ' ';
        auto category = u_charType(c);
        if (category == U_CONTROL_CHAR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR ||
            u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL)) {
            continue;
        }
        if (category == U_FORMAT_CHAR) {
            // Invisible, so two names could look alike; the joiner inside an emoji sequence draws.
            if (c != kZeroWidthJoiner || !afterEmoji) continue;
            // A joiner is kept only between two emoji. At the end of the text next stays 0, which
            // is no emoji, so a trailing joiner is dropped.
            UChar32 next = 0;
            int64_t peek = i;
            if (peek < length) U8_NEXT(bytes, peek, length, next);
            if (!isEmoji(next)) continue;
        }
        // Marks past kMaxCombiningMarks on one base are dropped. Emoji modifiers neither count nor
        // reset the run. Any other character starts a new run and records whether it is an emoji.
        if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK) {
            if (++marks > kMaxCombiningMarks) continue;
        } else if (!u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER)) {
            marks = 0;
            afterEmoji = isEmoji(c);
        }
        char encoded[U8_MAX_LENGTH];
        int32_t n = 0;
        U8_APPEND_UNSAFE(encoded, n, c);
        out.append(encoded, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

namespace {

// Marks, format and control characters, emoji modifiers and variation selectors take no column.
// Wide, fullwidth and emoji-presentation characters take two, and the rest take one: "a" is 1, "中"
// is 2 and a combining acute accent is 0.
std::size_t codePointColumns(UChar32 c) {
    const auto category = u_charType(c);
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR ||
        category == U_CONTROL_CHAR || u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER) ||
        u_hasBinaryProperty(c, UCHAR_VARIATION_SELECTOR)) {
        return 0;
    }
    const auto width = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    if (width == U_EA_WIDE || width == U_EA_FULLWIDTH || u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION)) return 2;
    return 1;
}

// Columns and code points of one cluster.
struct ClusterSize {
    std::size_t columns = 0;
    std::size_t codePoints = 0;
};

// Invalid bytes are measured as U+FFFD, one column, and still count as one code point each.
ClusterSize clusterSize(std::string_view cluster) {
    ClusterSize size;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(cluster.data());
    const auto length = static_cast<int64_t>(cluster.size());
    int64_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        size.columns += codePointColumns(c < 0 ? 0xFFFD : c);
        ++size.codePoints;
    }
    return size;
}

}  // namespace

// Sums the width of each code point over the whole text, without the per-cluster limit that
// columnsHead applies.
std::size_t displayColumns(std::string_view utf8) { return clusterSize(utf8).columns; }

// Keeps whole clusters while they fit, and cut tells whether anything was left off. With columns =
// 3, "中a中" gives "中a" (2 + 1 columns) and cut is true. The fallback treats each code point as its
// own cluster and applies no code point limit.
std::string columnsHead(std::string_view utf8, std::size_t columns, bool& cut) {
    cut = false;
    std::string head;
    auto* iterator = characterBreaks();
    if (iterator == nullptr || utf8.size() > static_cast<std::size_t>(INT32_MAX)) {
        // No ICU data: whole code points, each as its own cluster.
        std::size_t used = 0;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
        const auto length = static_cast<int64_t>(utf8.size());
        int64_t i = 0;
        while (i < length) {
            const auto start = i;
            UChar32 c = 0;
            U8_NEXT(bytes, i, length, c);
            const auto width = codePointColumns(c < 0 ? 0xFFFD : c);
            if (used + width > columns) {
                cut = true;
                break;
            }
            used += width;
            head.append(utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
        return head;
    }
    BreaksOver breaks(*iterator, utf8);
    std::size_t used = 0;
    int32_t start = breaks->first();
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        const auto cluster = utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        auto size = clusterSize(cluster);
        // A cluster of more than kMostClusterCodePoints code points is shown as a single U+FFFD
        // one column wide. That way a head of an unlimited width differs from its text exactly
        // when such a cluster is present.
        const bool tooLong = size.codePoints > kMostClusterCodePoints;
        if (tooLong) size.columns = 1;
        if (used + size.columns > columns) {
            cut = true;
            break;
        }
        used += size.columns;
        head += tooLong ? std::string_view("\uFFFD") : cluster;
    }
    return head;
}

std::string displaySafe(std::string_view utf8) { return filtered(utf8, false); }

// Line breaks become spaces here, so a text shown on one line keeps a gap where each break was.
std::string displayLine(std::string_view utf8) { return filtered(utf8, true); }

}  // namespace vael
