#pragma once

#include <string>
#include <string_view>

struct UCollator;

namespace vael {

// Names in the order a reader of a locale expects: alphabetical, letter case ignored, accents and
// other marks counted, canonically equal spellings equal. An object is used by one thread at a time;
// a copy is an object of its own.
class NameCollation {
public:
    // `languageTag` names the locale (BCP 47, "de-DE"); one the collation data does not know gets the
    // common Unicode order.
    explicit NameCollation(const std::string& languageTag);
    ~NameCollation();
    NameCollation(const NameCollation& other);
    NameCollation& operator=(const NameCollation& other);

    // Negative, zero or positive as `a` sorts before, with or after `b` (both UTF-8).
    int compare(std::string_view a, std::string_view b) const;
    // Bytes that order as compare() does when compared as unsigned bytes, a shorter key first among
    // those it begins. They hold no zero byte.
    std::string sortKey(std::string_view text) const;

private:
    UCollator* collator_ = nullptr;  // none: no collation data at all, and names go by code point
};

}  // namespace vael
