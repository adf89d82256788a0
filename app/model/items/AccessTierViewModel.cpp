/*
 * Keeps an item's original AI access tier beside the one being chosen, accepts only texts that
 * parse as a tier, and signals each change of choice.
 */
#include "app/model/items/AccessTierViewModel.h"

#include "app/agent/AIAccessTier.h"

namespace vael {

const std::vector<std::string>& AccessTierViewModel::tiers() {
    // Built once, on the first call, from kAIAccessTiers in their order.
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> all;
        for (const auto tier : kAIAccessTiers) all.emplace_back(toText(tier));
        return all;
    }();
    return ids;
}

bool AccessTierViewModel::isTier(std::string_view id) { return aiAccessFromText(id).has_value(); }

AccessTierViewModel::AccessTierViewModel(std::string_view current, QObject* parent)
    : QObject(parent),
      original_(std::string(isTier(current) ? current : toText(UDSAIAccess::humanGated))),
      selected_(original_) {}

void AccessTierViewModel::select(std::string_view id) {
    if (!isTier(id) || id == selected_) return;
    selected_ = std::string(id);
    emit selectedChanged();
}

}  // namespace vael
