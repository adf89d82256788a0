#include "store/LogCheckpointer.h"

#include <stdexcept>

namespace vael::detail {

LogCheckpointer::LogCheckpointer(sqlite3* db, const std::string& path) : watched_(db) {
    // Opened now, not on the thread: the file this names later may be another one.
    // A first read opens the log: until then a checkpoint of this connection copies nothing.
    if (sqlite3_open_v2(path.c_str(), &own_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK ||
        sqlite3_exec(own_, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const std::string reason = own_ ? sqlite3_errmsg(own_) : "out of memory";
        sqlite3_close(own_);
        throw std::runtime_error("cannot open the replica to copy its log: " + reason);
    }
    thread_ = std::thread([this] { run(); });
    // Replaces the copy SQLite makes in the commit itself.
    sqlite3_wal_hook(watched_, &LogCheckpointer::onCommit, this);
}

LogCheckpointer::~LogCheckpointer() {
    sqlite3_wal_hook(watched_, nullptr, nullptr);
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
    sqlite3_close(own_);
}

int LogCheckpointer::onCommit(void* self, sqlite3* db, const char* schema, int logPages) {
    auto* checkpointer = static_cast<LogCheckpointer*>(self);
    if (logPages >= kPagesToCopyInline) {
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (logPages >= kPagesToCopy) {
        {
            std::lock_guard lock(checkpointer->mutex_);
            checkpointer->due_ = true;
        }
        checkpointer->wake_.notify_one();
    }
    return SQLITE_OK;
}

void LogCheckpointer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return due_ || stop_; });
        if (stop_) return;
        due_ = false;
        lock.unlock();
        // Commits go on meanwhile; again until the whole log is in the file, so the next commit can
        // start the log over instead of growing it.
        for (int round = 0; round < 8; ++round) {
            int logPages = 0, copied = 0;
            if (sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages, &copied) != SQLITE_OK ||
                copied >= logPages)
                break;
        }
        lock.lock();
    }
}

}  // namespace vael::detail
