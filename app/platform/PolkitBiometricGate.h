#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/custody/BiometricGate.h"
#include "app/platform/PresenceSeams.h"

namespace vael {

// The owner proves presence on this desktop: first our prompt with the reason (the user may cancel),
// then polkit asks for the owner's own fingerprint or password for our action. One request at a
// time: a second waits until the first is answered, or until its asker goes, and then a moment more.
// No authority, or one that does not know our action, answers no at once, without our prompt; no
// prompt, no agent, a cancel or any failure answers no.
class PolkitBiometricGate final : public BiometricGate {
public:
    // A waiting question is asked no sooner than this after the one before it ended, so that it does
    // not come up under a click or key aimed at the one before (answered, or withdrawn by its asker).
    static constexpr std::chrono::milliseconds kPauseBetweenQuestions{500};

    // Our dialog, then polkit for "com.dastrel.vael.authenticate".
    PolkitBiometricGate();
    PolkitBiometricGate(std::shared_ptr<PresencePrompt> prompt, std::shared_ptr<PresenceAuthority> authority,
                        std::chrono::milliseconds pause = kPauseBetweenQuestions);

    // Blocks the calling thread. Called on the interface thread, it keeps that thread's events
    // flowing meanwhile (the prompt itself needs them).
    bool authenticate(const std::string& reason) override;
    Answer check(const std::string& reason) override;
    // Withdrawn while it waits for its turn, it is never shown; withdrawn while shown, our prompt
    // closes (or polkit's check is cancelled). Either way the answer is no.
    Answer check(const std::string& reason, Withdrawal& withdrawal) override;
    // Closes our prompt; a check polkit is already running answers no whatever the owner does.
    void endOpenQuestions() override;
    std::optional<std::string> installCommand() const override;

    // Requests inside authenticate, answered or waiting for their turn.
    std::size_t pendingRequests() const { return pending_.load(); }

private:
    Answer decideInTurn(const std::string& reason, std::uint64_t asked, Withdrawal& withdrawal);
    // `prompted` is set once the owner is asked.
    Answer decide(const std::string& reason, std::uint64_t asked, Withdrawal& withdrawal, bool& prompted);
    bool ended(std::uint64_t asked) const { return asked != ends_.load(); }
    // Wakes the questions waiting for their turn, to look again whether they still wait.
    void wakeWaiting();

    std::shared_ptr<PresencePrompt> prompt_;
    std::shared_ptr<PresenceAuthority> authority_;
    std::mutex turnMutex_;
    std::condition_variable turnChanged_;
    bool turnTaken_ = false;  // a question is being asked
    const std::chrono::milliseconds pause_;
    std::chrono::steady_clock::time_point turnEnded_{};  // when the last question asked ended
    std::atomic<std::size_t> pending_{0};
    std::atomic<std::uint64_t> ends_{0};  // how many times open questions were ended
};

}  // namespace vael
