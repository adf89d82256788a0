#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vael::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryScannable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kMemoryScannable = false;
#else
inline constexpr bool kMemoryScannable = true;
#endif
#else
inline constexpr bool kMemoryScannable = true;
#endif

// The needle never passes whole through a vector register: a library's compare loads it there, a
// later save of the registers to the stack leaves a copy of it, and the next scan counts that copy.
// So the needle is kept inverted and compared one byte at a time.
inline std::string invertedBytes(std::string_view needle) {
    const volatile char* from = needle.data();
    std::string inverted(needle.size(), '\0');
    volatile char* to = inverted.data();
    for (std::size_t i = 0; i < needle.size(); ++i) to[i] = static_cast<char>(~from[i]);
    return inverted;
}

inline bool matchesInverted(const char* at, const std::string& inverted) {
    const volatile char* memory = at;
    const volatile char* wanted = inverted.data();
    for (std::size_t i = 0; i < inverted.size(); ++i) {
        if (static_cast<char>(~memory[i]) != wanted[i]) return false;
    }
    return true;
}

// How often `needle` occurs in this process's writable memory, freed blocks included, as a peer
// reading /proc/<pid>/mem would find it. Pass the needle from read-only storage (a literal): a copy
// of it in writable memory would be counted. The scan reads through a mapping of its own that it
// skips, so it leaves no copy of what it read behind.
inline std::size_t copiesInMemory(std::string_view needle) {
    constexpr std::size_t kChunk = 1 << 20;
    if (needle.empty()) return 0;
    const std::string inverted = invertedBytes(needle);
    const char first = static_cast<char>(~inverted[0]);
    void* mapped = ::mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::runtime_error("mmap failed");
    auto* buffer = static_cast<char*>(mapped);
    const auto own = reinterpret_cast<std::uintptr_t>(buffer);
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0) throw std::runtime_error("cannot open /proc/self/mem");
    std::ifstream maps("/proc/self/maps");
    std::size_t copies = 0;
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w' || line.find("[vvar") != std::string::npos) continue;
        const auto dash = range.find('-');
        const std::uintptr_t begin = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (begin == own) continue;
        // Chunks overlap by the needle's length less one, so a copy across a boundary is seen once.
        for (std::uintptr_t at = begin; at < end;) {
            const std::size_t want = std::min<std::uintptr_t>(kChunk, end - at);
            const ssize_t got = ::pread(mem, buffer, want, static_cast<off_t>(at));
            if (got <= 0) break;
            const auto size = static_cast<std::size_t>(got);
            const bool last = at + size >= end || size < needle.size();
            // A copy starting in the overlap is counted with the next chunk.
            const std::size_t starts = last ? size : size - (needle.size() - 1);
            for (std::size_t from = 0; from < starts;) {
                const void* hit = std::memchr(buffer + from, first, starts - from);
                if (!hit) break;
                const auto found = static_cast<std::size_t>(static_cast<const char*>(hit) - buffer);
                if (found + needle.size() <= size && matchesInverted(buffer + found, inverted)) ++copies;
                from = found + 1;
            }
            if (last) break;
            at += starts;
        }
    }
    ::close(mem);
    std::memset(buffer, 0, kChunk);
    ::munmap(buffer, kChunk);
    return copies;
}

}  // namespace vael::testing
