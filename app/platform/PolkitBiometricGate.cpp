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
                                         std::shared_ptr<PresenceAuthority> authority)
    : prompt_(std::move(prompt)), authority_(std::move(authority)) {}

BiometricGate::Answer PolkitBiometricGate::decideInTurn(const std::string& reason, std::uint64_t asked) {
    std::lock_guard turn(turn_);
    try {
        // A question whose vault locked while it waited for its turn is never shown.
        if (ended(asked)) return Answer::refused;
        if (!prompt_ || !authority_) return Answer::unavailable;
        // Without an authority the answer could only be no: say so before the user is asked.
        if (!authority_->canAsk()) return Answer::unavailable;
        if (!authority_->knowsAction()) return Answer::notInstalled;
        if (!prompt_->ask(reason) || ended(asked)) return Answer::refused;
        const auto answer = authority_->check();
        return ended(asked) ? Answer::refused : answer;
    } catch (...) {
        return Answer::refused;  // callers learn no more than yes, no or nobody to ask
    }
}

void PolkitBiometricGate::endOpenQuestions() {
    ++ends_;
    if (prompt_) prompt_->dismissAll();
    // A check the desktop's agent is showing is withdrawn too; its answer would count as no anyway.
    if (authority_) authority_->cancelAll();
}

std::optional<std::string> PolkitBiometricGate::installCommand() const { return installedPolicyCommand(); }

bool PolkitBiometricGate::authenticate(const std::string& reason) { return check(reason) == Answer::confirmed; }

BiometricGate::Answer PolkitBiometricGate::check(const std::string& reason) {
    // Read before the request counts as pending: one counted is one a later end reaches.
    const std::uint64_t asked = ends_.load();
    struct Pending {
        std::atomic<std::size_t>& count;
        explicit Pending(std::atomic<std::size_t>& c) : count(c) { ++count; }
        ~Pending() { --count; }
    } pending(pending_);

    const QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) return decideInTurn(reason, asked);

    // On the interface thread a blocked wait would freeze the prompt that an earlier request is
    // showing there: wait on a worker and keep the events flowing.
    Answer answer = Answer::refused;
    QEventLoop loop;
    std::thread worker([&] {
        answer = decideInTurn(reason, asked);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    return answer;
}

}  // namespace vael
