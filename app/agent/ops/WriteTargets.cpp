// Where agent writes land when they name no group, and the names they may not take.
#include "app/agent/ops/ItemSourceSupport.h"
#include "app/agent/ops/NameClashes.h"
#include "core/text/TextRules.h"

namespace vael {

using CollectionContext = StoreVaultItemSource::CollectionContext;

// Picks the group a write lands in. With neither a group nor a project named, the default
// collection is used as it stands in a fresh view. When that view no longer holds it, or whenever
// either part is named, ensureGroup is asked for the group, with each empty part filled from the
// defaults; so naming only a project asks for the default group name in that project.
CollectionContext StoreVaultItemSource::targetGroup(const std::string& group, const std::string& project,
                                                   const std::string& itemName) {
    requireUnlocked();
    if (group.empty() && project.empty()) {
        // Raising on a failed read keeps a read error from looking like a missing default group,
        // which would send the write on to ensureGroup.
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
    // The record's write lock is taken before liveGroup looks at the group, and it is handed back
    // for the caller to hold through its write.
    auto hold = store_->lockRecordForWrite(id);
    liveGroup(id);
    return hold;
}

VaelStore::NameHold StoreVaultItemSource::refuseItemNameClash(const CollectionContext& group, const std::string& name,
                                                              const std::optional<Uuid>& except) const {
    return refuseItemNameClash(group.name, group.record.id, name, except);
}

namespace {

// The view's groups, with the name keys it holds.
std::vector<nameclash::Group> namedGroups(const auto& view) {
    return nameclash::namedGroups(view.collections, [&](std::size_t i) { return view.collectionNames[i]; });
}

}  // namespace

VaelStore::NameHold StoreVaultItemSource::refuseItemNameClash(const std::string& groupName,
                                                              const std::optional<Uuid>& group,
                                                              const std::string& name,
                                                              const std::optional<Uuid>& except) const {
    // The names lock is taken before the snapshot, so the names checked are the ones in force for
    // as long as the caller keeps the returned hold.
    auto hold = store_->lockNamesForWrite();
    // Up to date with every write so far; a failed read must not pass for "no such name".
    const auto view = snapshot(OnReadFailure::raise);
    nameclash::refuseItemName(names_, namedGroups(*view), group, nameKey(groupName), name, except);
    return hold;
}

VaelStore::NameHold StoreVaultItemSource::refuseGroupNameClash(const CollectionContext& renamed,
                                                               const std::string& name) const {
    // An agent only renames a group: the name is one given.
    nameclash::refuseFaultyName(name);
    auto hold = store_->lockNamesForWrite();
    const auto view = snapshot(OnReadFailure::raise);
    // The renamed group's item names are gathered only through this callback. Deleted rows are
    // skipped, and a row whose payload does not open with the group's key adds no name.
    nameclash::refuseGroupName(names_, namedGroups(*view), renamed.record.id, renamed.record.orgId, name, [&] {
        std::vector<std::string> itemNames;
        Reads reads{OnReadFailure::raise};
        for (const auto& row : read(reads, [&] { return store_->items(renamed.record.id); })) {
            if (row.deleted) continue;
            if (auto payload = openPayload(row, renamed.key)) itemNames.push_back(std::move(payload->name));
        }
        return itemNames;
    });
    return hold;
}

VaelStore::NameHold StoreVaultItemSource::refuseProjectNameClash(const std::optional<Uuid>& renamed,
                                                                 const std::string& name) const {
    auto hold = store_->lockNamesForWrite();
    // Raises on a failed read, as the other checks do, rather than checking against an empty list
    // of projects.
    const auto view = snapshot(OnReadFailure::raise);
    nameclash::refuseProjectName(itemsource::namedProjects(*view), renamed, name);
    return hold;
}

}  // namespace vael
