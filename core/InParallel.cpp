#include "core/InParallel.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace vael::inparallel {

namespace {

// Shorter than the trim of the heap that follows a lock, so that what the threads leave is trimmed.
constexpr std::chrono::milliseconds kIdleBeforeEnding{500};

// Threads that run the batches' indices, as many as the processors (at most 8, as threadsFor), started
// as batches come and kept while they keep coming.
class Workers {
public:
    static Workers& shared() {
        static auto* workers = new Workers;
        return *workers;
    }

    void start() {
        const std::lock_guard hold(mutex_);
        startUpTo(threads_);
    }

    void run(Batch& batch) {
        {
            const std::lock_guard hold(mutex_);
            const std::size_t helpers = std::min(batch.end - 1, threads_);
            for (std::size_t i = 0; i < helpers; ++i) offered_.push_back(&batch);
            startUpTo(helpers);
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
            if (!failure) failure = batch.failure;
        }
        if (failure) std::rethrow_exception(failure);
    }

private:
    Workers() : threads_(threadsFor(~std::size_t{0} >> 1)) {}

    // Called with mutex_ held. Each thread is named by its starter, before the call that started it
    // returns: named by itself, one not yet run was missed by the exit's wait for the workers.
    void startUpTo(std::size_t count) {
        for (; serving_ < count; ++serving_) {
            std::thread worker([this] { serve(); });
            ::pthread_setname_np(worker.native_handle(), kWorkerName);
            worker.detach();
        }
    }

    static void work(Batch& batch) {
        for (std::size_t t; (t = batch.next.fetch_add(1)) < batch.end;) batch.run(batch.each, t);
    }

    // Serves batches until none has come for a while, as after a lock: the thread then ends, and
    // what it held (its stack, the blocks its allocator kept for it) goes back with it.
    void serve() {
        std::unique_lock hold(mutex_);
        for (;;) {
            if (!wake_.wait_for(hold, kIdleBeforeEnding, [&] { return !offered_.empty(); })) {
                --serving_;
                return;
            }
            Batch& batch = *offered_.front();
            offered_.pop_front();
            ++batch.helping;
            hold.unlock();
            std::exception_ptr failure;
            try {
                work(batch);
            } catch (...) {
                failure = std::current_exception();
            }
            hold.lock();
            if (failure && !batch.failure) batch.failure = failure;
            if (--batch.helping == 0) left_.notify_all();
        }
    }

    const std::size_t threads_;
    std::mutex mutex_;
    std::condition_variable wake_, left_;
    std::deque<Batch*> offered_;
    std::size_t serving_ = 0;  // threads in serve()
};

}  // namespace

void runBatch(Batch& batch) { Workers::shared().run(batch); }

}  // namespace vael::inparallel

namespace vael {

void startWorkers() { inparallel::Workers::shared().start(); }

}  // namespace vael
