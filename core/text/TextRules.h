#pragma once

// Text rules for names: trimming, canonical equality and ordering, the key names are told apart by,
// and the case-insensitive search of item names. Names are UTF-8; bytes that are not become U+FFFD where a
// rule has to read characters.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vael {

// Without Unicode white space (line breaks included) at both ends.
std::string trimWhitespace(std::string_view text);
// A name as given: without white space and the characters that show as a blank (Hangul fillers, the
// blank braille pattern) at both ends, where they read as nothing.
std::string trimmedName(std::string_view text);
// Without spaces and tabs (horizontal white space, no line breaks) at both ends.
std::string trimBlanks(std::string_view text);

// The NFC form. ASCII text is returned as it is.
std::string canonicalForm(std::string_view text);
// Canonically equivalent texts are equal; nothing else is (case matters, nothing is trimmed).
bool canonicallyEqual(std::string_view a, std::string_view b);
// Orders by the Unicode scalar values of the NFC forms.
bool canonicallyLess(std::string_view a, std::string_view b);

// What keeps two names of items, groups or projects from both being taken in one place: names that
// look alike in the window or a prompt have one key. The NFKC form without invisible characters
// (default-ignorable and format characters: zero-width spaces and joiners, soft hyphens, variation
// selectors, bidi controls), every blank (white space, Hangul fillers, the blank braille pattern) a
// space, a run of them one and none at the ends, with look-alike characters folded to one (the
// confusable skeleton and the few letters it misses, so a Cyrillic "е" is a Latin "e", "ӏ" is "l"
// and "rn" is "m"), in NFC. Case still matters: "Token" and "token" are two names.
std::string nameKey(std::string_view name);
// Whether two names have the same key.
bool sameName(std::string_view a, std::string_view b);

// How a name is spelled, which is what a reference or a name given to find something must match:
// the NFC form without invisible characters, every blank a space, a run of them one and none at the
// ends, as a reader sees it. "Modern" and "Modem" look alike but are spelled apart; "ops", "ops " and
// "ops" with a blank braille pattern after it are one spelling.
std::string spelling(std::string_view name);
// Whether two names are spelled alike.
bool spelledAlike(std::string_view a, std::string_view b);

// The most columns a name may take: a prompt shows every name given whole (more than its dialog
// holds is never shown), so two names never read alike there for being cut.
inline constexpr std::size_t kLongestNameColumns = 352;

// Why a name (already trimmed) cannot be given to an item, group or project, as a sentence that says
// what to do, or nothing: it holds a control character or a line break; it is wider than
// kLongestNameColumns; it holds what the window and prompts do not show (invisible characters, more
// marks on a letter than they draw, a character joined from more parts than they draw), where a
// look-alike could hide; or one of its words mixes scripts the way look-alikes do (a Cyrillic letter
// among Latin ones, say; a word in one script beside a word in another is fine).
std::optional<std::string> nameFault(std::string_view name);

// Bytes read as UTF-8, each invalid sequence replaced with U+FFFD.
std::string utf8Lossy(const std::uint8_t* bytes, std::size_t size);

// Whether `text` contains `query` when the case of both is ignored (full case folding of the NFC forms).
bool containsIgnoringCase(std::string_view text, std::string_view query);

// Full Unicode lower-casing (root locale).
std::string lowercased(std::string_view text);

}  // namespace vael
