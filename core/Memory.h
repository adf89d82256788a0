#pragma once

#include <cstddef>

namespace vael {

// glibc gives each thread that contends for the heap an arena of its own, up to eight per core, and
// each keeps what its threads freed. It also raises its trim threshold after a large block is freed,
// after which a thread arena keeps up to twice that block at its top for good, where no trim reaches
// it. Fixes both, and keeps the blocks of a session's rows freed on workers from staying at a thread
// arena's top, where no trim reaches them. Called first thing in main, before any thread starts.
void configureAllocator();

// While one lives, the heap grows in large steps. A whole listing's read makes a hundred thousand
// rows on several threads, and each thread's heap grew a few pages at a time, each step a system call
// that holds every other thread's page faults: thousands of them. A step only makes room; no page is
// used before it is written. Back to small steps once the last ends, so that the frees after it, a
// lock's among them, give back what they did.
class LargeHeapSteps {
public:
    LargeHeapSteps();
    ~LargeHeapSteps();
    LargeHeapSteps(const LargeHeapSteps&) = delete;
    LargeHeapSteps& operator=(const LargeHeapSteps&) = delete;
};

// Hands the heap's free pages back to the system, every arena's. Takes a few milliseconds on a large
// heap: call it off the main thread.
void releaseFreedMemory();

// Asks the system to back the whole large pages inside [data, data + bytes) with large pages when
// they are first written: megabytes filled at once then cost a few faults, not one a page. Advice
// only; what is already written stays as it is.
void adviseLargePages(const void* data, std::size_t bytes);

// Puts in the whole pages of [data, data + bytes) at once, for memory about to be written: a page first
// written costs a fault, many times what pages put in together cost. Where the system cannot, they are
// put in as they are first written.
void populate(const void* data, std::size_t bytes);

// Room for `count` items in `items`, its pages put in at once.
template <class Vector>
void reservePopulated(Vector& items, std::size_t count) {
    items.reserve(count);
    populate(items.data(), items.capacity() * sizeof(*items.data()));
}

// Room for `count` items in `items`, in large pages where it is freshly made.
template <class Vector>
void reserveInLargePages(Vector& items, std::size_t count) {
    items.reserve(count);
    adviseLargePages(items.data(), items.capacity() * sizeof(*items.data()));
}

}  // namespace vael
