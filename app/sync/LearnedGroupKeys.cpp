/*
 * Builds the callable that picks which groups a pull brings for the first time are refused. It
 * maps each key digest to the stored and learned group ids that hold it, and refuses a learned
 * group whose wrapping names another group. A digest held by two or more groups refuses each
 * learned group among them. A locked vault, or any other exception, refuses every learned group.
 */
#include "app/sync/LearnedGroupKeys.h"

#include <exception>
#include <map>
#include <optional>

namespace vael {

namespace {

using Names = VaultCrypto::WrappingNames;

std::set<Uuid> everyOne(const std::vector<SyncCollectionDelta>& learned) {
    std::set<Uuid> ids;
    for (const auto& delta : learned) ids.insert(delta.id);
    return ids;
}

}  // namespace

SyncEngine::RefusedGroupKeys refusedGroupKeys(std::shared_ptr<VaelStore> store, std::shared_ptr<VaultCrypto> vault) {
    return [store = std::move(store), vault = std::move(vault)](const std::vector<SyncCollectionDelta>& learned) {
        std::set<Uuid> refused;
        // Which groups hold each key, by its digest.
        std::map<Bytes, std::set<Uuid>> holders;
        try {
            for (const auto& group : store->allCollections()) {
                try {
                    holders[vault->examineWrappedCollectionKey(group.wrappedKey, group.id).keyDigest].insert(group.id);
                } catch (const VaelCryptoError& error) {
                    // Locked at any key means nothing can be judged, so the whole batch is
                    // refused.
                    if (error.code() == VaelCryptoError::Code::Locked) return everyOne(learned);
                    // A key that does not open here cannot be told apart, nor sealed under.
                }
            }
            for (const auto& delta : learned) {
                try {
                    const auto key = vault->examineWrappedCollectionKey(delta.wrappedKey, delta.id);
                    if (key.names == Names::anotherGroup) refused.insert(delta.id);
                    holders[key.keyDigest].insert(delta.id);
                } catch (const VaelCryptoError& error) {
                    if (error.code() == VaelCryptoError::Code::Locked) return everyOne(learned);
                }
            }
        } catch (const std::exception&) {
            return everyOne(learned);
        }
        const auto isLearned = everyOne(learned);
        for (const auto& [digest, groups] : holders) {
            // Example: stored group A and learned group B sharing a digest give {A, B}; only B is
            // refused, since A is not learned.
            if (groups.size() < 2) continue;
            for (const auto& id : groups)
                if (isLearned.contains(id)) refused.insert(id);
        }
        return refused;
    };
}

}  // namespace vael
