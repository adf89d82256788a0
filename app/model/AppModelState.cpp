// The model's construction and teardown, and the state the screens observe.

#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <stdexcept>
#include <utility>

#include "app/auth/SecretSessionStore.h"
#include "app/model/AppModelInternals.h"
#include "app/model/DefaultGroupGate.h"
#include "app/model/PresenceNoticeGate.h"
#include "app/sync/SyncAPIAdapter.h"
#include "core/Memory.h"

namespace vael {

AppModel::AppModel(VaelPaths paths, AppModelServices services, QObject* parent)
    : QObject(parent), paths_(std::move(paths)), configStore_(paths_.vaultConfig) {
    // A missing biometric gate or item source factory throws std::invalid_argument before any
    // timer, client or key store is made.
    if (!services.biometric) throw std::invalid_argument("AppModel needs a biometric gate");
    if (!services.makeItemSource) throw std::invalid_argument("AppModel needs an item source factory");
    // The window says once, with the command that adds it, that the presence policy is missing.
    biometric_ = std::make_shared<PresenceNoticeGate>(
        std::move(services.biometric), [self = QPointer<AppModel>(this)](const std::optional<std::string>& command) {
            // The notice sentence is built where the gate calls back, and only its display is
            // posted to the main thread; the QPointer drops it if the model was destroyed before
            // the post runs.
            postToMainThread([self, text = PresenceNoticeGate::noticeText(command)] {
                if (self) self->setErrorMessage(text);
            });
        });
    makeItemSource_ = std::move(services.makeItemSource);
    // Timers, clock and sync pause are optional services: an empty one is replaced by its live
    // default, so idle and heartbeat timing follow whichever source is in place.
    timers_ = services.timers ? std::move(services.timers) : std::make_shared<LiveTimerSource>();
    clock_ = services.clock ? std::move(services.clock) : std::make_shared<SystemClock>();
    syncPause_ = services.syncPause ? std::move(services.syncPause) : std::make_shared<BootTimePause>();

    passphraseCost_ = services.passphraseCost;
    vault_ = std::make_shared<VaultCrypto>(passphraseCost_);
    killSwitch_ = std::make_shared<KillSwitchBox>();
    liveCapture_ = std::make_shared<LiveCredentialCapturePresenter>();
    mcpActivity_ = std::make_shared<ActivityBox>();
    // Idle time is measured from construction until the first UI activity is noted.
    lastUIActivity_ = timers_->now();

    // Without a host presenter, captures go through liveCapture_, the same object the destructor
    // closes.
    capturePresenter_ = services.capturePresenter ? std::move(services.capturePresenter)
                                                  : std::shared_ptr<CredentialCapturePresenter>(liveCapture_);
    // One server client always exists; it serves every role no host replaced.
    client_ = std::make_shared<VaelAPIClient>(services.serverBaseURL.empty() ? defaultBaseURL() : services.serverBaseURL);
    // Each API role the host leaves empty falls back to client_; sync alone wraps it in a
    // SyncAPIAdapter rather than using it directly.
    authAPI_ = services.api ? std::move(services.api) : std::shared_ptr<AuthAPI>(client_);
    bootstrapAPI_ = services.bootstrapAPI ? std::move(services.bootstrapAPI) : std::shared_ptr<BootstrapAPI>(client_);
    syncAPI_ = services.syncAPI ? std::move(services.syncAPI) : std::make_shared<SyncAPIAdapter>(client_);
    inviteAPI_ = services.inviteAPI ? std::move(services.inviteAPI) : std::shared_ptr<InviteAPI>(client_);
    // A worker waiting out a key switch lends its pool thread, so the switch itself finds one.
    defaultGroupGate_ = std::make_shared<DefaultGroupGate>([] { QThreadPool::globalInstance()->releaseThread(); },
                                                           [] { QThreadPool::globalInstance()->reserveThread(); });
    trustStore_ = std::make_shared<FileTrustedKeyStore>(paths_.trustedKeys());
    // Input monitor, lock events and ceremony have no default and may stay empty; the destructor
    // checks inputMonitor_ before stopping it.
    inputMonitor_ = std::move(services.inputMonitor);
    systemLockEvents_ = std::move(services.systemLockEvents);
    ceremony_ = std::move(services.ceremony);
    sessions_ = services.sessions ? std::move(services.sessions) : std::make_shared<SecretSessionStore>();
    onCreationStep_ = std::move(services.onCreationStep);

    // The idle and heartbeat timers come from timers_, while the trim timer is a QTimer parented
    // to the model and deleted with it.
    idleTimer_ = timers_->makeTimer();
    heartbeatTimer_ = timers_->makeTimer();
    memoryTrimTimer_ = new QTimer(this);
    // Single-shot and restarted by each noteStoreChange, it fires only once kMemoryTrimAfterQuiet
    // passes with no further store change, so a burst of writes gives one trim.
    memoryTrimTimer_->setSingleShot(true);
    memoryTrimTimer_->setInterval(kMemoryTrimAfterQuiet);
    // The trim runs on a global pool thread, off the thread that owns the timer.
    connect(memoryTrimTimer_, &QTimer::timeout, this, [] { QThreadPool::globalInstance()->start(releaseFreedMemory); });
}

AppModel::~AppModel() {
    // Nothing outlives the model serving agents or holding keys.
    ++heartbeatGeneration_;
    idleTimer_->stop();
    heartbeatTimer_->stop();
    if (inputMonitor_ && session_) inputMonitor_->stop();
    // The session tears down before its pointer is released, while the model's other members are
    // still alive; the monitor above is stopped only when a session exists.
    if (session_) session_->tearDown();
    session_.reset();
    liveCapture_->close();
    vault_->lock();
}

// MARK: - observable state

void AppModel::setPhase(Phase phase) {
    // Every setter here compares first and emits only on a real change; two empty optionals
    // compare equal, so clearing an already cleared value emits nothing.
    if (phase == phase_) return;
    phase_ = phase;
    emit phaseChanged();
}

void AppModel::setPendingInvite(std::optional<PendingInvite> invite) {
    if (invite == pendingInvite_) return;
    pendingInvite_ = std::move(invite);
    emit pendingInviteChanged();
}

void AppModel::setErrorMessage(std::optional<std::string> message) {
    if (message == errorMessage_) return;
    errorMessage_ = std::move(message);
    emit errorMessageChanged();
}

void AppModel::letSessionCallServer() {
    // Without a session this does nothing.
    if (session_) session_->engine->setServerAccount(true);
}

void AppModel::setServerConnected(bool connected) {
    if (connected == isServerConnected_) return;
    isServerConnected_ = connected;
    // The session may use the server before the signal goes out, so observers of
    // isServerConnectedChanged already see that; going offline leaves the engine's setting as it
    // was.
    if (connected) letSessionCallServer();
    emit isServerConnectedChanged();
}

void AppModel::setPasskeyEnrolled(bool enrolled) {
    if (enrolled == isPasskeyEnrolled_) return;
    isPasskeyEnrolled_ = enrolled;
    emit isPasskeyEnrolledChanged();
}

void AppModel::setSyncStatus(SyncStatus status) {
    if (status == syncStatus_) return;
    syncStatus_ = status;
    emit syncStatusChanged();
}

void AppModel::setSyncFailureReason(std::optional<std::string> reason) {
    if (reason == syncFailureReason_) return;
    syncFailureReason_ = std::move(reason);
    emit syncFailureReasonChanged();
}

void AppModel::setConflictCount(qint64 count) {
    // runSyncOnce raises this by one for each conflict it settles by keeping the local version.
    if (count == conflictCount_) return;
    conflictCount_ = count;
    emit conflictCountChanged();
}

void AppModel::noteStoreChange() {
    // Unlike the setters this always counts and emits, so each store change gives a new revision:
    // three writes move it from 5 to 8.
    ++vaultRevision_;
    emit vaultRevisionChanged();
    // Once a burst of writes is over, what it freed goes back to the system.
    memoryTrimTimer_->start();
}

}  // namespace vael
