// Opening a session over the unlocked keys, and locking it again.

#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "app/agent/VaultResolver.h"
#include "app/agent/ops/StoreVaultItemSource.h"
#include "app/custody/PrivateFiles.h"
#include "app/sync/LearnedGroupKeys.h"
#include "app/sync/PulledNameTags.h"
#include "app/model/AppModelInternals.h"
#include "app/model/DefaultGroupGate.h"
#include "app/model/DefaultRecords.h"
#include "app/model/GatedItemSource.h"
#include "app/model/ModelVault.h"
#include "app/model/PresenceNoticeGate.h"
#include "app/model/ReplicaFile.h"
#include "core/Memory.h"
#include "store/StorageFault.h"

namespace vael {

namespace {

// The vault's configuration is there but its replica is not (or is empty): opening would make an
// empty vault under a new default-group key.
class MissingReplica : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void requireReplica(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size == 0)
        throw MissingReplica("The vault's data file " + path + " is missing. Nothing was created.");
}

// Waits for a listing read to end and frees what it read, off the main thread: a whole listing is
// many frees.
QCoro::Task<> endRead(Blocking<AppModel::ListingRead> read) {
    AppModel::ListingRead rows;
    try {
        rows = co_await read;
    } catch (...) {
        co_return;  // a read cut short by the lock holds nothing
    }
    auto freed = runBlocking([rows = std::move(rows)]() mutable { const auto gone = std::move(rows); });
    co_await freed;
}

}  // namespace

