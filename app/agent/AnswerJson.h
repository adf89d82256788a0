#pragma once

// Shared by the answer files only: building answers in their key order and strict readers of the
// keys of a parsed answer.

#include <sodium.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/VaultUDSAnswerCodec.h"
#include "crypto/ItemPayload.h"

namespace vael::answerjson {

using ojson = nlohmann::ordered_json;

// Keys are appended in order; room for all of them up front spares the regrowth.
inline ojson objectWithRoom(std::size_t keys) {
    ojson j = ojson::object();
    j.get_ref<ojson::object_t&>().reserve(keys);
    return j;
}

template <class T>
void putIfPresent(ojson& j, const char* key, const std::optional<T>& field) {
    if (field) j[key] = *field;
}

// Strict readers over a parsed answer. Each returns false when the key breaks the record's rules.
using json = nlohmann::json;

inline bool requireText(const json& j, const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

inline bool optionalText(const json& j, const char* key, std::optional<std::string>& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

inline bool optionalTexts(const json& j, const char* key, std::optional<std::vector<std::string>>& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_array()) return false;
    std::vector<std::string> texts;
    for (const auto& e : *it) {
        if (!e.is_string()) return false;
        texts.push_back(e.get<std::string>());
    }
    out = std::move(texts);
    return true;
}

inline bool requireBool(const json& j, const char* key, bool& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

inline bool integer(const json& v, std::int64_t& out) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
        out = v.get<std::int64_t>();
        return true;
    }
    return false;
}

template <class T>
bool requireArray(const json& j, const char* key, std::vector<T>& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_array()) return false;
    for (const auto& e : *it) {
        auto element = decodeAnswer<T>(e);
        if (!element) return false;
        out.push_back(std::move(*element));
    }
    return true;
}

inline void wipeText(std::optional<std::string>& text) {
    if (text) vael::wipeText(*text);
}

}  // namespace vael::answerjson
