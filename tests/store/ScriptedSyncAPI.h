/*
 * Every overridden call goes through run. Under one mutex, run logs a Call and pops the front
 * Outcome queued for that method's name. It then runs the onCall hook and raises the outcome
 * outside the lock. Only when nothing was thrown does the method touch serverItems or return
 * syncAnswer; the collection calls keep no state. A batched pull goes through LatestFirstBatch,
 * which answers each begun fetch through fetchItem, so batched fetches are logged and scripted
 * like direct ones. ScriptedPause and ManualClock replace sleeping and time, and change only when
 * the test acts on them.
 */
#pragma once

// A VaelSyncAPI that answers from a script and records every call, for the engine's failure tables.
// Each call takes the next scripted outcome of its method (success when none is left); successful
// calls answer from a small in-memory server.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "store/SyncPause.h"
#include "store/VaelSyncAPI.h"

namespace vael::test {

class ScriptedSyncAPI final : public VaelSyncAPI {
public:
    // How one call ends.
    struct Outcome {
        // Called by run after the hook; each factory below copies its argument into the lambda, so
        // the error is built when the call ends, not when it was scripted.
        std::function<void()> raise;  // empty: success

        static Outcome ok() { return {}; }
        static Outcome conflict(std::int64_t revision) {
            return {[revision] { throw SyncAPIError::conflict(revision); }};
        }
        static Outcome offline() { return {[] { throw SyncAPIError::offline(); }}; }
        static Outcome transport(std::string text = "bad gateway") {
            return {[text] { throw SyncAPIError::transport(text); }};
        }
        // Not a SyncAPIError at all.
        static Outcome foreign() { return {[] { throw std::runtime_error("something else"); }}; }
    };

    struct Call {
        std::string method;
        std::optional<Uuid> id = std::nullopt;
        std::optional<ItemBody> body = std::nullopt;
        std::optional<std::int64_t> expectedRevision = std::nullopt;
        std::optional<CollectionRecord> record = std::nullopt;
        std::optional<TimePoint> since = std::nullopt;

        bool operator==(const Call&) const = default;
    };

    // Appends to any outcomes already queued under that name, so script("fetchItem", {ok})
    // followed by script("fetchItem", {offline}) makes the second fetch go offline. The key must
    // match the method string run records.
    void script(const std::string& method, std::vector<Outcome> outcomes) {
        std::lock_guard lock(mutex_);
        for (auto& o : outcomes) script_[method].push_back(std::move(o));
    }
    // Runs inside every call, after it was recorded and before it answers, without the API's lock.
    void onCall(std::function<void(const Call&)> hook) { hook_ = std::move(hook); }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Takes a locked copy through calls() and reads that copy unlocked.
    std::vector<std::string> methods() const {
        std::vector<std::string> names;
        for (const auto& c : calls()) names.push_back(c.method);
        return names;
    }
    void clearCalls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    // How many item fetches a pull may have under way at once.
    std::size_t fetchesAtOnce = 1;
    std::size_t concurrentFetches() const override { return fetchesAtOnce; }

    // With it, a pull drives its fetches through one batch, which answers those begun since its last
    // wait the latest first, each through fetchItem.
    bool batched = false;
    // Each call makes a fresh batch holding this API by reference, so the batch must not outlive
    // it.
    std::unique_ptr<ItemFetchBatch> fetchItemBatch() override {
        if (!batched) return nullptr;
        return std::make_unique<LatestFirstBatch>(*this);
    }

    // The in-memory server.
    SyncResponse syncAnswer;
    std::map<Uuid, ItemBody> serverItems;
    std::int64_t nextRevision = 100;

