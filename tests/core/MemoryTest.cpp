#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Memory.h"

namespace vael {
namespace {

// Anonymous resident memory of this process in kB, from /proc/self/status.
long anonymousKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
    }
    return -1;
}

long threadFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Small blocks written on a thread of its own (so on a heap of its own), with a room of `roomBytes`
// made first: the page faults the writing took, and the anonymous memory kept past the room's end.
struct Filled {
    long faults = 0, keptKilobytes = 0;
};

Filled fillSmallBlocks(std::size_t roomBytes) {
    Filled filled;
    std::thread([&] {
        constexpr std::size_t kBlocks = 40'000, kBlockBytes = 96;  // about 4 MiB
        std::vector<void*> blocks;
        blocks.reserve(kBlocks);
        const long before = anonymousKilobytes();
        {
            const HeapRoom room(roomBytes);
            const long faults = threadFaults();
            for (std::size_t i = 0; i < kBlocks; ++i) {
                blocks.push_back(std::malloc(kBlockBytes));
                std::memset(blocks.back(), 1, kBlockBytes);
            }
            filled.faults = threadFaults() - faults;
        }
        for (void* block : blocks) std::free(block);
        filled.keptKilobytes = anonymousKilobytes() - before;
    }).join();
    return filled;
}

// AddressSanitizer's allocator keeps freed blocks apart: a room is glibc's heap's.
constexpr bool glibcHeap() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return true;
#endif
}

TEST(HeapRoom, BlocksWrittenInItTakeNoFaultAPageAndWhatItLeftUnusedGoesBack) {
    if (!glibcHeap()) GTEST_SKIP() << "the heap is the sanitizer's";
    configureAllocator();
    const Filled without = fillSmallBlocks(0);
    // Twice what the blocks take: the half left over goes back when the room ends.
    const Filled with = fillSmallBlocks(8u << 20);
    EXPECT_GT(without.faults, 500);
    EXPECT_LT(with.faults, without.faults / 10);
    EXPECT_LT(with.keptKilobytes, 1024);
}

}  // namespace
}  // namespace vael
