#include "app/sync/PulledNameTags.h"

#include <exception>
#include <optional>
#include <unordered_map>

#include "core/text/TextRules.h"
#include "crypto/CryptoError.h"
#include "crypto/ItemPayload.h"

namespace vael {

namespace {

// A blob that fails under a key that opens is the blob's fault; a locked vault or a failing library
// says nothing about it.
bool doesNotOpen(const VaelCryptoError& error) {
    return error.code() == VaelCryptoError::Code::AuthenticationFailed ||
           error.code() == VaelCryptoError::Code::MalformedInput;
}

}  // namespace

SyncEngine::NameTags pulledNameTags(std::shared_ptr<VaelStore> store, std::shared_ptr<VaultCrypto> vault) {
    return [store = std::move(store), vault = std::move(vault)](std::vector<VaelStore::PulledItem>& pulled) {
        struct Group {
            CollectionKey key;
            std::optional<VaultCrypto::BlobOpener> opener;
        };
        // Each group's key opened once for the batch; nothing for a group whose key does not open.
        std::unordered_map<Uuid, std::optional<Group>> groups;
        std::vector<std::size_t> unopened;
        for (std::size_t at = 0; at < pulled.size(); ++at) {
            auto& item = pulled[at];
            const auto& row = item.record;
            try {
                auto [group, isNew] = groups.try_emplace(row.collectionId);
                if (isNew) {
                    const auto record = store->collection(row.collectionId);
                    if (!record || record->deleted) continue;
                    Group opened{vault->unwrapCollectionKey(record->wrappedKey), std::nullopt};
                    opened.opener.emplace(*vault, opened.key);
                    group->second.emplace(std::move(opened));
                }
                if (!group->second) continue;
                // The whole payload is sealed as the row's name and content alike.
                SecureBytes plain;
                try {
                    plain = group->second->opener->open(VaultCrypto::kEnvelopeVersion, row.contentBlob, row.id,
                                                        row.wrappedItemKey);
                } catch (const VaelCryptoError& error) {
                    if (doesNotOpen(error)) unopened.push_back(at);
                    continue;
                }
                const auto payload = decodeItemPayload(plain);
                item.nameTag = vault->nameTag(group->second->key, nameKey(payload.name));
            } catch (const std::exception&) {
                // Untagged: found by opening it, as before the pull tagged anything.
            }
        }
        return unopened;
    };
}

}  // namespace vael