    // syncAnswer is copied after run, so a hook that changes it during the call changes this very
    // answer.
    SyncResponse sync(std::optional<TimePoint> since) override {
        run(Call{.method = "sync", .since = since});
        std::lock_guard lock(mutex_);
        return syncAnswer;
    }
    ItemBody fetchItem(const Uuid& id) override {
        run(Call{.method = "fetchItem", .id = id});
        std::lock_guard lock(mutex_);
        const auto it = serverItems.find(id);
        // An id missing from serverItems throws a transport error, not a not-found error.
        if (it == serverItems.end()) throw SyncAPIError::transport("not found");
        return it->second;
    }
    // expectedRevision is recorded but not checked: each unscripted put succeeds and takes the
    // next revision, so the first returns 100 and the second 101.
    PushResult putItem(const Uuid& id, const ItemBody& body, std::int64_t expectedRevision) override {
        run(Call{.method = "putItem", .id = id, .body = body, .expectedRevision = expectedRevision});
        std::lock_guard lock(mutex_);
        auto stored = body;
        stored.revision = nextRevision++;
        serverItems[id] = stored;
        return PushResult{stored.revision};
    }
    // Keeps body.revision as given and overwrites any item already under that id.
    void createItem(const ItemBody& body) override {
        run(Call{.method = "createItem", .body = body});
        std::lock_guard lock(mutex_);
        serverItems[body.id] = body;
    }
    void deleteItem(const Uuid& id) override {
        run(Call{.method = "deleteItem", .id = id});
        std::lock_guard lock(mutex_);
        serverItems.erase(id);
    }
    void createCollection(const CollectionRecord& record) override {
        run(Call{.method = "createCollection", .record = record});
    }
    void patchCollection(const CollectionRecord& record) override {
        run(Call{.method = "patchCollection", .record = record});
    }
    void deleteCollection(const Uuid& id) override { run(Call{.method = "deleteCollection", .id = id}); }

private:
    // Its own mutex guards only begun_ and woken_; the fetches run on the waiting thread outside
    // that lock, under the API's run and mutex.
    class LatestFirstBatch final : public ItemFetchBatch {
    public:
        explicit LatestFirstBatch(ScriptedSyncAPI& api) : api_(api) {}
        void begin(std::size_t tag, const Uuid& id) override {
            std::lock_guard lock(mutex_);
            begun_.emplace_back(tag, id);
        }
        std::vector<Ended> wait(std::chrono::milliseconds timeout) override {
            std::vector<std::pair<std::size_t, Uuid>> answering;
            {
                std::unique_lock lock(mutex_);
                // Returns once woken, once anything is begun, or at the timeout; a timeout with
                // nothing begun yields an empty list.
                changed_.wait_for(lock, timeout, [&] { return woken_ || !begun_.empty(); });
                woken_ = false;
                // The swap leaves begun_ empty, so begins that arrive while the fetches below run
                // wait for the next call.
                answering.swap(begun_);
            }
            std::vector<Ended> ended;
            // Begun as tags 0, 1, 2, they end as 2, 1, 0, so a caller must match answers by tag,
            // not by position.
            std::reverse(answering.begin(), answering.end());
            for (const auto& [tag, id] : answering) {
                Ended outcome{tag, nullptr, nullptr};
                try {
                    // fetchItem runs here, so the call is logged and its script and hook apply;
                    // read only hands back the body already fetched.
                    outcome.read = [body = api_.fetchItem(id)] { return body; };
                } catch (...) {
                    // Any exception, whether scripted, thrown by the hook or a missing id, is
                    // carried in error rather than leaving wait, so the other answers still come
                    // back.
                    outcome.error = std::current_exception();
                }
                ended.push_back(std::move(outcome));
            }
            return ended;
        }
        void wake() override {
            {
                std::lock_guard lock(mutex_);
                woken_ = true;
            }
            changed_.notify_all();
        }

    private:
        ScriptedSyncAPI& api_;
        std::mutex mutex_;
        std::condition_variable changed_;
        std::vector<std::pair<std::size_t, Uuid>> begun_;
        bool woken_ = false;
    };

    // Logging and taking the outcome share one lock, so across threads the log order matches the
    // order in which scripted outcomes are handed out.
    void run(Call call) {
        Outcome outcome;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
            auto& queue = script_[call.method];
            if (!queue.empty()) {
                outcome = std::move(queue.front());
                queue.pop_front();
            }
        }
        // The hook runs unlocked so it may call back into this API or the store; if it throws, the
        // scripted outcome is never raised, though it was already taken.
        if (hook_) hook_(call);
        if (outcome.raise) outcome.raise();
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::deque<Outcome>> script_;
    std::vector<Call> calls_;
    std::function<void(const Call&)> hook_;
};

// Records the pauses asked for and runs a hook in their place; never sleeps.
class ScriptedPause final : public SyncPause {
public:
    void pause(std::chrono::nanoseconds duration) override {
        pauses.push_back(duration);
        if (during) during();
    }
    std::vector<std::chrono::nanoseconds> pauses;
    std::function<void()> during;
};

// A clock that moves only when told.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start) : now_(start) {}
    TimePoint now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // now_ is read and moved under one mutex, so a clock shared with engine threads never sees
    // half an advance.
    void advance(std::chrono::nanoseconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }

private:
    mutable std::mutex mutex_;
    TimePoint now_;
};

}  // namespace vael::test
