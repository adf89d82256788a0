// The JSON reader of decrypted payloads and agent requests, against the library's parser it stands
// in for: the same texts read, into the same document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/JsonRead.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vael::cryptodetail::SecretOrderedJson;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = vael::cryptodetail::parseSecretJson(text);
    // The library takes a NUL byte for the end of its input; the reader never reads one.
    if (text.find('\0') != std::string_view::npos) {
        if (read) __builtin_trap();
        return 0;
    }
    const auto expected = SecretOrderedJson::parse(text.begin(), text.end(), nullptr, false);
    if (read.has_value() == expected.is_discarded()) __builtin_trap();
    if (read && *read != expected) __builtin_trap();
    return 0;
}
