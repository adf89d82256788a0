#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace vael {

// How many threads work through `count` items: one per 256 items, at most 8, at most the processors.
inline std::size_t threadsFor(std::size_t count) {
    return std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, count / 256 + 1});
}

namespace inparallel {
// The name the process's workers carry, so that the exit can wait for them (awaitWorkerThreadsEnded).
inline constexpr char kWorkerName[] = "vael worker";
// Indices [1, end) of one onThreads call, claimed one at a time by the caller and the shared workers.
struct Batch {
    void (*run)(const void* each, std::size_t t);
    const void* each;
    std::size_t end;
    std::atomic<std::size_t> next{1};
    std::size_t helping = 0;  // workers inside it; guarded by the workers' lock
    std::exception_ptr failure = nullptr;  // the first a worker's index threw; guarded by the workers' lock
};
// Offers the batch to up to end - 1 of the process's workers, runs index 0 and whatever indices no
// worker took, and returns once every index has run and no worker is inside it.
void runBatch(Batch& batch);
}  // namespace inparallel

// Starts the process's workers now, ahead of a large onThreads call that is about to come (a listing
// read after the key derivation): started by that call, their starts come before its own share.
void startWorkers();

// Runs each(t) for t = 0 .. threads - 1 on up to `threads` threads, the calling thread among them;
// returns when all are done, rethrowing the first exception one threw. The other threads are the process's workers, kept while calls keep
// coming: starting threads for every call cost more than a small call's work.
template <class Each>
void onThreads(std::size_t threads, const Each& each) {
    if (threads <= 1) {
        each(0);
        return;
    }
    inparallel::Batch batch{[](const void* f, std::size_t t) { (*static_cast<const Each*>(f))(t); }, &each, threads};
    inparallel::runBatch(batch);
}

// Runs each(begin, end) for `count` items cut into one run of neighbouring items per thread, so that
// no two threads write next to each other.
template <class Each>
void inRuns(std::size_t count, const Each& each) {
    const std::size_t threads = threadsFor(count);
    onThreads(threads, [&](std::size_t t) { each(count * t / threads, count * (t + 1) / threads); });
}

// std::sort on several threads: one run per thread sorted, then runs merged in pairs, pairs of pairs,
// ..., each merge cut at splitters into pieces that every thread takes a share of, so that the last
// merge, of the whole, is not left to one thread. Equal items keep the order a stable merge gives.
template <class T, class Less>
void sortInParallel(std::vector<T>& items, const Less& less) {
    const std::size_t threads = threadsFor(items.size());
    std::vector<std::size_t> bounds(threads + 1);
    for (std::size_t r = 0; r <= threads; ++r) bounds[r] = items.size() * r / threads;
    onThreads(threads, [&](std::size_t r) {
        std::sort(items.begin() + static_cast<std::ptrdiff_t>(bounds[r]),
                  items.begin() + static_cast<std::ptrdiff_t>(bounds[r + 1]), less);
    });
    if (threads == 1) return;
    std::vector<T> merged(items.size());
    // A piece of one merge: items [a, aEnd) of its first run and [b, bEnd) of its second, written from `to`.
    struct Piece {
        std::size_t a, aEnd, b, bEnd, to;
    };
    for (std::size_t width = 1; width < bounds.size() - 1; width *= 2) {
        std::vector<Piece> pieces;
        const std::size_t runs = bounds.size() - 1, pairs = (runs + 2 * width - 1) / (2 * width);
        const std::size_t cuts = std::max<std::size_t>(1, threads / pairs);
        for (std::size_t pair = 0; pair < pairs; ++pair) {
            const std::size_t first = bounds[pair * 2 * width], middle = bounds[std::min(pair * 2 * width + width, runs)],
                              last = bounds[std::min(pair * 2 * width + 2 * width, runs)];
            // Each piece starts at an item of the first run, with the second run's items that go
            // before it (a stable merge puts the first run's item first among equals).
            std::size_t a = first, b = middle;
            for (std::size_t cut = 1; cut <= cuts; ++cut) {
                const std::size_t aEnd = cut == cuts ? middle : first + (middle - first) * cut / cuts;
                const std::size_t bEnd =
                    cut == cuts || aEnd == middle ? last
                                : static_cast<std::size_t>(std::lower_bound(items.begin() + static_cast<std::ptrdiff_t>(b),
                                                                            items.begin() + static_cast<std::ptrdiff_t>(last),
                                                                            items[aEnd], less) -
                                                           items.begin());
                pieces.push_back({a, aEnd, b, bEnd, a + b - middle});
                a = aEnd;
                b = bEnd;
            }
        }
        onThreads(pieces.size(), [&](std::size_t p) {
            const auto& piece = pieces[p];
            const auto at = [&](std::size_t i) { return std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(i)); };
            std::merge(at(piece.a), at(piece.aEnd), at(piece.b), at(piece.bEnd),
                       merged.begin() + static_cast<std::ptrdiff_t>(piece.to), less);
        });
        items.swap(merged);
    }
}

}  // namespace vael
