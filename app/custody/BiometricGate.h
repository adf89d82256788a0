#pragma once

#include <optional>
#include <string>

#include "app/custody/Withdrawal.h"

namespace vael {

// One yes-or-no question to the person at the machine, with a reason shown in the prompt.
// Blocks the calling thread until answered; never throws. Every failure, unavailability or
// cancellation is "no", and callers never learn why.
class BiometricGate {
public:
    // "No" apart: nobody could be asked at all (no system service, no agent to show its prompt),
    // or the system does not know Vael's request (its policy is not installed).
    enum class Answer { confirmed, refused, unavailable, notInstalled };

    virtual ~BiometricGate() = default;
    virtual bool authenticate(const std::string& reason) = 0;
    // The same question, for a caller that tells the person why nothing happened when nobody
    // could be asked. Still never throws.
    virtual Answer check(const std::string& reason) { return authenticate(reason) ? Answer::confirmed : Answer::refused; }
    // The same question for an asker that may go away: once withdrawn, its prompt closes (or never
    // shows) and the answer is no.
    virtual Answer check(const std::string& reason, Withdrawal& withdrawal) {
        return withdrawal.withdrawn() ? Answer::refused : check(reason);
    }
    // The vault locked: every question open now, or waiting for its turn, is answered no at once and
    // its prompt closes. Questions asked afterwards are asked as usual. Never blocks for long.
    virtual void endOpenQuestions() {}
    // The one command that adds what a notInstalled answer found missing, when the gate knows it.
    virtual std::optional<std::string> installCommand() const { return std::nullopt; }
};

}  // namespace vael
