#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "app/platform/AnswerGuard.h"
#include "app/platform/PresenceSeams.h"

class QPushButton;

namespace vael {

// Says why Vael asks, before the system asks for the fingerprint or password. The reason is shown
// as plain text: it may carry names an agent chose. The prompt comes up while the user may be
// typing or clicking elsewhere, or in the prompt it replaces, so nothing answers it by chance: there
// is no default button, focus starts on "Cancel", and no click or key counts, not even one that only
// moves the focus, unless the owner made it after the prompt had been on screen for kAnswerGuard
// (a click must also start after that; a held key never answers).
class PresenceDialog : public QDialog {
public:
    static constexpr std::chrono::milliseconds kAnswerGuard{1000};

    explicit PresenceDialog(const QString& reason, QWidget* parent = nullptr, InputClock now = &monotonicMillis);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Input the guard swallows: made too soon, or a held key repeating.
    bool swallows(const QEvent* event) const;
    void answer(DialogCode code);

    AnswerGuard guard_;
    QPointer<QWindow> watchedWindow_;
};

// Shows the dialog on the interface thread, from whichever thread asks, and waits for the answer.
// Without a widget application there is no one to ask: the answer is no.
class DialogPresencePrompt final : public PresencePrompt {
public:
    explicit DialogPresencePrompt(InputClock now = &monotonicMillis) : now_(std::move(now)) {}
    bool ask(const std::string& reason) override;
    // Its dialog is cancelled once withdrawn, from whichever thread; one about to show stays closed.
    bool ask(const std::string& reason, Withdrawal& withdrawal) override;
    // Cancels every dialog showing, from whichever thread; one about to show stays closed.
    void dismissAll() override;

private:
    InputClock now_;
    std::atomic<std::uint64_t> dismissals_{0};
    QList<QPointer<PresenceDialog>> showing_;  // interface thread only
};

}  // namespace vael
