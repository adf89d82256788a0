#pragma once

// The text library's own: one character break iterator per thread, shared by its users.

#include <unicode/brkiter.h>

namespace vael {

// This thread's iterator over user-perceived characters (root locale); nothing without ICU's data.
// Making one is costly. A user sets its text for one call and leaves it empty again, so a clone
// taken at any other time starts clean.
icu::BreakIterator* characterBreaks();

}  // namespace vael
