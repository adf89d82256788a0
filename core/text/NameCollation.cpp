/*
 * Wraps an ICU collator for ordering names. The constructor opens one for the given language tag,
 * falling back to the root locale, and a copy clones it so that each object owns and closes its
 * own. compare and sortKey both use it when present. With no collator at all, both fall back to
 * code-point order over the UTF-8 bytes, through codePointKey. sortKey converts the text to UTF-16
 * first, in a stack buffer when it is short.
 */
#include "core/text/NameCollation.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <array>
#include <vector>

namespace vael {

namespace {

UCollator* openCollator(const std::string& languageTag) {
    UErrorCode status = U_ZERO_ERROR;
    std::array<char, ULOC_FULLNAME_CAPACITY> locale{};
    uloc_forLanguageTag(languageTag.c_str(), locale.data(), static_cast<int32_t>(locale.size()), nullptr, &status);
    if (U_FAILURE(status)) locale[0] = '\0';  // the root locale: the common order
    // ICU calls return at once on an incoming failure, so the status is cleared before ucol_open.
    status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(locale.data(), &status);
    if (U_FAILURE(status)) {
        if (collator) ucol_close(collator);
        return nullptr;
    }
    // Case is the third level: left out. Canonically equal spellings compare equal.
    ucol_setStrength(collator, UCOL_SECONDARY);
    ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    return collator;
}

UCollator* cloneOf(const UCollator* collator) {
    if (!collator) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    UCollator* clone = ucol_clone(collator, &status);
    return U_SUCCESS(status) ? clone : nullptr;
}

// A text as UTF-16, ill-formed bytes as U+FFFD, in `stack` when it fits.
std::u16string_view utf16(std::string_view text, std::array<UChar, 128>& stack, std::vector<UChar>& heap) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    const auto bytes = static_cast<int32_t>(text.size());
    u_strFromUTF8WithSub(stack.data(), static_cast<int32_t>(stack.size()), &length, text.data(), bytes, 0xFFFD, nullptr,
                         &status);
    // With the 128-unit buffer, an overflow still reports the full length, and an exact fit gives
    // the not-terminated warning. Either way, the second pass sizes heap to that length plus one
    // for the terminator.
    if (status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING) {
        heap.resize(static_cast<std::size_t>(length) + 1);
        status = U_ZERO_ERROR;
        u_strFromUTF8WithSub(heap.data(), static_cast<int32_t>(heap.size()), &length, text.data(), bytes, 0xFFFD,
                             nullptr, &status);
        if (U_FAILURE(status)) return {};
        return {heap.data(), static_cast<std::size_t>(length)};
    }
    if (U_FAILURE(status)) return {};
    return {stack.data(), static_cast<std::size_t>(length)};
}

// Without collation data: code point order, which is the order of UTF-8's bytes. A zero byte, which a
// key must not hold, goes as the least byte after it.
std::string codePointKey(std::string_view text) {
    std::string key(text);
    for (auto& c : key) c = c == '\0' ? '\x01' : c;
    return key;
}

}  // namespace

NameCollation::NameCollation(const std::string& languageTag) : collator_(openCollator(languageTag)) {
    // "und" is the root locale's tag. If even that fails, collator_ stays null and names go by
    // code point.
    if (!collator_) collator_ = openCollator("und");
}

NameCollation::~NameCollation() {
    if (collator_) ucol_close(collator_);
}

// Cloning rather than sharing keeps each object's collator its own, closed by its own destructor.
NameCollation::NameCollation(const NameCollation& other) : collator_(cloneOf(other.collator_)) {}

NameCollation& NameCollation::operator=(const NameCollation& other) {
    if (this != &other) {
        if (collator_) ucol_close(collator_);
        collator_ = cloneOf(other.collator_);
    }
    return *this;
}

int NameCollation::compare(std::string_view a, std::string_view b) const {
    // Without a collator, both sides go through codePointKey, so compare agrees with sortKey's
    // fallback.
    if (!collator_) return codePointKey(a).compare(codePointKey(b));
    UErrorCode status = U_ZERO_ERROR;
    const auto order = ucol_strcollUTF8(collator_, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                        static_cast<int32_t>(b.size()), &status);
    // On an ICU error the comparison falls back to sort keys, which order the same way.
    if (U_FAILURE(status)) return sortKey(a).compare(sortKey(b));
    return order == UCOL_LESS ? -1 : order == UCOL_GREATER ? 1 : 0;
}

std::string NameCollation::sortKey(std::string_view text) const {
    if (!collator_) return codePointKey(text);
    std::array<UChar, 128> stack;
    std::vector<UChar> heap;
    const auto chars = utf16(text, stack, heap);
    std::array<std::uint8_t, 256> bytes;
    const auto length = static_cast<int32_t>(chars.size());
    int32_t size = ucol_getSortKey(collator_, chars.data(), length, bytes.data(), static_cast<int32_t>(bytes.size()));
    // ucol_getSortKey returns the full key length even when that exceeds the buffer. 256 bytes
    // cover most names, and a longer key is fetched again into a string of exactly that size.
    if (size <= static_cast<int32_t>(bytes.size())) {
        // The key's last byte is its terminating zero.
        return std::string(reinterpret_cast<const char*>(bytes.data()),
                           size > 0 ? static_cast<std::size_t>(size - 1) : 0);
    }
    std::string key(static_cast<std::size_t>(size), '\0');
    size = ucol_getSortKey(collator_, chars.data(), length, reinterpret_cast<std::uint8_t*>(key.data()), size);
    // Drops the terminating zero that size counts.
    key.resize(size > 0 ? static_cast<std::size_t>(size - 1) : 0);
    return key;
}

}  // namespace vael
