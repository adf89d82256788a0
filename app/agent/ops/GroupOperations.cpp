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

// An agent's rename of a group that holds, at any depth, an item that is not injectable asks the
// owner first, with no lock held: references to those items stop working, and a group an agent then
// made under the old name would take them over. A yes renames the group shown, by id, only while it is
// as shown and holds the guarded items shown: both checked under its lock and the hold on names, which
// the write keeps. One changed meanwhile is refused as changed; without a prompt it is found again.
VaultUDSGroup StoreVaultItemSource::updateGroup(const VaultUDSRequest& request, const ApproveChange& approve) {
    const auto text = required(request.group);
    requireUnlocked();
    std::optional<std::vector<Uuid>> shown;  // the guarded items the owner was asked about
    for (;;) {
        const auto view = snapshot(OnReadFailure::empty);
        const auto found = group(view->collections, text);
        const auto newName = nameclash::renamedName(found.name, trimmedOr(request.name, found.name));
        const bool renames = newName != found.name;
        if (renames && !shown) {
            const auto plan = planGroupDeletion(found.record.id, Counted::forRename);
            // A name that would be refused asks the owner nothing; without a question it is checked once,
            // under the lock.
            if (!plan.guarded().empty()) (void)refuseGroupNameClash(found, newName);
            shown =
                approveRename("Rename a group in Vael: " + quotedName(found.name) + " becomes " + quotedName(newName) +
                                  groupPlace(found, *view) + ", and references stop working to the group",
                              plan, plan.groups.size() - 1, approve);
        }
        const bool asked = shown && !shown->empty();
        SyncEngine::Holds holds(store_->lockRecordForWrite(found.record.id));
        if (store_->collection(found.record.id) != std::optional(found.record)) {
            if (asked) fail(Case::conflict);
            shown.reset();
            continue;
        }
        if (newName != found.name) holds.add(refuseGroupNameClash(found, newName));
        if (renames && planGroupDeletion(found.record.id, Counted::forRename).guarded() != *shown) fail(Case::conflict);
        // Its agent gone since the yes: nobody wants this rename any more.
        if (asked && !approve.stillWanted()) fail(Case::cancelled);
        auto sealed = sealName(newName, found.record.id, found.key);
        auto record = found.record;
        record.nameBlob = std::move(sealed.blob);
        record.nameWrappedKey = std::move(sealed.wrappedKey);
        record.updatedAt = now();
        writeGroupChange(record, &holds);
        return VaultUDSGroup{record.id.text(), newName, found.project, parentName(found, view->collections)};
    }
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
