// A reveal the owner is asked about: the item is found before the question and read again, by its
// id, only after the answer, so that no value waits in memory while the prompt is open and a yes
// never reaches an item that took the shown one's name meanwhile.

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
                                  .place = placeWords(found.view->collections[found.collection], *found.view)},
            .open = {},
        };
        candidate.open = [this, id = found.entry->record.id, label = field.label] { return openForReveal(id, label); };
        return candidate;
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
            if (!payload) return std::nullopt;
            for (const auto& field : payload->fields) {
                if (field.label != label) continue;
                return ResolvedItem{.aiAccess = itemsource::tierOf(row->aiAccess),
                                    .value = field.value,
                                    .type = std::string(kindText(field.kind)),
                                    .name = payload->name,
                                    .url = payload->url,
                                    .allowedHosts = payload->allowedHosts,
                                    .allowedCommands = payload->allowedCommands,
                                    .place = {}};
            }
            return std::nullopt;
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace vael
