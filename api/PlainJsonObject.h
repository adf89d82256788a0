#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace vael::wire {

// A flat JSON object of plain members, read without the general parser's cost per character (an
// item's answer is mostly long Base64 texts). Members may be texts of printable ASCII with the
// simple escapes, integers, booleans or null. Anything else (another character or escape, nesting,
// a fraction or exponent, a repeated key, text after the object) answers nothing, and the general
// parser reads it (an answer with a repeated key is then refused); what this answers is what that
// parser gives.
std::optional<nlohmann::json> readPlainObject(std::string_view text);

}  // namespace vael::wire
