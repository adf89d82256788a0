// The kill switch, the settings, auto-lock and the activity that holds it off.

#include <QPointer>

#include <algorithm>

#include "app/model/AppModel.h"
#include "app/model/ModelTime.h"

namespace vael {

// MARK: - kill switch, settings, auto-lock and activity

void AppModel::setKillSwitchEnabled(bool enabled) {
    // The switch is always given the new value, even when the flag already matches; only a real
    // change updates the flag and emits the signal.
    killSwitch_->set(enabled);
    if (enabled == killSwitchEnabled_) return;
    killSwitchEnabled_ = enabled;
    emit killSwitchEnabledChanged();
}

void AppModel::takeSettings(const VaultSettings& stored) {
    // Stored settings are completed by withFallbacks before the comparison, so identical completed
    // settings emit nothing and leave the idle watch running as it was.
    const auto all = withFallbacks(stored);
    if (all == settings_) return;
    settings_ = all;
    emit settingsChanged();
    applySettings();
}

// Restarting the idle watch makes a changed auto-lock time apply from now on.
void AppModel::applySettings() { startIdleWatch(); }

void AppModel::noteUserActivity() { lastUIActivity_ = timers_->now(); }

void AppModel::startActivityMonitoring() {
    // Both activity stamps start at now, so time from before monitoring began never counts toward
    // the idle limit.
    lastUIActivity_ = timers_->now();
    mcpActivity_->set(lastUIActivity_);
    if (inputMonitor_) {
        // The monitor may call back after the model is destroyed; the QPointer then turns the
        // callback into a no-op.
        inputMonitor_->start([self = QPointer<AppModel>(this)] {
            if (self) self->noteUserActivity();
        });
    }
    startIdleWatch();
}

void AppModel::stopActivityMonitoring() {
    idleTimer_->stop();
    if (inputMonitor_) inputMonitor_->stop();
}

void AppModel::startIdleWatch() {
    idleTimer_->stop();
    // With no open session or an auto-lock setting below 1 minute, the timer stays stopped and
    // nothing locks.
    if (!session_ || setting(settings::autoLockMinutes) < 1) return;
    idleTimer_->start(kIdleTick, [this] { onIdleTick(); });
}

void AppModel::onIdleTick() {
    if (!session_) return;
    const auto limit = minutesToSeconds(setting(settings::autoLockMinutes));
    // A limit of zero or less ends this tick without re-arming, so auto-lock stays off until the
    // watch is started again.
    if (limit <= 0) return;
    // The later of the window's input and the time stored in mcpActivity_ counts, so either kind
    // of activity holds off the lock.
    const auto latest = std::max(lastUIActivity_, mcpActivity_->value());
    if (secondsBetween(latest, timers_->now()) >= limit) {
        // Returning here leaves the timer stopped after the lock.
        lock();
        return;
    }
    // Each tick that does not lock schedules the next one.
    idleTimer_->start(kIdleTick, [this] { onIdleTick(); });
}

}  // namespace vael
