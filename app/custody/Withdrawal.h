#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace vael {

// One question's asker going away while the owner is asked (an agent that hung up). Whoever waits
// on the owner for it listens, and stops waiting once it is withdrawn; the asker withdraws. Safe
// from any thread. A question never withdrawn costs nothing but the flag.
class Withdrawal {
public:
    // onListened runs on the listener's thread each time something starts listening (before it is
    // counted): the asker starts watching for its own going only once the owner is really asked.
    explicit Withdrawal(std::function<void()> onListened = {}) : onListened_(std::move(onListened)) {}
    Withdrawal(const Withdrawal&) = delete;
    Withdrawal& operator=(const Withdrawal&) = delete;

    bool withdrawn() const { return withdrawn_.load(std::memory_order_acquire); }

    // Once; each listener runs on this thread. Never throws.
    void withdraw() noexcept {
        std::lock_guard hold(mutex_);
        if (withdrawn_.exchange(true, std::memory_order_acq_rel)) return;
        for (auto& [id, listener] : listeners_) runQuietly(listener);
    }

    // A listener stays until its Listening ends; once that returns, a listener running on another
    // thread has returned too. Keep listeners short: wake a wait, post a close.
    class Listening {
    public:
        Listening() = default;
        Listening(Listening&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_) {}
        Listening& operator=(Listening&&) = delete;
        ~Listening() {
            if (!owner_) return;
            std::lock_guard hold(owner_->mutex_);
            owner_->listeners_.erase(id_);
        }

    private:
        friend class Withdrawal;
        Listening(Withdrawal* owner, std::uint64_t id) : owner_(owner), id_(id) {}
        Withdrawal* owner_ = nullptr;
        std::uint64_t id_ = 0;
    };

    // Runs onWithdrawn when the asker goes, or at once, here, when it already has.
    [[nodiscard]] Listening listen(std::function<void()> onWithdrawn) {
        if (onListened_) runQuietly(onListened_);
        std::lock_guard hold(mutex_);
        if (withdrawn()) {
            runQuietly(onWithdrawn);
            return {};
        }
        const auto id = ++nextID_;
        listeners_.emplace(id, std::move(onWithdrawn));
        return Listening(this, id);
    }

    // For callers with nobody who could go away.
    static Withdrawal& never() {
        static Withdrawal none;
        return none;
    }

private:
    static void runQuietly(const std::function<void()>& call) noexcept {
        try {
            call();
        } catch (...) {
            // A listener that fails still leaves the question withdrawn: its waiter looks at the flag.
        }
    }

    const std::function<void()> onListened_;
    std::atomic<bool> withdrawn_{false};
    std::mutex mutex_;
    std::map<std::uint64_t, std::function<void()>> listeners_;
    std::uint64_t nextID_ = 0;
};

}  // namespace vael
