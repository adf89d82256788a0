/*
 * Encodes the browser-operation answers as ordered JSON objects and decodes them back. Each
 * decoder gives nothing unless it gets an object whose keys pass their checks. The two wipe
 * functions with bodies clear the texts that a fill or one-time-code answer carries.
 */
#include "app/agent/VaultUDSBrowserAnswers.h"

#include "app/agent/AnswerJson.h"

namespace vael {

using namespace answerjson;

// The target is an ordered_json, so keys go out in the order written here. username and url go
// through putIfPresent; the other five are always written.
void to_json(ojson& j, const VaultUDSBrowserItem& v) {
    j = objectWithRoom(7);
    j["id"] = v.id;
    j["name"] = v.name;
    putIfPresent(j, "username", v.username);
    putIfPresent(j, "url", v.url);
    j["group"] = v.group;
    j["strict"] = v.strict;
    j["has_otp"] = v.hasOtp;
}

void to_json(ojson& j, const VaultUDSBrowserMatches& v) {
    j = objectWithRoom(1);
    // Each element is written by the VaultUDSBrowserItem to_json above, one object per match, in
    // vector order.
    j["items"] = v.items;
}

void to_json(ojson& j, const VaultUDSBrowserFill& v) {
    j = objectWithRoom(3);
    putIfPresent(j, "username", v.username);
    j["password"] = v.password;
    putIfPresent(j, "totp", v.totp);
}

void to_json(ojson& j, const VaultUDSBrowserTotp& v) {
    j = objectWithRoom(2);
    j["code"] = v.code;
    j["remaining"] = v.remaining;
}

// A fill hands out the login's username, password and code, so all three texts are cleared.
void wipeValues(VaultUDSBrowserFill& answer) {
    wipeText(answer.username);
    wipeText(answer.password);
    wipeText(answer.totp);
}

void wipeValues(VaultUDSBrowserTotp& answer) { wipeText(answer.code); }

template <>
std::optional<VaultUDSBrowserItem> decodeAnswer<VaultUDSBrowserItem>(const json& j) {
    VaultUDSBrowserItem v;
    // The checks run left to right and stop at the first failure, so a bad id returns nothing
    // before name is read. username and url go through optionalText, while the other keys must
    // pass requireText or requireBool.
    if (!j.is_object() || !requireText(j, "id", v.id) || !requireText(j, "name", v.name) ||
        !optionalText(j, "username", v.username) || !optionalText(j, "url", v.url) ||
        !requireText(j, "group", v.group) || !requireBool(j, "strict", v.strict) ||
        !requireBool(j, "has_otp", v.hasOtp)) {
        return std::nullopt;
    }
    return v;
}

template <>
std::optional<VaultUDSBrowserMatches> decodeAnswer<VaultUDSBrowserMatches>(const json& j) {
    VaultUDSBrowserMatches v;
    if (!j.is_object() || !requireArray(j, "items", v.items)) return std::nullopt;
    return v;
}

template <>
std::optional<VaultUDSBrowserFill> decodeAnswer<VaultUDSBrowserFill>(const json& j) {
    VaultUDSBrowserFill v;
    if (!j.is_object() || !optionalText(j, "username", v.username) || !requireText(j, "password", v.password) ||
        !optionalText(j, "totp", v.totp)) {
        return std::nullopt;
    }
    return v;
}

template <>
std::optional<VaultUDSBrowserTotp> decodeAnswer<VaultUDSBrowserTotp>(const json& j) {
    VaultUDSBrowserTotp v;
    if (!j.is_object() || !requireText(j, "code", v.code)) return std::nullopt;
    // remaining is read by hand with integer(), so a missing key and a value that integer()
    // rejects both fail the whole answer.
    auto it = j.find("remaining");
    if (it == j.end() || !integer(*it, v.remaining)) return std::nullopt;
    return v;
}

}  // namespace vael
