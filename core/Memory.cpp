#include "core/Memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace vael {

namespace {
// One for each of the (at most 8) threads that open a listing's payloads at once: with fewer they
// queued on the allocator's locks. The store, the main thread and agent connections share them.
constexpr int kArenas = 8;
// glibc's own starting values; setting them stops glibc from raising them as large blocks come and go.
constexpr int kTrimThreshold = 128 * 1024;
constexpr int kMapThreshold = 128 * 1024;
// No fast bins: a small block freed into one stays apart from its free neighbours until the arena is
// next consolidated, so a thread arena's top never grows back to where a free trims it, and a trim's
// consolidation leaves it whole at that top, which only a free trims.
constexpr int kFastBinLimit = 0;
}  // namespace

void configureAllocator() {
    ::mallopt(M_ARENA_MAX, kArenas);
    ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    ::mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    ::mallopt(M_MXFAST, kFastBinLimit);
}

void releaseFreedMemory() { ::malloc_trim(0); }

void adviseLargePages(const void* data, std::size_t bytes) {
    constexpr std::uintptr_t kLargePage = 2u << 20;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kLargePage - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace vael
