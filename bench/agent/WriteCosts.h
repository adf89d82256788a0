#pragma once

// What a write costs the machine, as the kernel and the store's log tell it: the process's read and
// write calls and page faults, the writes its device completed, the floor of one synced page, and the
// pages the log holds.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vael::bench {

// A count of /proc/self/io: "syscw:" the write calls (pwrite64 among them; socket sends are not
// counted), "syscr:" the read calls (pread64 among them, and the agents' reads of their sockets).
inline long ioCalls(const char* which) {
    std::FILE* io = std::fopen("/proc/self/io", "r");
    if (!io) return 0;
    char field[32];
    long value = 0, found = 0;
    while (std::fscanf(io, "%31s %ld", field, &value) == 2)
        if (std::strcmp(field, which) == 0) found = value;
    std::fclose(io);
    return found;
}
inline long writeCalls() { return ioCalls("syscw:"); }

// Minor page faults of the whole process: memory touched for the first time (a page cache growing,
// a heap growing). On a virtual machine each one can cost more than a read of a cached page.
inline long pageFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Write requests the device holding `dir` has completed (the whole device, so other writers count
// too): a commit's sync writes its log pages, and the log's inode when the file's times or size moved.
inline long deviceWrites(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return 0;
    const auto path =
        "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) + "/stat";
    std::FILE* counters = std::fopen(path.c_str(), "r");
    if (!counters) return 0;
    long readsDone = 0, readsMerged = 0, sectorsRead = 0, readTicks = 0, writesDone = 0;
    const int found =
        std::fscanf(counters, "%ld %ld %ld %ld %ld", &readsDone, &readsMerged, &sectorsRead, &readTicks, &writesDone);
    std::fclose(counters);
    return found == 5 ? writesDone : 0;
}

// One 4 KiB write and fdatasync in the replica's folder: what every acknowledged write waits for at least.
inline double syncFloorMicros(const std::string& dir) {
    const auto path = dir + "/sync-floor";
    const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    std::vector<double> times;
    const std::string page(4096, 'x');
    // Sized first, as the replica's log is once it has been written: each write then changes no metadata.
    for (int i = 0; i < 8; ++i)
        if (::pwrite(fd, page.data(), page.size(), static_cast<off_t>(i) * 4096) != 4096) std::abort();
    if (::fsync(fd) != 0) std::abort();
    for (int i = 0; i < 50; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (::pwrite(fd, page.data(), page.size(), static_cast<off_t>(i % 8) * 4096) != 4096 || ::fdatasync(fd) != 0)
            std::abort();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    ::close(fd);
    ::unlink(path.c_str());
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// What the log holds after the commits since it was last emptied: its frames (the pages written,
// and synced, by each commit) and the distinct pages among them (what the next copy into the file
// writes). Read from the frame headers, which name each frame's page and mark each commit's last.
struct LogPages {
    long frames = 0;
    long commits = 0;
    long distinct = 0;
};
inline LogPages logPages(const std::string& logPath) {
    std::FILE* file = std::fopen(logPath.c_str(), "rb");
    if (!file) std::abort();
    unsigned char header[32];
    if (std::fread(header, 1, sizeof header, file) != sizeof header) std::abort();
    auto big = [](const unsigned char* at) {
        return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
    };
    const long pageSize = big(header + 8);
    LogPages pages;
    std::vector<std::uint32_t> seen;
    unsigned char frame[24];
    for (long at = 32;; at += 24 + pageSize) {
        if (std::fseek(file, at, SEEK_SET) != 0 || std::fread(frame, 1, sizeof frame, file) != sizeof frame) break;
        if (std::memcmp(frame + 8, header + 16, 8) != 0) break;  // a frame of an earlier round of the log
        ++pages.frames;
        if (big(frame + 4) != 0) ++pages.commits;
        seen.push_back(big(frame));
    }
    std::fclose(file);
    std::sort(seen.begin(), seen.end());
    pages.distinct = std::unique(seen.begin(), seen.end()) - seen.begin();
    return pages;
}

}  // namespace vael::bench
