#include "store/LogCheckpointer.h"

namespace vael::detail {

namespace {

// SQLite's own threshold: the log is copied once it holds this many pages.
constexpr int kCopyAtFrames = 1000;
// The log starts over only when a commit finds it copied to its end: under writes that keep coming
// faster than a copy ends, it would grow without end. This much, and the writer copies the rest itself
// (most of it copied already), as SQLite's own checkpoint would have done.
constexpr int kWriterCopiesAtFrames = 8 * kCopyAtFrames;

}  // namespace

LogCheckpointer::LogCheckpointer(sqlite3* writer, const std::string& path) : writer_(writer) {
    if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;
    const char* file = sqlite3_db_filename(writer, "main");
    if (!file || !*file) return;
    // Opened now, beside the writer, so that both have the same files even if the path changes later.
    if (sqlite3_open_v2(file, &own_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        // The copy syncs the data file before the log may be started over.
        sqlite3_exec(own_, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(own_);
        own_ = nullptr;
        return;
    }
    sqlite3_wal_hook(writer_, &LogCheckpointer::onCommit, this);
}

LogCheckpointer::~LogCheckpointer() {
    if (!own_) return;
    sqlite3_wal_autocheckpoint(writer_, kCopyAtFrames);
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    sqlite3_close(own_);
}

int LogCheckpointer::onCommit(void* self, sqlite3* db, const char*, int frames) {
    if (frames < kCopyAtFrames) return SQLITE_OK;
    auto* checkpointer = static_cast<LogCheckpointer*>(self);
    if (frames >= kWriterCopiesAtFrames) {
        std::lock_guard copying(checkpointer->copying_);
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    {
        std::lock_guard lock(checkpointer->mutex_);
        checkpointer->due_ = true;
        if (!checkpointer->thread_.joinable()) checkpointer->thread_ = std::thread([checkpointer] { checkpointer->run(); });
    }
    checkpointer->wake_.notify_one();
    return SQLITE_OK;
}

void LogCheckpointer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return due_ || stop_; });
        if (stop_) return;
        due_ = false;
        lock.unlock();
        {
            std::lock_guard copying(copying_);
            // Passive: it waits for no one and no one waits for it. What a reader still uses, or a
            // commit adds meanwhile, is copied the next time.
            sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        lock.lock();
    }
}

}  // namespace vael::detail
