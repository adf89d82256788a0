// Creating, renaming and moving groups and projects. Names are sealed before they are stored; group
// changes go through the sync engine, project changes straight into the store. What cannot be read
// or opened stops an operation silently; a failed write leaves its sentence in errorMessage.

#include <QPointer>

#include "app/agent/VaultUDSAnswers.h"
#include "app/agent/ops/NameClashes.h"
#include "app/model/AppModel.h"
#include "app/model/Blocking.h"
#include "app/model/ModelVault.h"
#include "core/text/TextRules.h"

namespace vael {

namespace {

// These sentences stand for any other exception; a VaultUDSManagementError shows its own text
// instead.
constexpr std::string_view kRenameGroupFailed = "Couldn't rename the group.";
constexpr std::string_view kRenameProjectFailed = "Couldn't rename the project.";
constexpr std::string_view kCreateProjectFailed = "Couldn't create the project.";
constexpr std::string_view kCreateGroupFailed = "Couldn't create the group.";
constexpr std::string_view kMoveGroupFailed = "Couldn't move the group.";

using Failure = std::optional<std::string>;

// What a creator's worker answers: the new id when it was stored, else the failure sentence if any.
struct Created {
    // A default Created, with both fields empty, is a silent stop: nothing stored and nothing to
    // report.
    std::optional<Uuid> id;
    Failure failure;
};

// Runs read and turns any std::exception into an empty result, so a row that cannot be read is
// treated like one that is missing.
template <class Read>
auto readOrNothing(Read&& read) -> std::optional<std::decay_t<decltype(*read())>> {
    try {
        return read();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Gives the size of what read returns, or 0 when reading throws; creators use it as the sort
// position.
template <class Read>
std::int64_t countOrZero(Read&& read) {
    try {
        return static_cast<std::int64_t>(read().size());
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

// Empty when no vault is open; otherwise the vault's own answer for the subtree of id, which may
// itself be empty.
std::optional<std::unordered_set<Uuid>> AppModel::descendantCollectionIDs(const Uuid& id) const {
    auto work = modelVault();
    if (!work) return std::nullopt;
    return work->descendants(id);
}

QCoro::Task<> AppModel::renameGroup(Uuid id, std::string name) {
    const auto trimmed = trimmedName(name);
    auto work = modelVault();
    // An unopened vault, a name that trims to nothing and the local default group end the rename
    // with no message.
    if (!work || trimmed.empty() || id == localCollectionID()) co_return;
    QPointer<AppModel> self(this);
    // The vault handle is moved into the worker, which does all reading, sealing and writing off
    // the calling thread and answers only a failure sentence.
    auto job = runBlocking([work = std::move(*work), id, trimmed]() -> Failure {
        // The record lock opens the holds, and any name hold joins it, so all stay held until the
        // worker returns after the write.
        SyncEngine::Holds holds(work.lockRecordForWrite(id));
        auto row = readOrNothing([&] { return work.store().collection(id); });
        // A group deleted or gone since the call is skipped silently.
        if (!row || row->deleted) return std::nullopt;
        auto key = work.collectionKey(*row);
        if (!key) return std::nullopt;
        try {
            // The clash checks run only for a name that differs canonically, so renaming to the
            // group's own name is never refused as taken.
            if (!canonicallyEqual(work.groupName(*row, *key), trimmed)) {
                nameclash::refuseFaultyName(trimmed);
                holds.add(work.refuseGroupNameTaken(*row, *key, trimmed));
            }
        } catch (const VaultUDSManagementError& taken) {
            return std::string(taken.what());
        } catch (const std::exception&) {
            return std::string(kRenameGroupFailed);
        }
        // The new label is sealed under the group's own key and bound to its id; if sealing fails
        // the row is left unchanged.
        auto sealed = work.encryptLabel(trimmed, id, *key);
        if (!sealed) return std::nullopt;
        row->nameBlob = std::move(sealed->blob);
        row->nameWrappedKey = std::move(sealed->wrappedKey);
        row->updatedAt = work.now();
        try {
            // The holds go to the sync engine with the change, so the lock and any name hold last
            // through the write.
            work.writeGroupChange(*row, &holds);
        } catch (const std::exception&) {
            return std::string(kRenameGroupFailed);
        }
        return std::nullopt;
    });
    Failure failure;
    try {
        // An exception escaping the job itself also ends as the generic sentence.
        failure = co_await job;
    } catch (const std::exception&) {
        failure = std::string(kRenameGroupFailed);
    }
    // The message is set only if the model outlived the wait.
    if (self && failure) setErrorMessage(failure);
}

QCoro::Task<> AppModel::renameProject(Uuid id, std::string name) {
    const auto trimmed = trimmedName(name);
    auto work = modelVault();
    // Same guards as renameGroup, with the local default project in place of the group.
    if (!work || trimmed.empty() || id == localOrgID()) co_return;
    QPointer<AppModel> self(this);
    auto job = runBlocking([work = std::move(*work), id, trimmed]() -> Failure {
        // Unlike a group, the project is held by this lock alone, kept until the worker returns.
        const auto lock = work.lockRecordForWrite(id);
        auto row = readOrNothing([&] { return work.store().project(id); });
        if (!row || row->deleted) return std::nullopt;
        // Whatever refuseProjectNameTaken returns lives until the worker returns, past the upsert;
        // an unchanged name leaves it default-constructed.
        VaelStore::NameHold names;
        try {
            if (!canonicallyEqual(work.projectName(*row), trimmed)) names = work.refuseProjectNameTaken(id, trimmed);
        } catch (const VaultUDSManagementError& taken) {
            return std::string(taken.what());
        } catch (const std::exception&) {
            return std::string(kRenameProjectFailed);
        }
        // Project names are sealed under the vault's default key, not a key of their own, and
        // written to the store directly rather than through the sync engine.
        auto sealed = work.encryptLabel(trimmed, id, work.defaultKey());
        if (!sealed) return std::nullopt;
        row->nameBlob = std::move(sealed->blob);
        row->nameWrappedKey = std::move(sealed->wrappedKey);
        row->updatedAt = work.now();
        try {
            work.store().upsertProject(*row);
        } catch (const std::exception&) {
            return std::string(kRenameProjectFailed);
        }
        return std::nullopt;
    });
    Failure failure;
    try {
        failure = co_await job;
    } catch (const std::exception&) {
        failure = std::string(kRenameProjectFailed);
    }
    if (self && failure) setErrorMessage(failure);
}

QCoro::Task<std::optional<Uuid>> AppModel::createProject(std::string name) {
    const auto trimmed = trimmedName(name);
    auto work = modelVault();
    if (!work || trimmed.empty()) co_return std::nullopt;
    QPointer<AppModel> self(this);
    auto job = runBlocking([work = std::move(*work), trimmed]() -> Created {
        // The id is drawn before sealing because the label is bound to it.
        const auto id = Uuid::random();
        auto sealed = work.encryptLabel(trimmed, id, work.defaultKey());
        if (!sealed) return {};
        // Sort is the count of existing projects, so a new project goes after them: with 4 stored
        // it gets 4; a failed count gives 0.
        ProjectRecord record{
            .id = id,
            .nameBlob = std::move(sealed->blob),
            .nameWrappedKey = std::move(sealed->wrappedKey),
            .sort = countOrZero([&] { return work.store().projects(); }),
            .updatedAt = work.now(),
            .deleted = false,
        };
        try {
            // No project is excluded from the check, since none exists yet; the returned hold
            // lasts through the upsert in the same scope.
            const auto names = work.refuseProjectNameTaken(std::nullopt, trimmed);
            work.store().upsertProject(record);
        } catch (const VaultUDSManagementError& taken) {
            return Created{std::nullopt, std::string(taken.what())};
        } catch (const std::exception&) {
            return Created{std::nullopt, std::string(kCreateProjectFailed)};
        }
        return Created{id, std::nullopt};
    });
    Created created;
    try {
        created = co_await job;
    } catch (const std::exception&) {
        created.failure = std::string(kCreateProjectFailed);
    }
    // If the model is gone, no id is returned even when the project was stored.
    if (!self) co_return std::nullopt;
    if (created.failure) setErrorMessage(created.failure);
    // Only a stored project is worth a synchronisation run.
    if (created.id && isServerConnected_) runSync();
    co_return created.id;
}

QCoro::Task<std::optional<Uuid>> AppModel::createGroup(std::string name, Uuid project, std::optional<Uuid> parent) {
    const auto trimmed = trimmedName(name);
    auto work = modelVault();
    if (!work || trimmed.empty()) co_return std::nullopt;
    QPointer<AppModel> self(this);
    auto job = runBlocking([work = std::move(*work), trimmed, project, parent]() -> Created {
        // Every group gets a fresh collection key, wrapped by wrapCollectionKeyToSelf and bound to
        // the new id; failing either step stops silently.
        const auto id = Uuid::random();
        CollectionKey key;
        Bytes wrappedKey;
        try {
            key = work.vault().newCollectionKey();
            wrappedKey = work.vault().wrapCollectionKeyToSelf(key, id);
        } catch (const std::exception&) {
            return {};
        }
        auto sealed = work.encryptLabel(trimmed, id, key);
        if (!sealed) return {};
        // Sort counts all groups of the target project, whatever their parent.
        CollectionRecord record{
            .id = id,
            .orgId = project,
            .parentId = parent,
            .nameBlob = std::move(sealed->blob),
            .nameWrappedKey = std::move(sealed->wrappedKey),
            .sort = countOrZero([&] { return work.store().collections(project); }),
            .wrappedKey = std::move(wrappedKey),
            .updatedAt = work.now(),
            .deleted = false,
        };
        try {
            // A faulty name is refused before the taken check, and the resulting hold goes with
            // the new group into writeNewGroup.
            nameclash::refuseFaultyName(trimmed);
            SyncEngine::Holds holds;
            holds.add(work.refuseGroupNameTaken(record, key, trimmed));
            work.writeNewGroup(record, &holds);
        } catch (const VaultUDSManagementError& taken) {
            return Created{std::nullopt, std::string(taken.what())};
        } catch (const std::exception&) {
            return Created{std::nullopt, std::string(kCreateGroupFailed)};
        }
        return Created{id, std::nullopt};
    });
    Created created;
    try {
        created = co_await job;
    } catch (const std::exception&) {
        created.failure = std::string(kCreateGroupFailed);
    }
    if (!self) co_return std::nullopt;
    if (created.failure) setErrorMessage(created.failure);
    co_return created.id;
}

QCoro::Task<> AppModel::moveGroup(Uuid id, Uuid project, std::optional<Uuid> parent) {
    auto work = modelVault();
    // The local default group never moves.
    if (!work || id == localCollectionID()) co_return;
    QPointer<AppModel> self(this);
    auto job = runBlocking([work = std::move(*work), id, project, parent]() -> Failure {
        // A group named as its own parent is dropped without a message.
        if (parent && *parent == id) return std::nullopt;
        bool changesProject = false;
        std::unordered_set<Uuid> below;
        {
            SyncEngine::Holds holds(work.lockRecordForWrite(id));
            auto row = readOrNothing([&] { return work.store().collection(id); });
            if (!row || row->deleted) return std::nullopt;
            changesProject = row->orgId != project;
            // The subtree is fetched only when the move names a parent or changes project; a move
            // to the top of the same project skips it.
            if (parent || changesProject) {
                // Without the subtree the move can be neither checked nor completed: refuse it.
                auto descendants = work.descendants(id);
                if (!descendants) return std::nullopt;
                // A parent inside the moved subtree would make a cycle: moving A under its
                // grandchild C is refused silently.
                if (parent && descendants->contains(*parent)) return std::nullopt;
                below = std::move(*descendants);
                // The group itself is removed from its subtree, leaving only subgroups to carry
                // along.
                below.erase(id);
            }
            // The row is changed before the clash check, so the name is checked against the new
            // project's groups.
            row->orgId = project;
            row->parentId = parent;
            row->updatedAt = work.now();
            try {
                // Into another project it keeps its name, which may look like one there.
                if (changesProject) {
                    const auto key = work.collectionKey(*row);
                    if (!key) return std::nullopt;
                    holds.add(work.refuseGroupNameTaken(*row, *key, work.groupName(*row, *key)));
                }
                work.writeGroupChange(*row, &holds);
            } catch (const VaultUDSManagementError& taken) {
                return std::string(taken.what());
            } catch (const std::exception&) {
                return std::string(kMoveGroupFailed);
            }
        }
        // A move within one project ends here: subgroups keep both their project and their parent
        // links.
        if (!changesProject) return std::nullopt;
        // The subgroups follow their group into the new project; their parent links stay.
        // Each from its row as it is now, under its own lock: one lock at a time.
        Failure failure;
        // A failing subgroup does not stop the others; the sentence returned says only that at
        // least one failed, while the moved group itself stays moved.
        for (const auto& subgroup : below) {
            if (subgroup == AppModel::localCollectionID()) continue;
            try {
                SyncEngine::Holds holds(work.lockRecordForWrite(subgroup));
                auto group = work.store().collection(subgroup);
                // Subgroups already in the target project are skipped, so running the same move
                // again does not rewrite them.
                if (!group || group->deleted || group->orgId == project) continue;
                group->orgId = project;
                group->updatedAt = work.now();
                work.writeGroupChange(*group, &holds);
            } catch (const std::exception&) {
                failure = std::string(kMoveGroupFailed);
            }
        }
        return failure;
    });
    Failure failure;
    try {
        failure = co_await job;
    } catch (const std::exception&) {
        failure = std::string(kMoveGroupFailed);
    }
    if (self && failure) setErrorMessage(failure);
}

}  // namespace vael
