#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/platform/PresenceSeams.h"

class QPushButton;

namespace vael {

// Says why Vael asks, before the system asks for the fingerprint or password. The reason is shown
// as plain text: it may carry names an agent chose. The prompt comes up while the user may be
// typing or clicking elsewhere, or in the prompt it replaces, so nothing answers it by chance: there
// is no default button, focus starts on "Cancel", and no click or key answers it before it has been
// shown for kAnswerGuard (a click must also start after that).
class PresenceDialog : public QDialog {
public:
    using Now = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kAnswerGuard{1000};

    explicit PresenceDialog(const QString& reason, QWidget* parent = nullptr, Now now = &std::chrono::steady_clock::now);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shown for kAnswerGuard: the owner can have seen what it asks.
    bool answerable() const;
    void answer(DialogCode code);

    Now now_;
    std::optional<std::chrono::steady_clock::time_point> shownAt_;
};

// Shows the dialog on the interface thread, from whichever thread asks, and waits for the answer.
// Without a widget application there is no one to ask: the answer is no.
class DialogPresencePrompt final : public PresencePrompt {
public:
    explicit DialogPresencePrompt(PresenceDialog::Now now = &std::chrono::steady_clock::now) : now_(std::move(now)) {}
    bool ask(const std::string& reason) override;
    // Its dialog is cancelled once withdrawn, from whichever thread; one about to show stays closed.
    bool ask(const std::string& reason, Withdrawal& withdrawal) override;
    // Cancels every dialog showing, from whichever thread; one about to show stays closed.
    void dismissAll() override;

private:
    PresenceDialog::Now now_;
    std::atomic<std::uint64_t> dismissals_{0};
    QList<QPointer<PresenceDialog>> showing_;  // interface thread only
};

}  // namespace vael
