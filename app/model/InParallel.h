#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace vael {

// Runs each(first, step) for items first, first + step, ... of `count`, on one thread per 256 items
// (at most 8, at most the processors), the calling thread among them; returns when all are done.
template <class Each>
void inParallel(std::size_t count, const Each& each) {
    const std::size_t threads =
        std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, count / 256 + 1});
    std::vector<std::jthread> workers;
    for (std::size_t t = 1; t < threads; ++t) workers.emplace_back([&each, t, threads] { each(t, threads); });
    each(0, threads);
}

}  // namespace vael
