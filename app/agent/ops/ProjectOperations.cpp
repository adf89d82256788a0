// Listing, creating, reading, renaming and deleting projects. Project rows go straight into the
// store; their names are sealed under the default group's key.
#include <algorithm>

#include "app/agent/PromptText.h"
#include "app/agent/ops/ItemSourceSupport.h"
#include "core/text/TextRules.h"

namespace vael {

using namespace itemsource;
using Case = VaultUDSManagementError::Case;

namespace {

VaultUDSProject answer(const StoreVaultItemSource::ProjectContext& project) {
    return VaultUDSProject{project.record.id.text(), project.name};
}

}  // namespace

VaultUDSProjectList StoreVaultItemSource::listProjects() {
    requireUnlocked();
    const auto view = snapshot(OnReadFailure::empty);
    VaultUDSProjectList list;
    for (const auto& project : view->projects) list.projects.push_back(answer(project));
    std::stable_sort(list.projects.begin(), list.projects.end(), [](const VaultUDSProject& a, const VaultUDSProject& b) {
        return canonicallyLess(a.name, b.name);
    });
    return list;
}

VaultUDSProject StoreVaultItemSource::createProject(const VaultUDSRequest& request) {
    const auto name = required(request.name);
    requireUnlocked();
    return answer(ensureProject(name));
}

VaultUDSProject StoreVaultItemSource::getProject(const VaultUDSRequest& request) {
    const auto text = required(request.project);
    requireUnlocked();
    return answer(project(text));
}

// As a group's rename: an agent's rename of a project that holds an item that is not injectable asks
// the owner first, and a yes renames the project shown, by id, only while it is as shown and holds the
// guarded items shown.
VaultUDSProject StoreVaultItemSource::updateProject(const VaultUDSRequest& request, const ApproveChange& approve) {
    const auto text = required(request.project);
    requireUnlocked();
    std::optional<std::vector<Uuid>> shown;
    for (;;) {
        const auto found = project(text);
        const auto newName = nameclash::renamedName(found.name, trimmedOr(request.name, found.name));
        const bool renames = newName != found.name;
        if (renames && !shown) {
            const auto plan = planProjectDeletion(found.record.id, Counted::forRename);
            // A name that would be refused asks the owner nothing; without a question it is checked once,
            // under the lock.
            if (!plan.guarded().empty()) (void)refuseProjectNameClash(found.record.id, newName);
            shown = approveRename("Rename a project in Vael: " + quotedName(found.name) + " becomes " +
                                      quotedName(newName) + ", and requests naming it no longer reach the project",
                                  plan, plan.groups.size(), approve);
        }
        const bool asked = shown && !shown->empty();
        const auto lock = store_->lockRecordForWrite(found.record.id);
        if (store_->project(found.record.id) != std::optional(found.record)) {
            if (asked) fail(Case::conflict);
            shown.reset();
            continue;
        }
        VaelStore::NameHold names;
        if (newName != found.name) names = refuseProjectNameClash(found.record.id, newName);
        if (renames && planProjectDeletion(found.record.id, Counted::forRename).guarded() != *shown)
            fail(Case::conflict);
        if (asked && !approve.stillWanted()) fail(Case::cancelled);
        auto sealed = sealName(newName, found.record.id, defaultCollectionKey());
        auto record = found.record;
        record.nameBlob = std::move(sealed.blob);
        record.nameWrappedKey = std::move(sealed.wrappedKey);
        record.updatedAt = now();
        store_->upsertProject(record);
        return VaultUDSProject{record.id.text(), newName};
    }
}

// The owner is asked about the project as it is now, with no lock held, and shown what goes with it;
// a yes deletes that project, by id, and exactly what it was shown, unless it was renamed or deleted
// meanwhile (not found) or its contents changed (refused as changed). Everything below the project
// first, the project last: when a step fails, the project stays live and nothing live is left under
// a tombstone.
VaultUDSDeleteResult StoreVaultItemSource::deleteProject(const VaultUDSRequest& request, const ApproveChange& approve) {
    const auto text = required(request.project);
    requireUnlocked();
    const auto found = project(text);
    if (found.record.id == defaults_.projectID) fail(Case::protectedDefault);
    const auto plan = planProjectDeletion(found.record.id);
    if (!approve(describeDeletion("Delete a project (and everything in it) from Vael: " + quotedName(found.name), plan,
                                  plan.groups.size()))) {
        fail(Case::cancelled);
    }
    const auto lock = store_->lockRecordForWrite(found.record.id);
    std::optional<ProjectRecord> row;
    carryOut(
        plan,
        [&] {
            // Under every lock of the deletion: an agent gone since the yes deletes nothing.
            if (!approve.stillWanted()) fail(Case::cancelled);
            row = store_->project(found.record.id);
            if (!row || row->deleted || row->nameBlob != found.record.nameBlob) fail(Case::notFound);
            return planProjectDeletion(found.record.id);
        });
    // Still under its lock until here, so nothing was made in it since the recount.
    row->deleted = true;
    row->updatedAt = now();
    store_->upsertProject(*row);
    return VaultUDSDeleteResult{true};
}

}  // namespace vael
