#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

#include "core/Uuid.h"

namespace vael {

// Fetches by id driven together by the one thread that calls begin() and wait(), without a thread
// each. Each outcome is what the matching single fetch would have answered or thrown: a failure to
// reach the server at once, the rest (the answer, or the server's refusal) when `read` runs. Reading
// an answer costs about what its request did, so the thread that takes it does that, not the driver.
template <class Fetched>
class FetchBatch {
public:
    struct Ended {
        std::size_t tag = 0;
        std::exception_ptr error;
        std::function<Fetched()> read;  // set when there is no error; run once
    };
    virtual ~FetchBatch() = default;
    // Sends the fetch of `id`; its outcome comes back from wait() under `tag`.
    virtual void begin(std::size_t tag, const Uuid& id) = 0;
    // The fetches that ended, waiting up to `timeout` for one when none has. Fewer when woken.
    virtual std::vector<Ended> wait(std::chrono::milliseconds timeout) = 0;
    // From any thread: a wait() under way, or the next one, returns at once.
    virtual void wake() = 0;
};

}  // namespace vael
