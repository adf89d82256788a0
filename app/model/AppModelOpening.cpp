// Bootstrap, invite links, creating a vault and unlocking it.

#include <QPointer>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "app/agent/ops/ItemLayout.h"
#include "app/auth/TypedUnlock.h"
#include "app/custody/PrivateFiles.h"
#include "app/model/AppModelInternals.h"
#include "app/model/DefaultRecords.h"
#include "app/model/DisplayOrder.h"
#include "core/InParallel.h"
#include "app/model/ModelVault.h"
#include "app/model/OpeningGuard.h"
#include "app/model/ReplicaFile.h"

namespace vael {

namespace {

constexpr std::string_view kUnlockFailed = "Unlock failed \u2014 check your passphrase.";
constexpr std::string_view kCreateFailed = "Could not create the vault: ";
constexpr std::string_view kVaultExists = "a vault already exists on this computer \u2014 unlock it instead.";

// Whether the files at these paths may become the new vault's: answers true when vault.json
// already holds this vault (a retry after its opening failed), false when there is no vault.json.
// A configuration this onboarding did not write belongs to another vault: writing over it would
// leave neither passphrase able to open anything. What a creation cut short left is removed; a
// replica without a configuration belongs to no vault that can still be opened and is kept, under
// another name.
bool claimVaultFiles(const VaultConfigStore& configStore, const std::string& replica, const VaultConfig& config) {
    if (!configStore.exists()) {
        setReplicaAside(replica);
        removeUnfinishedReplica(replica);
        return false;
    }
    std::optional<VaultConfig> existing;
    try {
        existing = configStore.load();
    } catch (const std::exception&) {
        // Unreadable is not ours either.
    }
    if (!existing || existing->wrappedKeys != config.wrappedKeys ||
        existing->accountPublicKeys != config.accountPublicKeys ||
        existing->wrappedAccountPrivKeys != config.wrappedAccountPrivKeys) {
        throw std::runtime_error(std::string(kVaultExists));
    }
    return true;
}

// Makes a new vault's files and leaves its keys open. vault.json comes last, after the replica was
// built whole under another name and moved into place, so a kill at any instant leaves either no
// vault (the next start offers onboarding, which succeeds over what was left) or a whole vault.
// The keys open with the creation's recovery code: the passphrase's costly derivation already ran
// when the vault was made, and its result is in the new vault's wrapped keys.
void makeVaultFiles(const VaultConfigStore& configStore, const std::string& replica, VaultCrypto& vault,
                    const NewVault& newVault, const Clock& clock,
                    const std::function<void(std::string_view)>& onStep) {
    const auto reached = [&](std::string_view step) {
        if (onStep) onStep(step);
    };
    const auto fresh = VaultConfig::fromNewVault(newVault);
    const bool written = claimVaultFiles(configStore, replica, fresh);
    reached("claimed");
    vault.unlock(newVault.wrappedKeys, newVault.wrappedAccountPrivKeys, UnlockInput::recoveryCode(newVault.recoveryCode));
    reached("unlocked");
    if (written) return;
    try {
        const auto staged = stagedReplicaPath(replica);
        prepareReplicaFile(staged);
        {
            VaelStore store(staged);
            reached("replica-opened");
            ensureDefaultCollection(store, vault, clock);
        }
        reached("replica-built");
        placeStagedReplica(replica);
        reached("replica-placed");
        configStore.save(fresh);
        reached("config-saved");
    } catch (...) {
        vault.lock();
        throw;
    }
}

// A row under a deleted group opens with that group's key or, when a device moved it home while the
// server kept it in the group (a server that took no moves), with the default key it was sealed under.
ItemPayload openStranded(VaultCrypto& vault, const ItemRecord& row, const std::optional<CollectionKey>& groupKey,
                         const CollectionKey& homeKey) {
    if (groupKey) {
        try {
            return itemlayout::openPayload(vault, row, *groupKey);
        } catch (const std::exception&) {
            // Sealed for home already: tried next.
        }
    }
    return itemlayout::openPayload(vault, row, homeKey);
}

// One live item found under a deleted group, moved into the default group as the window moves an
// item: sealed under the default key and written through the engine, so the server hears of it.
// Read again under its lock; one that changed meanwhile or cannot be opened stays as it is.
void moveItemHome(const ModelVault& work, const CollectionRecord& group, const Uuid& id) {
    const auto home = AppModel::localCollectionID();
    SyncEngine::Holds holds(work.lockRecordForWrite(home));
    holds.add(work.lockRecordForWrite(id));
    const auto row = work.store().item(id);
    if (!row || row->deleted || row->collectionId != group.id) return;
    const auto payload = openStranded(work.vault(), *row, work.collectionKey(group), work.defaultKey());
    auto sealed = itemlayout::sealPayload(work.vault(), payload, id, work.defaultKey());
    work.writeChangedItem(
        itemlayout::itemBody(id, home, row->type, std::move(sealed), row->aiAccess, row->revision, work.now()),
        work.nameTag(work.defaultKey(), payload.name), &holds);
}

// The key of a group as stored here, tombstone or not; none when there is no row or it does not open.
std::optional<CollectionKey> storedGroupKey(const VaelStore& store, VaultCrypto& vault, const Uuid& id) {
    const auto group = store.collection(id);
    if (!group) return std::nullopt;
    try {
        return vault.unwrapCollectionKey(group->wrappedKey);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

SyncEngine::Reseal resealer(std::shared_ptr<VaelStore> store, std::shared_ptr<VaultCrypto> vault) {
    return [store = std::move(store), vault = std::move(vault)](
               const ItemBody& body, const std::optional<Uuid>& into) -> std::optional<SyncEngine::TaggedBody> {
        const auto target = into.value_or(AppModel::localCollectionID());
        const auto targetKey = storedGroupKey(*store, *vault, target);
        if (!targetKey) return std::nullopt;
        try {
            const auto payload = openStranded(*vault, body.toRecord(false),
                                              storedGroupKey(*store, *vault, body.collectionId), *targetKey);
            auto sealed = itemlayout::sealPayload(*vault, payload, body.id, *targetKey);
            return SyncEngine::TaggedBody{itemlayout::itemBody(body.id, target, body.type, std::move(sealed),
                                                               body.aiAccess, body.revision, body.updatedAt),
                                          vault->nameTag(*targetKey, nameKey(payload.name))};
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
}

// Items are deleted before their group, so a live item under a deleted group is one no listing shows
// and no reference reaches: it is moved home, not left lost. A failure leaves that item as it was.
void moveStrandedItemsHome(const ModelVault& work) {
    std::vector<Uuid> groups;
    try {
        groups = work.store().deletedCollectionsWithLiveItems();
    } catch (const std::exception&) {
        logFailure("could not look for items under deleted groups");
        return;
    }
    for (const auto& id : groups) {
        std::optional<CollectionRecord> group;
        std::vector<ItemRecord> items;
        try {
            group = work.store().collection(id);
            items = work.store().items(id, VaelStore::ItemOrder::unordered);
        } catch (const std::exception&) {
            logFailure("could not read a deleted group's items");
        }
        if (!group || id == AppModel::localCollectionID()) continue;
        for (const auto& item : items) {
            try {
                moveItemHome(work, *group, item.id);
            } catch (const std::exception&) {
                logFailure("could not move an item out of a deleted group");
            }
        }
    }
}

// MARK: - bootstrap and invites

void AppModel::bootstrap() {
    // An open session keeps its phase: a lock screen must never hide a socket that still serves.
    if (!isBusy()) setPhase(configStore_.exists() ? Phase::locked : Phase::onboarding);
    subscribeToSystemLockEvents();
    if (!isBusy()) {
        removeInterruptedWrites(paths_.vaultConfig);
        removeInterruptedWrites(paths_.trustedKeys());
    }
    try {
        const auto config = configStore_.load();
        const bool hasPasskeyKey = std::any_of(config.wrappedKeys.begin(), config.wrappedKeys.end(),
                                               [](const WrappedKey& key) { return key.method == UnlockMethod::prf; });
        setPasskeyEnrolled(config.serverAccount.has_value() && hasPasskeyKey);
        takeSettings(config.settings);
    } catch (...) {
        // An unreadable configuration only decides the phase.
    }
}

void AppModel::handleInviteURL(std::string_view url) {
    auto token = InviteLink::parseToken(url);
    if (!token) return;
    setPendingInvite(PendingInvite{std::move(*token)});
    if (phase_ == Phase::unlocked) setPhase(Phase::acceptingInvite);
}

void AppModel::dismissInvite() {
    setPendingInvite(std::nullopt);
    if (phase_ == Phase::acceptingInvite) setPhase(Phase::unlocked);
}

// MARK: - onboarding and unlock

QCoro::Task<> AppModel::completeOnboarding(NewVault newVault, SecureBytes /*passphrase*/) {
    if (isBusy()) co_return;
    QPointer<AppModel> self(this);
    OpeningGuard guard(this);
    const auto lockCount = lockCount_;
    std::exception_ptr failure;
    try {
        auto created = runBlocking([configStore = configStore_, replica = paths_.replica, vault = vault_,
                                    clock = clock_, newVault = std::move(newVault), onStep = onCreationStep_] {
            makeVaultFiles(configStore, replica, *vault, newVault, *clock, onStep);
        });
        co_await created;
        if (!self) co_return;
        co_await openSession(lockCount);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) setErrorMessage(std::string(kCreateFailed) + describe(failure));
}

void AppModel::readAheadForUnlock() {
    if (phase_ != Phase::locked || isBusy() || readAhead_) return;
    readAhead_ = std::make_unique<ReadAhead>(ReadAhead{runBlocking([path = paths_.replica] {
        DisplayOrder::loadCollation();
        return ReplicaSnapshot::read(path);
    })});
}

QCoro::Task<> AppModel::unlock(SecureBytes typed) {
    if (isBusy()) co_return;
    QPointer<AppModel> self(this);
    const auto lockCount = lockCount_;
    // The first listing opens the rows read while the passphrase was typed (or read now, beside the
    // key derivation), only if nothing wrote the file in between.
    readAheadForUnlock();
    auto readAhead = std::move(readAhead_);
    OpeningGuard guard(this);
    std::optional<std::string> failure;
    try {
        auto unlocked = runBlocking([configStore = configStore_, vault = vault_, typed = std::move(typed)]() mutable {
            const auto config = configStore.load();
            unlockWithTypedText(*vault, config.wrappedKeys, config.wrappedAccountPrivKeys, std::move(typed));
            // The first listing is read on every processor next: its threads start while the session opens.
            startWorkers();
        });
        co_await unlocked;
        if (!self) co_return;
        std::optional<ReplicaSnapshot> snapshot;
        if (readAhead) {
            snapshot = co_await readAhead->rows;
            readAhead.reset();
        }
        if (!self) co_return;
        // Held in locals: a temporary inside the co_await expression is not safe with our compilers.
        auto rows = snapshot ? std::make_shared<ReplicaSnapshot>(std::move(*snapshot)) : nullptr;
        auto opening = openSession(lockCount, std::move(rows));
        co_await opening;
    } catch (...) {
        failure = describeOpeningFailure(std::current_exception(), paths_).value_or(std::string(kUnlockFailed));
    }
    if (failure && self) {
        // Kept for the next attempt, unless it was already opened.
        if (readAhead && phase_ == Phase::locked && !readAhead_) readAhead_ = std::move(readAhead);
        setErrorMessage(*failure);
    }
}

QCoro::Task<> AppModel::finishSession() {
    if (isBusy()) co_return;
    OpeningGuard guard(this);
    co_await openSession(lockCount_);
}

}  // namespace vael
