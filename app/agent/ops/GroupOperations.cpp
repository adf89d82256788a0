// Listing, creating, reading, renaming and deleting groups.
#include <algorithm>

#include "app/agent/PromptText.h"
#include "app/agent/ops/ItemSourceSupport.h"
#include "core/text/TextRules.h"

namespace vael {

using namespace itemsource;
using Case = VaultUDSManagementError::Case;
using CollectionContext = StoreVaultItemSource::CollectionContext;

namespace {

std::optional<std::string> parentName(const CollectionContext& context, const std::vector<CollectionContext>& all) {
    if (!context.parentId) return std::nullopt;
    for (const auto& candidate : all) {
        if (candidate.record.id == *context.parentId) return candidate.name;
    }
    return std::nullopt;
}

VaultUDSGroup answer(const CollectionContext& context, const std::vector<CollectionContext>& all) {
    return VaultUDSGroup{context.record.id.text(), context.name, context.project, parentName(context, all)};
}

}  // namespace

VaultUDSGroupList StoreVaultItemSource::listGroups() {
    requireUnlocked();
    const auto view = snapshot(OnReadFailure::empty);
    VaultUDSGroupList list;
    for (const auto& context : view->collections) list.groups.push_back(answer(context, view->collections));
    std::stable_sort(list.groups.begin(), list.groups.end(),
                     [](const VaultUDSGroup& a, const VaultUDSGroup& b) { return canonicallyLess(a.name, b.name); });
    return list;
}

VaultUDSGroup StoreVaultItemSource::createGroup(const VaultUDSRequest& request) {
    const auto name = required(request.name);
    const auto project = trimmedOr(request.project, defaults_.projectName);
    const auto parent = trimmedOr(request.parent, {});
    requireUnlocked();
    const auto created =
        ensureGroup(name, project, parent.empty() ? std::nullopt : std::optional(parent), NewGroup::named);
    return answer(created, snapshot(OnReadFailure::empty)->collections);
}

VaultUDSGroup StoreVaultItemSource::getGroup(const VaultUDSRequest& request) {
    const auto text = required(request.group);
    requireUnlocked();
    const auto view = snapshot(OnReadFailure::empty);
    return answer(group(view->collections, text), view->collections);
}

VaultUDSGroup StoreVaultItemSource::updateGroup(const VaultUDSRequest& request) {
    const auto text = required(request.group);
    requireUnlocked();
    auto locked = findGroupForWrite(text);
    const auto& found = locked.found;
    const auto& view = locked.view;
    const auto newName = trimmedOr(request.name, found.name);
    SyncEngine::Holds holds(std::move(locked.lock));
    if (newName != found.name) holds.add(refuseGroupNameClash(found, newName));
    auto sealed = sealName(newName, found.record.id, found.key);
    auto record = found.record;
    record.nameBlob = std::move(sealed.blob);
    record.nameWrappedKey = std::move(sealed.wrappedKey);
    record.updatedAt = now();
    writeGroupChange(record, &holds);
    return VaultUDSGroup{record.id.text(), newName, found.project, parentName(found, view->collections)};
}

// The owner is asked about the group as it is now, with no lock held, and shown what goes with it;
// a yes deletes that group, by id, and exactly what it was shown. A group renamed, moved or deleted
// meanwhile is not found; one whose contents changed meanwhile is refused as changed.
VaultUDSDeleteResult StoreVaultItemSource::deleteGroup(const VaultUDSRequest& request, const ApproveChange& approve) {
    const auto text = required(request.group);
    requireUnlocked();
    const auto view = snapshot(OnReadFailure::empty);
    const auto found = group(view->collections, text);
    if (found.record.id == defaults_.collectionID) fail(Case::protectedDefault);
    const auto plan = planGroupDeletion(found.record.id);
    if (!approve(describeDeletion("Delete a group (and its secrets) from Vael: " + quotedName(found.name) +
                                      groupPlace(found, *view),
                                  plan, plan.groups.size() - 1))) {
        fail(Case::cancelled);
    }
    carryOut(
        plan,
        [&] {
            // Under every lock of the deletion: an agent gone since the yes deletes nothing.
            if (!approve.stillWanted()) fail(Case::cancelled);
            const auto row = store_->collection(found.record.id);
            if (!row || row->deleted || row->nameBlob != found.record.nameBlob ||
                row->parentId != found.record.parentId || row->orgId != found.record.orgId) {
                fail(Case::notFound);
            }
            return planGroupDeletion(found.record.id);
        });
    return VaultUDSDeleteResult{true};
}

}  // namespace vael
