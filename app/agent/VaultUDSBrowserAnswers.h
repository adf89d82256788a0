/*
 * Declares the answers the browser operations give, together with their ordered-JSON writers,
 * their wipe functions and the decodeAnswer specialisations from the codec header. A match list is
 * a vector of browser items. Only a fill and a code answer carry texts to clear, so only those two
 * wipe functions are defined in the source.
 */
#pragma once

// Answers of the browser operations: matches, fills and one-time codes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/VaultUDSAnswerCodec.h"

namespace vael {

// One login offered to a web page.
struct VaultUDSBrowserItem {
    std::string id;
    std::string name;
    std::optional<std::string> username;
    std::optional<std::string> url;
    std::string group;
    bool strict = false;
    bool hasOtp = false;

    bool operator==(const VaultUDSBrowserItem&) const = default;
};

struct VaultUDSBrowserMatches {
    std::vector<VaultUDSBrowserItem> items;
    bool operator==(const VaultUDSBrowserMatches&) const = default;
};

// The answer to a fill: the password is always present, while the username and code are optional.
// wipeValues clears all three.
struct VaultUDSBrowserFill {
    std::optional<std::string> username;
    std::string password;
    std::optional<std::string> totp;
    bool operator==(const VaultUDSBrowserFill&) const = default;
};

// A one-time code with its remaining count. wipeValues clears the code but not the count.
struct VaultUDSBrowserTotp {
    std::string code;
    // Decoded through integer(), so any value integer() accepts into an int64 fits here.
    std::int64_t remaining = 0;
    bool operator==(const VaultUDSBrowserTotp&) const = default;
};

void to_json(nlohmann::ordered_json& j, const VaultUDSBrowserItem& v);
void to_json(nlohmann::ordered_json& j, const VaultUDSBrowserMatches& v);
void to_json(nlohmann::ordered_json& j, const VaultUDSBrowserFill& v);
void to_json(nlohmann::ordered_json& j, const VaultUDSBrowserTotp& v);
// A match names logins and never carries a value.
inline void wipeValues(VaultUDSBrowserMatches&) {}
void wipeValues(VaultUDSBrowserFill& answer);
void wipeValues(VaultUDSBrowserTotp& answer);

// Each returns nullopt for JSON that is not an object or lacks a required key of the right type.
template <>
std::optional<VaultUDSBrowserItem> decodeAnswer<VaultUDSBrowserItem>(const nlohmann::json& json);
template <>
std::optional<VaultUDSBrowserMatches> decodeAnswer<VaultUDSBrowserMatches>(const nlohmann::json& json);
template <>
std::optional<VaultUDSBrowserFill> decodeAnswer<VaultUDSBrowserFill>(const nlohmann::json& json);
template <>
std::optional<VaultUDSBrowserTotp> decodeAnswer<VaultUDSBrowserTotp>(const nlohmann::json& json);

}  // namespace vael
