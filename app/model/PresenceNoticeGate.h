#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/custody/BiometricGate.h"

namespace vael {

// The application's presence gate, which tells the model the first time the system turns out not to
// know Vael's request (its polkit policy is missing), with the command that adds it when the gate
// knows one. Otherwise it only passes every question on.
class PresenceNoticeGate final : public BiometricGate {
public:
    using Notice = std::function<void(const std::optional<std::string>& installCommand)>;

    PresenceNoticeGate(std::shared_ptr<BiometricGate> inner, Notice notice)
        : inner_(std::move(inner)), notice_(std::move(notice)) {}

    bool authenticate(const std::string& reason) override { return check(reason) == Answer::confirmed; }
    Answer check(const std::string& reason) override { return told(inner_->check(reason)); }
    Answer check(const std::string& reason, Withdrawal& withdrawal) override {
        return told(inner_->check(reason, withdrawal));
    }
    void endOpenQuestions() override { inner_->endOpenQuestions(); }
    std::optional<std::string> installCommand() const override { return inner_->installCommand(); }

    // The sentence the window shows.
    static std::string noticeText(const std::optional<std::string>& installCommand) {
        std::string text =
            "Vael cannot ask for your presence on this computer: its polkit policy is not installed, so requests "
            "that need your approval are refused.";
        if (installCommand) return text + " Add it with: " + *installCommand;
        return text + " Install Vael with cmake --install to add it.";
    }

private:
    Answer told(Answer answer) {
        if (answer == Answer::notInstalled && !told_.exchange(true) && notice_) notice_(inner_->installCommand());
        return answer;
    }

    std::shared_ptr<BiometricGate> inner_;
    Notice notice_;
    std::atomic<bool> told_{false};
};

}  // namespace vael
