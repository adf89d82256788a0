/*
 * Holds the settings screen's unlock methods, a queue of methods to remove, and a kill switch kept
 * in two places. killSwitchEnabled_ is the property the UI writes. A shared atomic cell is what
 * other threads read through killSwitchProvider(). The cell follows the property only when
 * syncKillSwitchBox() copies it over. autoLockCaption picks the auto-lock text from two facts
 * about the system.
 */
#include "app/model/shell/SettingsViewModel.h"

#include <algorithm>

namespace vael {

SettingsViewModel::SettingsViewModel(std::vector<UnlockMethod> enabledMethods, QObject* parent)
    : QObject(parent), enabledMethods_(std::move(enabledMethods)) {}

void SettingsViewModel::markForRemoval(UnlockMethod method) {
    // Three checks keep the queue a duplicate-free subset of the enabled methods, without raw
    // value 0. For example, marking an enabled method twice queues it once and signals once.
    if (static_cast<std::uint8_t>(method) == 0) return;
    if (std::find(enabledMethods_.begin(), enabledMethods_.end(), method) == enabledMethods_.end()) return;
    if (std::find(pending_.begin(), pending_.end(), method) != pending_.end()) return;
    pending_.push_back(method);
    emit methodsPendingRemovalChanged();
}

void SettingsViewModel::setKillSwitchEnabled(bool on) {
    if (on == killSwitchEnabled_) return;
    killSwitchEnabled_ = on;
    emit killSwitchEnabledChanged();
}

std::function<bool()> SettingsViewModel::killSwitchProvider() const {
    // The lambda holds its own copy of the shared_ptr, so the cell stays valid for callers on
    // other threads even after the model is destroyed.
    return [box = killSwitchBox_] { return box->load(); };
}

// Until this runs, providers keep returning the previous value, whatever setKillSwitchEnabled set.
void SettingsViewModel::syncKillSwitchBox() { killSwitchBox_->store(killSwitchEnabled_); }

QString SettingsViewModel::autoLockCaption(bool lockScreenLocks, bool sleepLocksFirst) {
    const QString idle = QStringLiteral("Lock the vault when you and your AI agents have been inactive. ");
    // There are three captions: no lock-screen signal at all, sleep that waits for the lock, and a
    // lock screen that locks while sleep only locks on wake.
    if (!lockScreenLocks)
        return idle + QStringLiteral("This system does not tell Vael when it sleeps or locks the screen: lock the "
                                     "vault yourself before you leave the computer.");
    if (sleepLocksFirst) return idle + QStringLiteral("Sleep and the lock screen always lock immediately.");
    return idle + QStringLiteral("The lock screen locks it immediately. This system does not let Vael lock it before "
                                 "sleep, so it locks as the computer wakes: lock it yourself before you close the lid.");
}

}  // namespace vael
