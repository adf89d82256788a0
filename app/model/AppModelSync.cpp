// Synchronisation runs and the heartbeat that repeats them.

#include <QPointer>

#include <algorithm>

#include "app/model/AppModelInternals.h"
#include "app/model/DefaultGroupGate.h"
#include "app/model/DefaultRecords.h"
#include "app/model/ModelVault.h"

namespace vael {

namespace {

// The one-time registration of the default project and group on the server.
void registerDefaultsIfNeeded(const VaultConfigStore& configStore, SyncCoordinator& coordinator, VaelStore& store,
                              VaultCrypto& vault, const std::optional<CollectionKey>& collectionKey) {
    if (configStore.load().serverBootstrapped.value_or(false)) return;
    if (!collectionKey) return;
    const auto groups = store.collections(AppModel::localOrgID());
    auto group = std::find_if(groups.begin(), groups.end(),
                              [](const CollectionRecord& record) { return record.id == AppModel::localCollectionID(); });
    if (group == groups.end()) return;
    auto projectName = vault.sealBlob(SecureBytes(kDefaultProjectName), AppModel::localOrgID(), *collectionKey);
    coordinator.bootstrap(AppModel::localOrgID(), AppModel::localCollectionID(), projectName.blob, group->nameBlob,
                          group->wrappedKey);
    configStore.update([](VaultConfig& config) { config.serverBootstrapped = true; });
}

// What one run's pull and replay left behind.
struct RunOutcome {
    PullOutcome pulled;
    ReplayOutcome replayed;
};

constexpr std::string_view kItemsToFetchReason = "Some items are still waiting to be fetched from the server.";

// What still waits after a run, and why: distinct sentences for changes not yet sent and for items not
// yet fetched, then the first failure behind them.
std::string whatWaits(const RunOutcome& run, bool unsettled) {
    std::string text;
    const auto& replayed = run.replayed;
    if (replayed.waitingToSend > 0 || unsettled || replayed.waitingToFetch == 0)
        text = AppModel::kIncompleteReplayReason;
    if (replayed.waitingToFetch > 0) text += (text.empty() ? "" : " ") + std::string(kItemsToFetchReason);
    if (const auto& cause = replayed.cause ? replayed.cause : run.pulled.cause) text += " Last failure: " + *cause + ".";
    return text;
}

}  // namespace

// MARK: - synchronisation

bool AppModel::isCurrent(std::uint64_t sessionID) const { return session_ && session_->id == sessionID; }

QCoro::Task<> AppModel::runSync() {
    if (!session_) co_return;
    if (syncRunning_) {
        syncAgain_ = true;
        co_return;
    }
    QPointer<AppModel> self(this);
    syncRunning_ = true;
    do {
        syncAgain_ = false;
        changeWaitedDuringRun_ = false;
        const bool behindCall = co_await runSyncOnce();
        if (!self) co_return;
        // A change that stayed queued after the run read the queue would leave "synced" untrue.
        if (changeWaitedDuringRun_ && syncStatus_.kind == SyncStatus::Kind::synced) syncAgain_ = true;
        // Still "syncing": the changes behind that call go out once it has ended, in the next run. A
        // lock gives the call up, so this wait ends with the session.
        if (behindCall && session_) {
            auto ended = runBlocking([engine = session_->engine] { engine->awaitFirstCalls(); });
            co_await ended;
            if (!self) co_return;
            syncAgain_ = true;
        }
    } while (syncAgain_ && session_);
    syncRunning_ = false;
    syncAgain_ = false;
    emit syncRunsEnded();
}

QCoro::Task<bool> AppModel::runSyncOnce() {
    auto session = session_;
    if (!session) co_return false;
    QPointer<AppModel> self(this);
    const auto sessionID = session->id;
    setSyncStatus(SyncStatus::syncing());

    std::optional<std::string> failure;
    RunOutcome run;
    try {
        auto running = runBlocking([configStore = configStore_, coordinator = session->coordinator,
                                    store = session->store, vault = vault_, key = session->collectionKey,
                                    gate = defaultGroupGate_] {
            // A pull writes into the default group: never while its key is being switched.
            auto pass = gate->enter();
            registerDefaultsIfNeeded(configStore, *coordinator, *store, *vault, key);
            coordinator->pushMissingOrgs(AppModel::localOrgID());
            RunOutcome outcome;
            outcome.pulled = coordinator->engine()->pull();
            outcome.replayed = coordinator->engine()->replayPending();
            return outcome;
        });
        run = co_await running;
    } catch (...) {
        failure = describe(std::current_exception());
    }
    // A run of a session that has ended since publishes nothing.
    if (!self || !isCurrent(sessionID)) co_return false;
    if (failure) {
        setSyncStatus(SyncStatus::offline());
        setSyncFailureReason(failure);
        logMessage(LogLevel::Error, kModelLogCategory, "[vael] sync failed: " + *failure);
        co_return false;
    }

    // A pull may bring an item left live under a group deleted elsewhere: it comes home now, not at
    // the next opening. Its put, if not taken, is a change waiting, which runs the sync again.
    if (auto work = modelVault()) {
        auto moved = runBlocking([work = std::move(*work)] { moveStrandedItemsHome(work); });
        co_await moved;
        if (!self || !isCurrent(sessionID)) co_return false;
    }

    const auto& outcome = run.replayed;
    // Only a conflict settled by keeping the local version counts as kept; one that could not be
    // settled stays queued, and the next run meets it again.
    bool unsettled = false;
    for (const auto& conflict : outcome.conflicts) {
        if (!isCurrent(sessionID)) co_return false;
        try {
            auto resolved = runBlocking([engine = session_->engine, conflict] {
                engine->resolveConflict(conflict, ConflictChoice::keepMine);
            });
            co_await resolved;
            if (!self) co_return false;
            setConflictCount(conflictCount_ + 1);
        } catch (...) {
            unsettled = true;
        }
        if (!self) co_return false;
    }
    if (!isCurrent(sessionID)) co_return false;
    // Stopped only at a change whose first call is still under way: nothing failed, but that change
    // and those behind it are not on the server yet, so the run is not over ("syncing" stays).
    if (!outcome.complete && outcome.stoppedAtFirstCall && !unsettled) co_return true;
    if (!outcome.complete || unsettled) {
        const auto reason = whatWaits(run, unsettled);
        setSyncStatus(SyncStatus::offline());
        setSyncFailureReason(reason);
        logMessage(LogLevel::Error, kModelLogCategory, "[vael] sync failed: " + reason);
        co_return false;
    }
    setSyncStatus(SyncStatus::synced(clock_->now()));
    setSyncFailureReason(std::nullopt);
    co_return false;
}

void AppModel::noteChangeWaiting() {
    if (!session_) return;
    if (syncRunning_) {
        changeWaitedDuringRun_ = true;
        return;
    }
    // Anything else already says that not everything is on the server, and the heartbeat retries.
    if (syncStatus_.kind != SyncStatus::Kind::synced) return;
    // With a heartbeat its next wait follows from this run, as after any of its own.
    if (heartbeatTimer_->isActive()) startSyncHeartbeat();
    else runSync();
}

// One run at once, then the heartbeat, whose first wait follows from how that run went.
QCoro::Task<> AppModel::startSyncHeartbeat() {
    QPointer<AppModel> self(this);
    heartbeatTimer_->stop();
    const auto generation = ++heartbeatGeneration_;
    co_await runSync();
    if (!self || generation != heartbeatGeneration_) co_return;
    co_await scheduleHeartbeat(generation);
}

QCoro::Task<> AppModel::scheduleHeartbeat(std::uint64_t generation) {
    QPointer<AppModel> self(this);
    std::int64_t queued = 0;
    if (session_) {
        try {
            auto counted = runBlocking([engine = session_->engine] { return engine->pendingCount(); });
            queued = co_await counted;
        } catch (...) {
            queued = 0;
        }
        if (!self) co_return;
    }
    if (generation != heartbeatGeneration_) co_return;
    const auto wait = syncStatus_.kind == SyncStatus::Kind::offline || queued > 0 ? kHeartbeatOffline : kHeartbeatOnline;
    heartbeatTimer_->start(wait, [this, generation] { heartbeatRun(generation); });
}

QCoro::Task<> AppModel::heartbeatRun(std::uint64_t generation) {
    if (generation != heartbeatGeneration_ || !session_ || !isServerConnected_) co_return;
    QPointer<AppModel> self(this);
    co_await runSync();
    if (!self || generation != heartbeatGeneration_) co_return;
    co_await scheduleHeartbeat(generation);
}

}  // namespace vael
