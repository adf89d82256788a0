#pragma once

#include <string_view>

namespace vael {

// Whether two account handles name the same account as far as this side can tell: the same
// characters, a letter and its own upper- or lower-case partner counting as one (the server may match
// handles without regard to letter case). Nothing else is folded: a character that only case folding
// makes another (the Kelvin sign and "k", the long s and "s", the micro sign and "μ") differs, and
// so does text that is not UTF-8 unless its bytes are equal.
bool sameHandle(std::string_view a, std::string_view b);

}  // namespace vael