std::optional<std::string> AppModel::describeOpeningFailure(std::exception_ptr error, const VaelPaths& paths) {
    try {
        std::rethrow_exception(error);
    } catch (const MissingReplica& e) {
        return std::string(e.what());
    } catch (const VaultConfigError& e) {
        if (e.kind() == VaultConfigError::Kind::Malformed)
            return "The vault's settings file " + paths.vaultConfig + " is damaged. Nothing was changed.";
        return std::string(e.what());
    } catch (const PrivateFileError& e) {
        // The folder's own sentence says what to do about it.
        return std::string(e.what());
    } catch (const VaultUDSServer::UDSError& e) {
        if (auto cause = systemFaultCause(e.error()))
            return "The agent socket " + paths.socket + " could not be made (" + *cause + "). Nothing was changed.";
        std::string text = e.what();
        if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        return text + ".";
    } catch (const std::exception& e) {
        if (auto cause = storageFaultCause(e))
            return "The vault's data file " + paths.replica + " could not be opened (" + *cause + "). Nothing was changed.";
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}
std::optional<ModelVault> AppModel::modelVault() const {
    if (!session_ || !session_->store || !session_->collectionKey) return std::nullopt;
    return ModelVault(session_->store, vault_, *session_->collectionKey, session_->engine, clock_, defaultGroupGate_);
}

std::shared_ptr<VaultItemSource> AppModel::agentItemSource() const {
    return session_ ? session_->itemSource : nullptr;
}

std::uint64_t AppModel::contentWriteCount() const {
    return session_ && session_->store ? session_->store->contentWriteCount() : 0;
}

std::optional<Blocking<AppModel::ListingRead>> AppModel::takeFirstListing() {
    if (!session_) return std::nullopt;
    auto first = std::exchange(session_->firstListing, std::nullopt);
    // A write since it started may be missing from it.
    if (session_->store->contentWriteCount() != session_->writesBeforeFirstListing) return std::nullopt;
    return first;
}

void AppModel::switchDefaultCollectionKey(const CollectionKey& key) {
    if (!session_) return;
    session_->collectionKey = key;
    if (auto source = std::dynamic_pointer_cast<StoreVaultItemSource>(session_->itemSource))
        source->setDefaultCollectionKey(key);
}
// MARK: - session opening and lock

QCoro::Task<> AppModel::openSession(std::uint64_t lockCountAtStart, std::shared_ptr<ReplicaSnapshot> readAhead) {
    QPointer<AppModel> self(this);
    auto vault = vault_;
    auto session = std::make_shared<Session>();
    std::exception_ptr failure;
    try {
        auto opened = runBlocking([paths = paths_, vault, clock = clock_, configStore = configStore_] {
            // The replica and the socket must never land in a folder others can reach.
            ensurePrivateFolder(folderOf(paths.socket));
            requireReplica(paths.replica);
            prepareReplicaFile(paths.replica);
            auto store = std::make_shared<VaelStore>(paths.replica);
            auto key = ensureDefaultCollection(*store, *vault, *clock);
            const bool hasServerAccount = configStore.load().serverAccount.has_value();
            return std::tuple{store, key, hasServerAccount};
        });
        auto [store, key, hasServerAccount] = co_await opened;
        if (!self) co_return;
        // A lock while the keys were being opened wins: the vault must not open behind it.
        if (lockCountAtStart != lockCount_) throw std::runtime_error("The vault was locked while it was opening.");
        session->id = nextSessionID_++;
        session->store = store;
        session->collectionKey = key;
        session->observer = store->observeVaultChanges(
            [self] {
                if (self) self->noteStoreChange();
            },
            postToMainThread);
        session->calls = std::make_shared<SessionCalls>(syncAPI_, bootstrapAPI_);
        session->engine = std::make_shared<SyncEngine>(store, session->calls->syncAPI(), clock_, syncPause_);
        session->engine->setReseal(resealer(store, vault));
        session->engine->setNameTags(pulledNameTags(store, vault));
        session->engine->setRefusedGroupKeys(refusedGroupKeys(store, vault));
        session->engine->onChangeWaiting([self] {
            postToMainThread([self] {
                if (self) self->noteChangeWaiting();
            });
        });
        // Items left live under a deleted group come home, queued for the first sync: the opening waits
        // for no server.
        session->engine->setServerAccount(false);
        ModelVault work(store, vault, key, session->engine, clock_, defaultGroupGate_);
        auto strandedMoved = runBlocking([work = std::move(work)] { moveStrandedItemsHome(work); });
        co_await strandedMoved;
        if (!self) {
            session->tearDown();
            co_return;
        }
        if (lockCountAtStart != lockCount_) throw std::runtime_error("The vault was locked while it was opening.");
        // A vault never connected calls no server, not even the build's address.
        session->engine->setServerAccount(hasServerAccount || isServerConnected_);
        session->coordinator = std::make_shared<SyncCoordinator>(session->calls->bootstrapAPI(), session->engine, store);
        session->itemSource = makeItemSource_(ItemSourceContext{store, vault, localOrgID(),
                                                                std::string(kDefaultProjectName), localCollectionID(),
                                                                std::string(kDefaultCollectionName), key,
                                                                session->engine, capturePresenter_});
        auto gated = std::make_shared<GatedItemSource>(session->itemSource, defaultGroupGate_);
        VaultResolver resolver(std::move(gated), biometric_, [cell = killSwitch_] { return cell->value(); },
                               [open = session->open] { return open->load(); });
        session->server = std::make_unique<VaultUDSServer>(
            paths_.socket, std::move(resolver), [cell = mcpActivity_, timers = timers_] { cell->set(timers->now()); });
        session->server->start();
        // The window's first listing is read while the page is being built.
        session->writesBeforeFirstListing = store->contentWriteCount();
        session->firstListing.emplace(startListingRead(
            ModelVault(store, vault, key, session->engine, clock_, defaultGroupGate_), std::nullopt,
            std::move(readAhead)));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // All or nothing: no half-open session, and no keys left open behind the lock screen.
        session->tearDown();
        auto locked = runBlocking([vault] { vault->lock(); });
        co_await locked;
        std::rethrow_exception(failure);
    }

    session_ = std::move(session);
    readAhead_.reset();
    abandonWaitingPasskey();
    liveCapture_->open();
    setErrorMessage(std::nullopt);
    setPhase(pendingInvite_ ? Phase::acceptingInvite : Phase::unlocked);
    startActivityMonitoring();
    if (isServerConnected_) startSyncHeartbeat();
}

void AppModel::abandonWaitingPasskey() {
    if (!passkeyWaiting_ || passkeyAbandoned_) return;
    passkeyAbandoned_ = true;
    if (ceremony_) ceremony_->cancel();
}

QCoro::Task<> AppModel::lock() {
    QPointer<AppModel> self(this);
    ++closing_;
    ++lockCount_;
    abandonWaitingPasskey();
    stopActivityMonitoring();
    ++heartbeatGeneration_;
    heartbeatTimer_->stop();
    if (session_ && defaultGroupGate_->isHeld()) {
        // A key rotation holding the default group may already be taken by the server: its local
        // switch finishes first, or the vault would keep a key the server no longer uses.
        auto rotationDone = runBlocking([gate = defaultGroupGate_] { const auto pass = gate->enter(); });
        co_await rotationDone;
        if (!self) co_return;
    }
    std::shared_ptr<VaultItemSource> agentSource;
    std::optional<Blocking<ListingRead>> firstListing;
    if (auto session = std::move(session_)) {
        agentSource = session->itemSource;
        firstListing = std::exchange(session->firstListing, std::nullopt);
        session->tearDown();
    }
    // Every approval still open ends with the session: its prompt closes, and the agent waiting on
    // it hears that the vault locked.
    biometric_->endOpenQuestions();
    // Agents waiting on the capture sheet get their answer: nothing.
    liveCapture_->close();
    setSyncStatus(SyncStatus::idle());
    setSyncFailureReason(std::nullopt);
    setConflictCount(0);
    noteUnopenedItems(ListingRead{});
    auto locked = runBlocking([vault = vault_, agentSource = std::move(agentSource)] {
        vault->lock();
        // An operation still running may have kept what it opened before the keys went.
        forgetOpened(agentSource);
        // The session's listings, caches and payloads were freed: give the pages back.
        releaseFreedMemory();
    });
    co_await locked;
    // A first listing no window took may still be reading: the lock returns once it has ended, its
    // opened rows freed, so nothing of the session is left running behind the lock screen.
    if (firstListing) co_await endRead(std::move(*firstListing));
    if (!self) co_return;
    --closing_;
    setServerConnected(false);
    setPendingInvite(std::nullopt);
    // Last, so no screen shows "locked" while keys are still held.
    setPhase(Phase::locked);
    // Again once the screens of the session are gone: their deferred deletions and the lock screen's
    // arrival are over within a second, and the quiet trim alone would keep the heap for five.
    constexpr std::chrono::seconds kMemoryTrimAfterLock{1};
    QTimer::singleShot(kMemoryTrimAfterLock, this, [] { QThreadPool::globalInstance()->start(releaseFreedMemory); });
}

void AppModel::lockForSystemEvent() {
    if (session_ || isOpening()) lock();
}

void AppModel::subscribeToSystemLockEvents() {
    if (!systemLockEvents_ || subscribedToSystemLockEvents_) return;
    subscribedToSystemLockEvents_ = true;
    systemLockEvents_->subscribe([self = QPointer<AppModel>(this)](std::function<void()> done) {
        if (!self || !(self->session_ || self->isOpening())) {
            done();
            return;
        }
        // Sleep waits until the keys are locked, not merely until the lock has begun.
        [](QPointer<AppModel> model, std::function<void()> finished) -> QCoro::Task<> {
            co_await model->lock();
            finished();
        }(self, std::move(done));
    });
}

}  // namespace vael
