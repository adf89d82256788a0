#include "app/platform/PolkitBiometricGate.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <thread>

#include "app/platform/PolkitPresenceAuthority.h"
#include "app/platform/PresenceDialog.h"

namespace vael {

PolkitBiometricGate::PolkitBiometricGate()
    : PolkitBiometricGate(std::make_shared<DialogPresencePrompt>(), std::make_shared<PolkitPresenceAuthority>()) {}

PolkitBiometricGate::PolkitBiometricGate(std::shared_ptr<PresencePrompt> prompt,
                                         std::shared_ptr<PresenceAuthority> authority, std::chrono::milliseconds pause)
    : prompt_(std::move(prompt)), authority_(std::move(authority)), pause_(pause) {}

void PolkitBiometricGate::wakeWaiting() {
    { std::lock_guard turn(turnMutex_); }
    turnChanged_.notify_all();
}

BiometricGate::Answer PolkitBiometricGate::decideInTurn(const std::string& reason, std::uint64_t asked,
                                                        Withdrawal& withdrawal) {
    {
        // A question whose vault locked, or whose asker went, while it waited for its turn is never shown.
        const auto listening = withdrawal.listen([this] { wakeWaiting(); });
        std::unique_lock turn(turnMutex_);
        for (;;) {
            if (ended(asked) || withdrawal.withdrawn()) return Answer::refused;
            if (turnTaken_) {
                turnChanged_.wait(turn);
                continue;
            }
            const auto due = turnEnded_ + pause_;
            if (std::chrono::steady_clock::now() >= due) break;
            turnChanged_.wait_until(turn, due);
        }
        turnTaken_ = true;
    }
    struct Turn {
        PolkitBiometricGate& gate;
        bool prompted = false;  // the owner was asked, not answered for at once
        ~Turn() {
            {
                std::lock_guard turn(gate.turnMutex_);
                gate.turnTaken_ = false;
                if (prompted) gate.turnEnded_ = std::chrono::steady_clock::now();
            }
            gate.turnChanged_.notify_all();
        }
    } turn{*this};
    return decide(reason, asked, withdrawal, turn.prompted);
}

BiometricGate::Answer PolkitBiometricGate::decide(const std::string& reason, std::uint64_t asked,
                                                  Withdrawal& withdrawal, bool& prompted) {
    const auto over = [&] { return ended(asked) || withdrawal.withdrawn(); };
    try {
        if (!prompt_ || !authority_) return Answer::unavailable;
        // Without an authority the answer could only be no: say so before the user is asked.
        if (!authority_->canAsk()) return Answer::unavailable;
        if (!authority_->knowsAction()) return Answer::notInstalled;
        prompted = true;
        if (!prompt_->ask(reason, withdrawal) || over()) return Answer::refused;
        const auto answer = authority_->check(withdrawal);
        return over() ? Answer::refused : answer;
    } catch (...) {
        return Answer::refused;  // callers learn no more than yes, no or nobody to ask
    }
}

void PolkitBiometricGate::endOpenQuestions() {
    ++ends_;
    wakeWaiting();
    if (prompt_) prompt_->dismissAll();
    // A check the desktop's agent is showing is withdrawn too; its answer would count as no anyway.
    if (authority_) authority_->cancelAll();
}

std::optional<std::string> PolkitBiometricGate::installCommand() const { return installedPolicyCommand(); }

bool PolkitBiometricGate::authenticate(const std::string& reason) { return check(reason) == Answer::confirmed; }

BiometricGate::Answer PolkitBiometricGate::check(const std::string& reason) { return check(reason, Withdrawal::never()); }

BiometricGate::Answer PolkitBiometricGate::check(const std::string& reason, Withdrawal& withdrawal) {
    // Read before the request counts as pending: one counted is one a later end reaches.
    const std::uint64_t asked = ends_.load();
    struct Pending {
        std::atomic<std::size_t>& count;
        explicit Pending(std::atomic<std::size_t>& c) : count(c) { ++count; }
        ~Pending() { --count; }
    } pending(pending_);

    const QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) return decideInTurn(reason, asked, withdrawal);

    // On the interface thread a blocked wait would freeze the prompt that an earlier request is
    // showing there: wait on a worker and keep the events flowing.
    Answer answer = Answer::refused;
    QEventLoop loop;
    std::thread worker([&] {
        answer = decideInTurn(reason, asked, withdrawal);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    return answer;
}

}  // namespace vael
