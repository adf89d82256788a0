#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/VaultItemSource.h"

namespace vael::e2e {

// Answers capture requests from a script: the queued answers in order, then nothing (declined).
// Called from agent connection threads.
class ScriptedCapturePresenter final : public CredentialCapturePresenter {
public:
    void answerNext(std::optional<CapturedCredential> answer) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }

    std::optional<CapturedCredential> present(const std::string& origin, const std::optional<std::string>&,
                                              const Refusal&) override {
        std::lock_guard lock(mutex_);
        origins_.push_back(origin);
        if (answers_.empty()) return std::nullopt;
        auto answer = std::move(answers_.front());
        answers_.pop_front();
        return answer;
    }

    // The origin of every request asked about, in order.
    std::vector<std::string> origins() {
        std::lock_guard lock(mutex_);
        return origins_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> origins_;
    std::deque<std::optional<CapturedCredential>> answers_;
};

}  // namespace vael::e2e
