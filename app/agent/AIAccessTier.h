#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vael {

// An item's AI access tier. Its identifier is the text the replica stores, agents are sent and the
// window keeps: every layer names a tier through these alone.
enum class UDSAIAccess { injectable, humanGated, aiHidden };

inline constexpr std::array<UDSAIAccess, 3> kAIAccessTiers = {UDSAIAccess::injectable, UDSAIAccess::humanGated,
                                                              UDSAIAccess::aiHidden};

constexpr std::string_view toText(UDSAIAccess tier) {
    switch (tier) {
        case UDSAIAccess::injectable: return "injectable";
        case UDSAIAccess::humanGated: return "human_gated";
        case UDSAIAccess::aiHidden: return "ai_hidden";
    }
    return "ai_hidden";
}

// The owner's word for a tier: the window's title for it and the name the owner's prompts give it,
// so the two never disagree.
constexpr std::string_view tierTitle(UDSAIAccess tier) {
    switch (tier) {
        case UDSAIAccess::injectable: return "AI-Usable";
        case UDSAIAccess::humanGated: return "Gated";
        case UDSAIAccess::aiHidden: return "Hidden";
    }
    return "Hidden";
}

// Exactly one tier's identifier (case-sensitive, untrimmed), else nothing.
constexpr std::optional<UDSAIAccess> aiAccessFromText(std::string_view text) {
    for (const auto tier : kAIAccessTiers) {
        if (toText(tier) == text) return tier;
    }
    return std::nullopt;
}

}  // namespace vael
