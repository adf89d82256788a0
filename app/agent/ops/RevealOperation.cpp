// A reveal the owner is asked about: the item is found before the question and its value opened only
// after the answer, from the row found when nothing was written since, else from the row read again
// by its id, so that no value waits in memory while the prompt is open and a yes never reaches an
// item that took the shown one's name meanwhile.

#include "app/agent/ops/ItemSourceSupport.h"
#include "app/agent/ops/StoreVaultItemSource.h"

namespace vael {

std::optional<VaultItemSource::RevealCandidate> StoreVaultItemSource::findForReveal(const VaultRef& ref) {
    try {
        const auto found = match(ref);
        const auto& payload = found.entry->payload;
        const auto& field = payload.fields[found.field];
        RevealCandidate candidate{
            .shown = ResolvedItem{.aiAccess = itemsource::tierOf(found.entry->record.aiAccess),
                                  .value = {},
                                  .type = std::string(kindText(field.kind)),
                                  .name = payload.name,
                                  .url = payload.url,
                                  .allowedHosts = payload.allowedHosts,
                                  .allowedCommands = payload.allowedCommands,
                                  .place = found.view->collectionPlaces[found.collection]},
            .open = {},
        };
        candidate.open = [this, found, label = field.label] { return openForReveal(found, label); };
        return candidate;
    } catch (const VaultUDSManagementError& error) {
        // Two items answer: the agent is told so, as a write would be, rather than refused as if hidden.
        if (error.code() == VaultUDSManagementError::Case::conflict) throw;
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// A label that two fields answer now answers neither (the lookup said so; here it is only not found).
std::optional<ResolvedItem> fieldOf(const ItemRecord& row, const ItemPayload& payload, const std::string& label) {
    const auto at = nameclash::fieldLabelled(payload.fields, label, payload.name);
    if (!at) return std::nullopt;
    return itemsource::resolvedField(row, payload, payload.fields[*at], {});
}

}  // namespace

// Nothing written anywhere since the mark the lookup started from: the row it read is the current
// one, and reading it again would give the same bytes.
std::optional<ResolvedItem> StoreVaultItemSource::openForReveal(const Match& found, const std::string& label) const {
    try {
        requireUnlocked();
        if (!found.mark || !store_->contentUnchangedSince(*found.mark)) return openForReveal(found.entry->record.id, label);
        const auto& row = found.entry->record;
        if (found.opened) return fieldOf(row, *found.opened, label);
        const auto payload = openPayload(row, found.view->collections[found.collection].key);
        return payload ? fieldOf(row, *payload, label) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<ResolvedItem> StoreVaultItemSource::openForReveal(const Uuid& id, const std::string& label) const {
    try {
        requireUnlocked();
        const auto row = store_->item(id);
        if (!row || row->deleted) return std::nullopt;
        const auto view = snapshot(OnReadFailure::empty);
        for (const auto& group : view->collections) {
            if (group.record.id != row->collectionId) continue;
            const auto payload = openPayload(*row, group.key);
            return payload ? fieldOf(*row, *payload, label) : std::nullopt;
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace vael
