// Any reference text an agent sends: parsing never crashes, fails only with its own error, and a
// parsed reference written out parses back to itself. The names it holds key without crashing, and
// an invisible character in front changes no name's key (ASCII names take a shortcut of their own).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/agent/VaultRef.h"
#include "core/text/TextRules.h"

namespace {

void keyAlike(const std::string& name) {
    if (vael::nameKey(name) != vael::nameKey("\u200B" + name)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        auto ref = vael::VaultRef::parse(text);
        if (ref.collection.empty() || ref.item.empty() || ref.field.empty()) std::abort();
        if (vael::VaultRef::parse(ref.text()) != ref) std::abort();
        keyAlike(ref.collection);
        keyAlike(ref.item);
    } catch (const vael::VaultRef::ParseError&) {
    }
    return 0;
}
