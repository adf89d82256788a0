#pragma once

// Copies the replica's write-ahead log into its data file on a thread of its own, with a connection
// of its own, in place of the copy SQLite makes inside the commit that fills the log: that commit
// would answer its writer, and every reader waiting for the store, only after thousands of pages were
// written and the data file synced. A commit is durable once its log sync returns, so a power cut
// takes nothing more for the copy happening later.

#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace vael::detail {

class LogCheckpointer {
public:
    // Takes over the automatic checkpoint of `writer`, a connection to the data file at `path`.
    // A database without a file (in memory, or a URI) keeps SQLite's own, as does one whose second
    // connection cannot be opened.
    LogCheckpointer(sqlite3* writer, const std::string& path);
    // Waits for a copy under way; gives the automatic checkpoint back.
    ~LogCheckpointer();
    LogCheckpointer(const LogCheckpointer&) = delete;
    LogCheckpointer& operator=(const LogCheckpointer&) = delete;

    // Held by whoever checkpoints the log itself, so that this copy does not make its checkpoint fail.
    [[nodiscard]] std::unique_lock<std::mutex> hold() { return std::unique_lock(copying_); }

private:
    static int onCommit(void* self, sqlite3* db, const char* database, int frames);
    void run();

    sqlite3* writer_ = nullptr;
    sqlite3* own_ = nullptr;
    std::mutex mutex_;  // due_, stop_ and the start of thread_
    std::condition_variable wake_;
    bool due_ = false;
    bool stop_ = false;
    std::mutex copying_;
    std::thread thread_;  // started by the first commit that fills the log
};

}  // namespace vael::detail
