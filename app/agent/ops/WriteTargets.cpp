// Where agent writes land when they name no group, and the names they may not take.
#include "app/agent/ops/ItemSourceSupport.h"
#include "core/text/TextRules.h"

namespace vael {

using CollectionContext = StoreVaultItemSource::CollectionContext;

CollectionContext StoreVaultItemSource::targetGroup(const std::string& group, const std::string& project,
                                                   const std::string& itemName) {
    requireUnlocked();
    if (group.empty() && project.empty()) {
        const auto view = snapshot(OnReadFailure::raise);
        for (const auto& context : view->collections) {
            if (context.record.id == defaults_.collectionID) return context;
        }
    }
    return ensureGroup(group.empty() ? defaults_.collectionName : group,
                       project.empty() ? defaults_.projectID.text() : project, std::nullopt, NewGroup::forItem,
                       ItemToPlace{itemName, std::nullopt});
}

RecordWriteLocks::Lock StoreVaultItemSource::holdLiveGroup(const Uuid& id) const {
    auto hold = store_->lockRecordForWrite(id);
    liveGroup(id);
    return hold;
}

VaelStore::NameHold StoreVaultItemSource::refuseItemNameClash(const CollectionContext& group, const std::string& name,
                                                              const std::optional<Uuid>& except) const {
    return refuseItemNameClash(group.name, group.record.id, name, except);
}

VaelStore::NameHold StoreVaultItemSource::refuseItemNameClash(const std::string& groupName,
                                                              const std::optional<Uuid>& group,
                                                              const std::string& name,
                                                              const std::optional<Uuid>& except) const {
    auto hold = store_->lockNamesForWrite();
    // Up to date with every write so far; a failed read must not pass for "no such name".
    const auto view = snapshot(OnReadFailure::raise);
    // A reference names the group by name only: every group of that name, in any project, counts.
    const auto groupKey = nameKey(groupName);
    for (std::size_t i = 0; i < view->collections.size(); ++i) {
        const auto& context = view->collections[i];
        if (std::optional(context.record.id) != group && view->collectionNames[i] != groupKey) continue;
        for (const auto& entry : names_.find(context.record.id, {context.key, context.record.wrappedKey}, name,
                                             ItemNameIndex::OnReadFailure::raise)) {
            if (entry->record.id != except) throw VaultUDSManagementError::alreadyExists(name);
        }
    }
    return hold;
}

VaelStore::NameHold StoreVaultItemSource::refuseGroupNameClash(const CollectionContext& renamed,
                                                               const std::string& name) const {
    auto hold = store_->lockNamesForWrite();
    const auto view = snapshot(OnReadFailure::raise);
    const auto wanted = nameKey(name);
    for (std::size_t i = 0; i < view->collections.size(); ++i) {
        const auto& other = view->collections[i];
        if (other.record.id != renamed.record.id && other.record.orgId == renamed.record.orgId &&
            view->collectionNames[i] == wanted) {
            throw VaultUDSManagementError::alreadyExists(name);
        }
    }
    // A reference names an item by its group's name alone: an item of the renamed group whose name an
    // item of another group of the new name bears would make that reference answer both.
    Reads reads{OnReadFailure::raise};
    for (const auto& row : read(reads, [&] { return store_->items(renamed.record.id); })) {
        if (row.deleted) continue;
        const auto payload = openPayload(row, renamed.key);
        if (!payload) continue;
        for (std::size_t i = 0; i < view->collections.size(); ++i) {
            const auto& other = view->collections[i];
            if (other.record.id == renamed.record.id || view->collectionNames[i] != wanted) continue;
            if (!names_.find(other.record.id, {other.key, other.record.wrappedKey}, payload->name,
                             ItemNameIndex::OnReadFailure::raise)
                     .empty()) {
                throw VaultUDSManagementError::alreadyExistsInGroup(payload->name, name);
            }
        }
    }
    return hold;
}

VaelStore::NameHold StoreVaultItemSource::refuseProjectNameClash(const ProjectContext& renamed,
                                                                 const std::string& name) const {
    auto hold = store_->lockNamesForWrite();
    const auto view = snapshot(OnReadFailure::raise);
    for (const auto& other : view->projects) {
        if (other.record.id != renamed.record.id && sameName(other.name, name)) {
            throw VaultUDSManagementError::alreadyExists(name);
        }
    }
    return hold;
}

}  // namespace vael
