#include "store/StorageFault.h"

#include "store/Migrator.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <csignal>
#include <system_error>

namespace vael {

namespace {

// A SQLite error as SQLiteCpp raises it, with the system error number behind it.
class SystemStorageError : public SQLite::Exception {
public:
    SystemStorageError(sqlite3* db, int ret, int systemError) : SQLite::Exception(db, ret), systemError_(systemError) {}
    int systemError() const { return systemError_; }

private:
    int systemError_;
};

// Asks for the file's identity only. A look that asks for its times makes the kernel stamp the next
// write with a fresh time, and the commit's sync then writes the log's inode as well: a second device
// write on every commit.
std::optional<std::pair<dev_t, ino_t>> identityOf(const std::string& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO, &st) != 0 || !(st.stx_mask & STATX_INO)) return std::nullopt;
    return std::pair{makedev(st.stx_dev_major, st.stx_dev_minor), static_cast<ino_t>(st.stx_ino)};
}

}  // namespace

std::optional<std::string> systemFaultCause(int error) {
    switch (error) {
        // A file that may not grow any further is as full as the disk.
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return "disk full";
        case EROFS: return "read-only";
        case EACCES:
        case EPERM: return "permission denied";
        case EIO: return "input/output error";
        default: return std::nullopt;
    }
}

void ignoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

void rethrowWithSystemError(sqlite3* db) {
    try {
        throw;
    } catch (const SQLite::Exception& error) {
        // SQLite keeps the system's error number only for these; any other is left from before.
        const int primary = error.getErrorCode() & 0xff;
        if (!db || (primary != SQLITE_IOERR && primary != SQLITE_CANTOPEN)) throw;
        int systemError = sqlite3_system_errno(db);
        // A failed commit keeps none; the file layer still has the one its failed call left.
        sqlite3_vfs* files = nullptr;
        if (systemError == 0 && sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &files) == SQLITE_OK &&
            files && files->xGetLastError)
            systemError = files->xGetLastError(files, 0, nullptr);
        if (!systemFaultCause(systemError)) throw;
        throw SystemStorageError(db, error.getErrorCode(), systemError);
    }
}

std::optional<std::string> storageFaultCause(const std::exception& error) {
    if (dynamic_cast<const SchemaTooNewError*>(&error)) return "made by a newer version of Vael";
    if (dynamic_cast<const ReplicaFilesReplacedError*>(&error)) return "data file removed or replaced";
    if (const auto* system = dynamic_cast<const SystemStorageError*>(&error)) {
        if (auto cause = systemFaultCause(system->systemError())) return cause;
    }
    if (const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&error)) {
        switch (sqlite->getErrorCode() & 0xff) {
            case SQLITE_FULL: return "disk full";
            case SQLITE_READONLY: return "read-only";
            case SQLITE_PERM:
            case SQLITE_AUTH: return "permission denied";
            case SQLITE_CANTOPEN: return "cannot be opened";
            case SQLITE_CORRUPT:
            case SQLITE_NOTADB: return "damaged";
            case SQLITE_IOERR: return "input/output error";
            default: return std::nullopt;
        }
    }
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        if (system->code().category() == std::generic_category() || system->code().category() == std::system_category())
            return systemFaultCause(system->code().value());
    }
    return std::nullopt;
}

std::optional<std::string> storageFaultSentence(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const SchemaTooNewError& e) {
        return std::string(e.what());
    } catch (const ReplicaFilesReplacedError& e) {
        return std::string(e.what());
    } catch (const std::exception& e) {
        if (auto cause = storageFaultCause(e)) return "The vault's data file could not be used: " + *cause + ".";
    } catch (...) {
        // Not a fault of the data file: the caller says its own sentence for it.
    }
    return std::nullopt;
}

ReplicaFiles::ReplicaFiles(sqlite3* db, const std::string& path) {
    if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;
    const char* name = sqlite3_db_filename(db, "main");
    if (!name || !*name) return;
    path_ = name;
    log_ = identityOf(path_ + "-wal");
}

void ReplicaFiles::refuseIfReplaced(sqlite3* db) {
    if (path_.empty()) return;
    int moved = 0;
    const bool dataMoved = sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved;
    const auto log = identityOf(path_ + "-wal");
    if (!log_) log_ = log;
    if (!dataMoved && log == log_) return;
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (dataMoved)
        throw ReplicaFilesReplacedError("The vault's data file " + path_ +
                                        " was removed or replaced while Vael was open. Nothing more is saved: "
                                        "quit Vael and open it again.");
    // The open log still holds what was committed since the last checkpoint: into the data file with it.
    sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_FULL, nullptr, nullptr);
    throw ReplicaFilesReplacedError("The vault's data log " + path_ +
                                    "-wal was removed or replaced while Vael was open. What was saved before is "
                                    "kept; nothing more is saved: quit Vael and open it again.");
}

}  // namespace vael
