// Moving items between groups, and deleting items, groups and projects. Deletions are tombstones,
// children first: a parent is tombstoned only once everything below it is, so nothing live is ever
// left under a tombstone. Parent links arrive from other devices, so every walk remembers the
// groups it has visited and a cycle ends it.

#include <QPointer>

#include "app/agent/VaultUDSAnswers.h"
#include "app/agent/ops/ItemLayout.h"
#include "app/model/AppModel.h"
#include "app/model/Blocking.h"
#include "app/model/ModelLog.h"
#include "app/model/ModelVault.h"

namespace vael {

namespace {

constexpr std::string_view kMoveItemFailed = "Couldn't move the item.";
constexpr std::string_view kMoveNotTakenByServer =
    "Couldn't move the item: the server keeps it in its group. It is still there and opens as before.";
constexpr std::string_view kDeleteItemFailed = "Couldn't delete the item.";
constexpr std::string_view kDeleteGroupFailed = "Couldn't delete the group.";
constexpr std::string_view kDeleteSecretFailed = "Couldn't delete a secret.";
constexpr std::string_view kDeleteSubgroupFailed = "Couldn't delete a subgroup.";
constexpr std::string_view kDeleteProjectFailed = "Couldn't delete the project.";

using Failure = std::optional<std::string>;

// One deletion walk: the groups it has reached and the latest failure's sentence.
struct Cascade {
    // Borrowed, not owned: a Cascade lives only inside the blocking job that holds the ModelVault
    // it refers to.
    const ModelVault& work;
    // Each group deleteBelow has entered. A child already in it is skipped, so a parent cycle
    // synced from elsewhere ends the walk instead of recursing forever.
    std::unordered_set<Uuid> visited;
    // Each later failure overwrites the earlier one, so only the last sentence reaches the caller.
    // A failed read sets none, and callers then fall back to their own sentence.
    Failure failure;

    // Deletes everything below the group, depth first; true when all of it is gone.
    bool deleteBelow(const Uuid& group) {
        // Marked before the children are read, so a child whose parent link loops back to this
        // group is not entered again.
        visited.insert(group);
        bool complete = true;
        std::vector<ItemRecord> items;
        try {
            items = work.store().items(group);
        } catch (const std::exception&) {
            return false;
        }
        for (const auto& item : items) {
            // Tombstones are skipped, so deleting a half-deleted group again only tombstones what
            // is still live.
            if (item.deleted) continue;
            try {
                work.tombstoneItem(item);
            } catch (const std::exception&) {
                failure = std::string(kDeleteSecretFailed);
                // The walk goes on with the other items, but the group above will stay because
                // complete is now false.
                complete = false;
            }
        }
        std::vector<CollectionRecord> groups;
        try {
            groups = work.store().collections();
        } catch (const std::exception&) {
            return false;
        }
        for (const auto& child : groups) {
            // Example: A's parent is B and B's parent is A. deleteBelow(A) visits A and enters B.
            // B's scan meets A, already visited, and skips it. B is tombstoned, then A.
            if (child.parentId != group || visited.contains(child.id)) continue;
            if (!deleteGroup(child, kDeleteSubgroupFailed)) complete = false;
        }
        return complete;
    }

