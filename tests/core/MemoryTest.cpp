#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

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


// Writes `depth` frames of 16 KiB each down the stack.
[[gnu::noinline]] void growStack(int depth) {
    volatile char frame[16 * 1024];
    for (std::size_t i = 0; i < sizeof frame; i += 512) frame[i] = static_cast<char>(depth);
    if (depth > 1) growStack(depth - 1);
    frame[0] = 0;  // after the call: each frame stays while the deeper ones are made
}

// Resident pages of the calling thread's stack, from the kernel's page table.
long residentStackPages() {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    void* lowest = nullptr;
    std::size_t size = 0;
    pthread_attr_getstack(&attributes, &lowest, &size);
    pthread_attr_destroy(&attributes);
    const long page = sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> resident(size / static_cast<std::size_t>(page));
    if (mincore(lowest, resident.size() * static_cast<std::size_t>(page), resident.data()) != 0) return -1;
    long count = 0;
    for (const unsigned char flags : resident) count += flags & 1;
    return count;
}

TEST(ReleaseStackBelowHere, TheStackDeeperCallsGrewGoesBackAndTheThreadGoesOn) {
    long grown = 0, after = 0;
    std::thread([&] {
        growStack(128);  // 2 MiB
        grown = residentStackPages();
        releaseStackBelowHere();
        after = residentStackPages();
        growStack(4);  // the pages come back as they are written again
    }).join();
    // A sanitizer that keeps frames on a stack of its own leaves nothing here to give back.
    if (grown < 400) GTEST_SKIP() << "the frames were not on the thread's stack";
    EXPECT_LT(after, 64);
}

}  // namespace
}  // namespace vael
