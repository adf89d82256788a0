#pragma once

// Strict readers for the library's JSON forms: a missing key or a wrong type raises MalformedInput,
// null reads as absent, unknown keys are ignored. Messages name keys, never values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/Base64.h"
#include "core/Bytes.h"
#include "crypto/CryptoError.h"
#include "crypto/SecretJson.h"

namespace vael::cryptodetail {

// What a JSON text holds, in the order it is written. A handler that returns false ends the reading,
// which then fails.
class JsonEvents {
public:
    virtual ~JsonEvents() = default;
    virtual bool null() = 0;
    virtual bool boolean(bool value) = 0;
    // An integer that fits, as it is signed or not; any other number as a double.
    virtual bool integer(std::int64_t value) = 0;
    virtual bool unsignedInteger(std::uint64_t value) = 0;
    virtual bool floating(double value) = 0;
    // The handler may move the text out; what it leaves is wiped.
    virtual bool string(SecretString& text) = 0;
    virtual bool key(SecretString& name) = 0;
    virtual bool startObject() = 0;
    virtual bool endObject() = 0;
    virtual bool startArray() = 0;
    virtual bool endArray() = 0;
};

// Reads one strict JSON text (RFC 8259, an optional byte order mark first, white space around the
// value, nothing after it), as nlohmann's parser accepts them, except that a NUL byte is not taken
// for the end. Unlike that parser it keeps no buffer of what it read: each text is decoded straight
// into a buffer of its own size, so no grown buffer with a value's bytes is left behind. Nesting
// depth is unbounded and costs no stack. False when the text is not JSON.
bool readJson(std::string_view text, JsonEvents& events);

// The document of a JSON text that may hold secrets; nothing when it is not JSON.
std::optional<SecretOrderedJson> parseSecretJson(std::string_view text);

[[noreturn]] inline void malformedJson(const std::string& what) {
    throw VaelCryptoError(VaelCryptoError::Code::MalformedInput, what);
}

template <class Json>
void requireObject(const Json& json, const char* what) {
    if (!json.is_object()) malformedJson(std::string(what) + " is not a JSON object");
}

// nullptr when the key is absent or null.
template <class Json>
const Json* optionalMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

template <class Json>
const Json& requiredMember(const Json& object, const char* key) {
    const Json* value = optionalMember(object, key);
    if (!value) malformedJson(std::string("\"") + key + "\" is missing");
    return *value;
}

template <class Json>
std::string readString(const Json& value, const char* key) {
    if (!value.is_string()) malformedJson(std::string("\"") + key + "\" is not a string");
    const auto& text = value.template get_ref<const typename Json::string_t&>();
    return std::string(text.begin(), text.end());
}

template <class Json>
bool readBool(const Json& value, const char* key) {
    if (!value.is_boolean()) malformedJson(std::string("\"") + key + "\" is not true or false");
    return value.template get<bool>();
}

template <class Json>
std::uint64_t readUnsigned(const Json& value, const char* key) {
    if (!value.is_number_unsigned()) malformedJson(std::string("\"") + key + "\" is not an unsigned integer");
    return value.template get<std::uint64_t>();
}

template <class Json>
Bytes readBase64(const Json& value, const char* key) {
    auto bytes = base64Decode(readString(value, key), Base64Variant::Standard);
    if (!bytes) malformedJson(std::string("\"") + key + "\" is not standard Base64");
    return std::move(*bytes);
}

}  // namespace vael::cryptodetail