    // The group's contents, then the group itself unless something below it stayed.
    bool deleteGroup(const CollectionRecord& group, std::string_view sentence) {
        // The default group is never deleted, so nothing above it may be either.
        if (group.id == AppModel::localCollectionID()) return false;
        // Something below stayed live, so this group stays too. Any sentence was already set
        // further down, or none was for a failed read.
        if (!deleteBelow(group.id)) return false;
        try {
            work.tombstoneGroup(group.id);
            return true;
        } catch (const std::exception&) {
            failure = std::string(sentence);
            return false;
        }
    }
};

}  // namespace

QCoro::Task<> AppModel::moveItem(Uuid id, Uuid group) {
    auto work = modelVault();
    if (!work) co_return;
    // Watches the model across the await, so the error is only set on an AppModel that still
    // exists.
    QPointer<AppModel> self(this);
    auto job = runBlocking([work = std::move(*work), id, group]() -> Failure {
        // The target group before the item, as every writer orders the two.
        SyncEngine::Holds holds(work.lockRecordForWrite(group));
        // The holds stay taken through the name check and the write below, and are passed into
        // writeChangedItem.
        holds.add(work.lockRecordForWrite(id));
        auto located = work.locateItem(id);
        // An unknown item, or one already in the target group, needs no move and shows no message.
        if (!located || located->record.collectionId == group) return std::nullopt;
        std::optional<CollectionRecord> target;
        try {
            target = work.store().collection(group);
        } catch (const std::exception&) {
            // Only logged: target stays empty, so the move below ends quietly without a message.
            logFailure("could not read the group to move an item into");
        }
        if (!target || target->deleted) return std::nullopt;
        auto key = work.collectionKey(*target);
        if (!key) return std::nullopt;
        auto payload = work.loadPayload(*located);
        if (!payload) return std::nullopt;
        try {
            // A name already used in the target group raises VaultUDSManagementError, whose own
            // text is shown. The hold this returns joins the others until the write.
            holds.add(work.refuseNameTaken(group, work.groupName(*target, *key), *key, payload->name, id));
        } catch (const VaultUDSManagementError& taken) {
            return std::string(taken.what());
        } catch (const std::exception&) {
            return std::string(kMoveItemFailed);
        }
        SealedBlob sealed;
        try {
            // Resealed under the target group's key, since the item must open with that group's
            // key once it is there.
            sealed = itemlayout::sealPayload(work.vault(), *payload, id, *key);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        const auto& row = located->record;
        try {
            // The body keeps the row's type, access and revision but names the new group. The name
            // tag is recomputed under the target key.
            work.writeChangedItem(
                itemlayout::itemBody(id, group, row.type, std::move(sealed), row.aiAccess, row.revision, work.now()),
                work.nameTag(*key, payload->name), &holds);
        } catch (const SyncAPIError& error) {
            // Only a transport error whose message is exactly kMoveNotTaken gets the explanatory
            // sentence. Every other failure gets the generic one.
            if (error.kind() == SyncAPIError::Kind::transport && error.message() == kMoveNotTaken)
                return std::string(kMoveNotTakenByServer);
            return std::string(kMoveItemFailed);
        } catch (const std::exception&) {
            return std::string(kMoveItemFailed);
        }
        return std::nullopt;
    });
    Failure failure;
    try {
        failure = co_await job;
    } catch (const std::exception&) {
        // An exception escaping the job itself is reported like a failed move.
        failure = std::string(kMoveItemFailed);
    }
    if (self && failure) setErrorMessage(failure);
}

QCoro::Task<> AppModel::deleteItem(Uuid id) {
    auto work = modelVault();
    if (!work) co_return;
    QPointer<AppModel> self(this);
    auto job = runBlocking([work = std::move(*work), id]() -> Failure {
        auto located = work.locateItem(id);
        // An item that cannot be located is treated as already gone, with no message.
        if (!located) return std::nullopt;
        try {
            work.tombstoneItem(located->record);
        } catch (const std::exception&) {
            return std::string(kDeleteItemFailed);
        }
        return std::nullopt;
    });
    Failure failure;
    try {
        failure = co_await job;
    } catch (const std::exception&) {
        failure = std::string(kDeleteItemFailed);
    }
    if (self && failure) setErrorMessage(failure);
}

QCoro::Task<> AppModel::deleteGroup(Uuid id) {
    auto work = modelVault();
    // The default group is refused here as well as inside Cascade, so no job is started for it.
    if (!work || id == localCollectionID()) co_return;
    QPointer<AppModel> self(this);
    auto job = runBlocking([work = std::move(*work), id]() -> Failure {
        std::optional<CollectionRecord> row;
        try {
            row = work.store().collection(id);  // a tombstone is deleted once more
        } catch (const std::exception&) {
            logFailure("could not read the group to delete");
        }
        if (!row) return std::nullopt;
        Cascade cascade{work, {}, std::nullopt};
        // A false result with no sentence, such as a failed read deep in the walk, still gets the
        // group's generic sentence.
        if (!cascade.deleteGroup(*row, kDeleteGroupFailed) && !cascade.failure) {
            cascade.failure = std::string(kDeleteGroupFailed);
        }
        return cascade.failure;
    });
    Failure failure;
    try {
        failure = co_await job;
    } catch (const std::exception&) {
        failure = std::string(kDeleteGroupFailed);
    }
    if (self && failure) setErrorMessage(failure);
}

QCoro::Task<> AppModel::dropEmptyGroup(Uuid id) {
    auto work = modelVault();
    if (!work || id == localCollectionID()) co_return;
    // Runs without a QPointer and shows no message: a failure only leaves an empty group behind.
    auto job = runBlocking([work = std::move(*work), id] { work.tombstoneGroupIfEmpty(id); });
    try {
        co_await job;
    } catch (const std::exception&) {
        // Left as it is: an empty folder, which the owner may delete.
        logFailure("could not delete an empty group");
    }
}

QCoro::Task<> AppModel::deleteProject(Uuid id) {
    auto work = modelVault();
    // The default project is never deleted.
    if (!work || id == localOrgID()) co_return;
    QPointer<AppModel> self(this);
    auto job = runBlocking([work = std::move(*work), id]() -> Failure {
        std::optional<ProjectRecord> row;
        try {
            row = work.store().project(id);
        } catch (const std::exception&) {
            logFailure("could not read the project to delete");
        }
        if (!row) return std::nullopt;
        std::vector<CollectionRecord> groups;
        try {
            // Reads every group of this project, nested ones included. The filter below starts
            // walks only from its top groups.
            groups = work.store().collections(id);
        } catch (const std::exception&) {
            return std::string(kDeleteProjectFailed);
        }
        Cascade cascade{work, {}, std::nullopt};
        bool complete = true;
        for (const auto& group : groups) {
            // Nested groups are reached through their parents' walks. A group already visited that
            // way is not walked a second time.
            if (group.parentId || cascade.visited.contains(group.id)) continue;
            if (!cascade.deleteGroup(group, kDeleteProjectFailed)) complete = false;
        }
        // The project goes last, and only with all its groups; from its row as it is now, so a rename
        // that came meanwhile is not undone.
        if (!complete) return cascade.failure.value_or(std::string(kDeleteProjectFailed));
        try {
            // The lock is taken before the row is read again, so the tombstone is built from the
            // row as it stands under the lock.
            const auto lock = work.lockRecordForWrite(id);
            auto tombstone = work.store().project(id);
            // A project row that disappeared meanwhile is left as it is, and no failure is added
            // for it.
            if (!tombstone) return cascade.failure;
            // A tombstone rather than a removal, stamped with the current time, written back with
            // the rest of the row unchanged.
            tombstone->deleted = true;
            tombstone->updatedAt = work.now();
            work.store().upsertProject(*tombstone);
        } catch (const std::exception&) {
            return std::string(kDeleteProjectFailed);
        }
        return cascade.failure;
    });
    Failure failure;
    try {
        failure = co_await job;
    } catch (const std::exception&) {
        // Any exception from the job is reported with the project's sentence.
        failure = std::string(kDeleteProjectFailed);
    }
    if (self && failure) setErrorMessage(failure);
}

}  // namespace vael
