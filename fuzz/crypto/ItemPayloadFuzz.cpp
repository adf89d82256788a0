// Decrypted item payloads, which arrive from other members' devices through the server. The decoder
// reads the reader's events straight into a payload; it must accept and refuse exactly what decoding
// the parsed document does, which is kept here as the reference.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "crypto/CryptoError.h"
#include "crypto/ItemPayload.h"
#include "crypto/JsonRead.h"

namespace {

using namespace vael;
using namespace vael::cryptodetail;
using Json = SecretOrderedJson;

std::vector<std::string> documentStringList(const Json& value, const char* key) {
    if (!value.is_array()) malformedJson(key);
    std::vector<std::string> out;
    for (const auto& item : value) out.push_back(readString(item, key));
    return out;
}

ItemPayload decodeDocument(const SecureBytes& bytes) {
    const auto parsed = parseSecretJson(bytes.view());
    if (!parsed) malformedJson("not JSON");
    const Json& json = *parsed;
    requireObject(json, "the item payload");
    ItemPayload payload;
    payload.name = readString(requiredMember(json, "name"), "name");
    const Json& fields = requiredMember(json, "fields");
    if (!fields.is_array()) malformedJson("fields");
    for (const auto& f : fields) {
        requireObject(f, "an item field");
        ItemField field;
        field.label = readString(requiredMember(f, "label"), "label");
        const auto kind = kindFromText(readString(requiredMember(f, "kind"), "kind"));
        if (!kind) malformedJson("kind");
        field.kind = *kind;
        field.value = readString(requiredMember(f, "value"), "value");
        field.concealed = readBool(requiredMember(f, "concealed"), "concealed");
        payload.fields.push_back(field);
    }
    if (const Json* url = optionalMember(json, "url")) payload.url = readString(*url, "url");
    if (const Json* notes = optionalMember(json, "notes")) payload.notes = readString(*notes, "notes");
    if (const Json* tags = optionalMember(json, "tags")) payload.tags = documentStringList(*tags, "tags");
    if (const Json* hosts = optionalMember(json, "allowedHosts"))
        payload.allowedHosts = documentStringList(*hosts, "allowedHosts");
    if (const Json* commands = optionalMember(json, "allowedCommands"))
        payload.allowedCommands = documentStringList(*commands, "allowedCommands");
    if (const Json* strict = optionalMember(json, "strictMatch")) payload.strictMatch = readBool(*strict, "strictMatch");
    return payload;
}

// The payload, or nothing when it is refused as malformed; any other error escapes and stops the run.
template <class Decode>
std::optional<ItemPayload> outcome(Decode decode, const SecureBytes& bytes) {
    try {
        return decode(bytes);
    } catch (const VaelCryptoError& error) {
        if (error.code() != VaelCryptoError::Code::MalformedInput) __builtin_trap();
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const SecureBytes bytes(data, size);
    const auto payload = outcome(decodeItemPayload, bytes);
    if (payload != outcome(decodeDocument, bytes)) __builtin_trap();
    if (payload && outcome(decodeItemPayload, encodeItemPayload(*payload)) != payload) __builtin_trap();
    return 0;
}
