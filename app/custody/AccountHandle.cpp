#include "app/custody/AccountHandle.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vael {

namespace {

// Each is the other's simple case mapping, both ways: "A" and "a" are partners; the Kelvin sign
// lower-cases to "k", but "k" upper-cases to "K", so they are not.
bool casePartners(UChar32 x, UChar32 y) {
    return (u_tolower(x) == y && u_toupper(y) == x) || (u_tolower(y) == x && u_toupper(x) == y);
}

}  // namespace

bool sameHandle(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const auto* left = reinterpret_cast<const std::uint8_t*>(a.data());
    const auto* right = reinterpret_cast<const std::uint8_t*>(b.data());
    const auto leftSize = static_cast<std::int32_t>(a.size());
    const auto rightSize = static_cast<std::int32_t>(b.size());
    if (static_cast<std::size_t>(leftSize) != a.size() || static_cast<std::size_t>(rightSize) != b.size()) return false;
    std::int32_t i = 0;
    std::int32_t j = 0;
    while (i < leftSize && j < rightSize) {
        UChar32 x = 0;
        UChar32 y = 0;
        U8_NEXT(left, i, leftSize, x);
        U8_NEXT(right, j, rightSize, y);
        if (x < 0 || y < 0) return false;
        if (x != y && !casePartners(x, y)) return false;
    }
    return i == leftSize && j == rightSize;
}

}  // namespace vael
