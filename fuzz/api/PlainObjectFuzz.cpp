// The quick reader of flat answers against the general parser: whatever it reads, the general parser
// reads the same.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/PlainJsonObject.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto plain = vael::wire::readPlainObject(text);
    if (!plain) return 0;
    const auto full = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (full.is_discarded() || *plain != full || plain->dump() != full.dump()) __builtin_trap();
    return 0;
}
