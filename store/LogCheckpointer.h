#pragma once

// Copies the write-ahead log into the data file on a thread and connection of its own, so that a
// commit (and every read waiting behind it on the store's connection) does not wait for that copy.

#include <sqlite3.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vael::detail {

class LogCheckpointer {
public:
    // The log is copied once it holds this many pages...
    static constexpr int kPagesToCopy = 1000;
    // ...and by the committing connection itself past this many, should this thread fall behind.
    static constexpr int kPagesToCopyInline = 4000;

    // Watches `db`, the store's connection to `path`; opens a connection of its own to the same
    // file. Throws what opening it throws.
    LogCheckpointer(sqlite3* db, const std::string& path);
    // Stops the thread and closes its connection, before the store's connection closes, so that
    // the store's close still empties and removes the log.
    ~LogCheckpointer();
    LogCheckpointer(const LogCheckpointer&) = delete;
    LogCheckpointer& operator=(const LogCheckpointer&) = delete;

private:
    static int onCommit(void* self, sqlite3* db, const char* schema, int logPages);
    void run();

    sqlite3* watched_;
    sqlite3* own_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool due_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace vael::detail
