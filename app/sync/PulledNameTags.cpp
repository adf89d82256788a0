#include "app/sync/PulledNameTags.h"

#include <exception>
#include <optional>
#include <unordered_map>

#include "core/text/TextRules.h"
#include "crypto/ItemPayload.h"

namespace vael {

SyncEngine::NameTags pulledNameTags(std::shared_ptr<VaelStore> store, std::shared_ptr<VaultCrypto> vault) {
    return [store = std::move(store), vault = std::move(vault)](std::vector<VaelStore::PulledItem>& pulled) {
        struct Group {
            CollectionKey key;
            std::optional<VaultCrypto::BlobOpener> opener;
        };
        // Each group's key opened once for the batch; nothing for a group whose key does not open.
        std::unordered_map<Uuid, std::optional<Group>> groups;
        for (auto& item : pulled) {
            const auto& row = item.record;
            try {
                auto [at, isNew] = groups.try_emplace(row.collectionId);
                if (isNew) {
                    const auto record = store->collection(row.collectionId);
                    if (!record || record->deleted) continue;
                    Group group{vault->unwrapCollectionKey(record->wrappedKey), std::nullopt};
                    group.opener.emplace(*vault, group.key);
                    at->second.emplace(std::move(group));
                }
                if (!at->second) continue;
                const auto& group = *at->second;
                // The whole payload is sealed as the row's name and content alike.
                const auto payload = decodeItemPayload(group.opener->open(VaultCrypto::kEnvelopeVersion,
                                                                          row.contentBlob, row.id, row.wrappedItemKey));
                item.nameTag = vault->nameTag(group.key, nameKey(payload.name));
            } catch (const std::exception&) {
                // Untagged: found by opening it, as before the pull tagged anything.
            }
        }
    };
}

}  // namespace vael
