// The kill switch, auto-lock and the activity that holds it off.

#include <QPointer>

#include <algorithm>

#include "app/model/AppModel.h"
#include "app/model/ModelTime.h"

namespace vael {

namespace {

constexpr std::string_view kAutoLockSaveFailed = "Couldn't save the auto-lock setting.";

}  // namespace

// MARK: - kill switch, auto-lock and activity

void AppModel::setKillSwitchEnabled(bool enabled) {
    killSwitch_->set(enabled);
    if (enabled == killSwitchEnabled_) return;
    killSwitchEnabled_ = enabled;
    emit killSwitchEnabledChanged();
}

void AppModel::setAutoLockMinutes(qint64 minutes) {
    if (minutes == autoLockMinutes_) return;
    autoLockMinutes_ = minutes;
    emit autoLockMinutesChanged();
    persistAutoLock();
    startIdleWatch();
}

void AppModel::persistAutoLock() {
    if (!configStore_.exists()) return;
    try {
        if (configStore_.load().autoLockMinutes.value_or(kDefaultAutoLockMinutes) == autoLockMinutes_) return;
        const auto minutes = autoLockMinutes_;
        configStore_.update([minutes](VaultConfig& config) { config.autoLockMinutes = minutes; });
    } catch (...) {
        setErrorMessage(std::string(kAutoLockSaveFailed));
    }
}

void AppModel::noteUserActivity() { lastUIActivity_ = timers_->now(); }

void AppModel::startActivityMonitoring() {
    lastUIActivity_ = timers_->now();
    mcpActivity_->set(lastUIActivity_);
    if (inputMonitor_) {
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
    if (!session_ || autoLockMinutes_ < 1) return;
    idleTimer_->start(kIdleTick, [this] { onIdleTick(); });
}

void AppModel::onIdleTick() {
    if (!session_) return;
    const auto limit = minutesToSeconds(autoLockMinutes_);
    if (limit <= 0) return;
    const auto latest = std::max(lastUIActivity_, mcpActivity_->value());
    if (secondsBetween(latest, timers_->now()) >= limit) {
        lock();
        return;
    }
    idleTimer_->start(kIdleTick, [this] { onIdleTick(); });
}

}  // namespace vael
