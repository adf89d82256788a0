#pragma once

// Writing and reading agent answers as JSON lines; each family of answers declares its to_json and
// decodeAnswer beside its records.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "crypto/SecretJson.h"

namespace vael {

// Appends one answer to `out` as compact JSON (no line feed; slashes as they are). Throws
// nlohmann's type_error when a text is not valid UTF-8; `out` may then hold part of the answer.
// Secret texts ("value", "password", "totp") are wiped from the intermediate document.
void appendCompact(std::string& out, nlohmann::ordered_json& json);
// The same into a buffer that wipes every allocation it gives back, for answers that carry values.
void appendCompact(cryptodetail::SecretString& out, nlohmann::ordered_json& json);
template <class T, class Out>
void appendAnswer(Out& out, const T& value) {
    nlohmann::ordered_json json(value);
    appendCompact(out, json);
}

// wipeValues(answer) wipes the values an answer hands out (a resolved value, a password, a username
// or one-time code of a fill, a code). Every answer type declares its own beside it, an empty one
// saying that it holds none: the server wipes each answer it sends, so a type without one does not
// compile there.
template <class T>
std::string encodeAnswer(const T& value) {
    std::string out;
    appendAnswer(out, value);
    return out;
}

// Reading answers back (agents and tests): "always" keys must be present with their type,
// "if present" keys may be absent or null, unknown keys are ignored, an unknown tier or decision
// text fails. Nothing on failure.
template <class T>
std::optional<T> decodeAnswer(const nlohmann::json& json);
template <class T>
std::optional<T> decodeAnswerLine(std::string_view line) {
    auto json = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return decodeAnswer<T>(json);
}

}  // namespace vael
