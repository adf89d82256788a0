#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace vael {

// How many threads work through `count` items: one per 256 items, at most 8, at most the processors.
inline std::size_t threadsFor(std::size_t count) {
    return std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, count / 256 + 1});
}

// Runs each(t) for t = 0 .. threads - 1, each on a thread of its own, the calling thread among them;
// returns when all are done.
template <class Each>
void onThreads(std::size_t threads, const Each& each) {
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (std::size_t t = 1; t < threads; ++t) workers.emplace_back([&each, t] { each(t); });
    each(0);
}

// Runs each(begin, end) for `count` items cut into one run of neighbouring items per thread, so that
// no two threads write next to each other.
template <class Each>
void inRuns(std::size_t count, const Each& each) {
    const std::size_t threads = threadsFor(count);
    onThreads(threads, [&](std::size_t t) { each(count * t / threads, count * (t + 1) / threads); });
}

// std::sort on several threads: one run per thread sorted, then runs merged in pairs, pairs of pairs, ...
template <class T, class Less>
void sortInParallel(std::vector<T>& items, const Less& less) {
    const std::size_t runs = threadsFor(items.size());
    std::vector<std::size_t> bounds(runs + 1);
    for (std::size_t r = 0; r <= runs; ++r) bounds[r] = items.size() * r / runs;
    const auto at = [&](std::size_t run) { return items.begin() + static_cast<std::ptrdiff_t>(bounds[std::min(run, runs)]); };
    onThreads(runs, [&](std::size_t r) { std::sort(at(r), at(r + 1), less); });
    for (std::size_t width = 1; width < runs; width *= 2) {
        onThreads((runs + 2 * width - 1) / (2 * width), [&](std::size_t pair) {
            const std::size_t first = pair * 2 * width;
            std::inplace_merge(at(first), at(first + width), at(first + 2 * width), less);
        });
    }
}

}  // namespace vael
