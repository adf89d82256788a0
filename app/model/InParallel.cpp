#include "app/model/InParallel.h"
#include "core/Memory.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace vael::inparallel {

namespace {

constexpr std::chrono::seconds kIdleBeforeGivingBack{1};

// Threads that run the batches' indices, as many as the processors (at most 8, as threadsFor). Made
// once and never ended: at exit they wait on their lock, holding nothing.
class Workers {
public:
    static Workers& shared() {
        static auto* workers = new Workers;
        return *workers;
    }

    void run(Batch& batch) {
        {
            const std::lock_guard hold(mutex_);
            for (std::size_t i = 1; i < std::min(batch.end, threads_ + 1); ++i) offered_.push_back(&batch);
        }
        wake_.notify_all();
        std::exception_ptr failure;
        try {
            batch.run(batch.each, 0);
            work(batch);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::unique_lock hold(mutex_);
            // Offers no worker took are taken back; a worker still inside finishes what it claimed, as
            // the batch lives on the caller's stack.
            std::erase(offered_, &batch);
            left_.wait(hold, [&] { return batch.helping == 0; });
        }
        if (failure) std::rethrow_exception(failure);
    }

private:
    Workers() : threads_(threadsFor(~std::size_t{0} >> 1)) {
        for (std::size_t t = 0; t < threads_; ++t) std::thread([this] { serve(); }).detach();
    }

    static void work(Batch& batch) {
        for (std::size_t t; (t = batch.next.fetch_add(1)) < batch.end;) batch.run(batch.each, t);
    }

    [[noreturn]] void serve() {
        std::unique_lock hold(mutex_);
        const auto offered = [&] { return !offered_.empty(); };
        bool stackGivenBack = true;
        for (;;) {
            if (stackGivenBack) {
                wake_.wait(hold, offered);
            } else if (!wake_.wait_for(hold, kIdleBeforeGivingBack, offered)) {
                // Idle, as after a lock: the stack the work grew goes back, as it would with a thread that ended.
                hold.unlock();
                releaseStackBelowHere();
                hold.lock();
                stackGivenBack = true;
                continue;
            }
            stackGivenBack = false;
            Batch& batch = *offered_.front();
            offered_.pop_front();
            ++batch.helping;
            hold.unlock();
            work(batch);
            hold.lock();
            if (--batch.helping == 0) left_.notify_all();
        }
    }

    const std::size_t threads_;
    std::mutex mutex_;
    std::condition_variable wake_, left_;
    std::deque<Batch*> offered_;
};

}  // namespace

void runBatch(Batch& batch) { Workers::shared().run(batch); }

}  // namespace vael::inparallel
