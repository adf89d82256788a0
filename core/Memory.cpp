#include "core/Memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <mutex>

namespace vael {

namespace {
// More than the threads that ever allocate at once (a listing's read runs up to about twenty): a
// thread that finds every arena taken shares one, the main thread's among them, and a session's rows
// left between what the main thread keeps pin its pages after the lock. An exited thread's arena
// goes to the next thread.
constexpr int kArenas = 40;
// Set, glibc no longer raises them as large blocks come and go. A thread arena's free top is kept up
// to the trim threshold, or the pad when over it, and no malloc_trim reaches it. Every write of an
// item takes and frees a 64 KiB block (SQLite's statement journal): under a lower threshold each free
// gave that top back and the next write faulted it in again, a dozen faults a write. At this one the
// memory after a lock measures the same as at 32 KiB.
constexpr int kTrimThreshold = 128 * 1024;
constexpr int kTopPad = 16 * 1024;
constexpr int kLargeTopPad = 8 * 1024 * 1024;
constexpr int kMapThreshold = 128 * 1024;
// No fast bins: a small block freed into one stays apart from its free neighbours until the arena is
// next consolidated, so a thread arena's top never grows back to where a free trims it, and a trim's
// consolidation leaves it whole at that top, which only a free trims.
constexpr int kFastBinLimit = 0;
}  // namespace

void populate(const void* data, std::size_t bytes) {
    constexpr std::uintptr_t kPage = 4096;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

void configureAllocator() {
    ::mallopt(M_ARENA_MAX, kArenas);
    ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    ::mallopt(M_TOP_PAD, kTopPad);
    ::mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    ::mallopt(M_MXFAST, kFastBinLimit);
}

namespace {
std::mutex largeStepsLock;
int largeStepsHeld = 0;
}  // namespace

LargeHeapSteps::LargeHeapSteps() {
    const std::lock_guard hold(largeStepsLock);
    if (largeStepsHeld++ == 0) ::mallopt(M_TOP_PAD, kLargeTopPad);
}

LargeHeapSteps::~LargeHeapSteps() {
    const std::lock_guard hold(largeStepsLock);
    if (--largeStepsHeld == 0) ::mallopt(M_TOP_PAD, kTopPad);
}

void releaseFreedMemory() { ::malloc_trim(0); }

void adviseLargePages(const void* data, std::size_t bytes) {
    constexpr std::uintptr_t kLargePage = 2u << 20;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kLargePage - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace vael
