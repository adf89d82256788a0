#pragma once

#include <sys/types.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

struct sqlite3;

namespace vael {

// What a failed file or replica access means to a person ("disk full", "read-only", "damaged", ...),
// so that a storage fault is named as one rather than passed off as something else. Nothing when
// the error is not a storage fault. The system's own cause, where the error carries one, comes
// before SQLite's general one.
std::optional<std::string> storageFaultCause(const std::exception& error);

// The sentence the window shows for a storage fault: its cause as agents are told it, or, where the
// cause needs what to do, the error's own sentence. Nothing when the error is not a storage fault.
std::optional<std::string> storageFaultSentence(const std::exception_ptr& error);

// The cause for a system error number alone; nothing for one that is no storage fault.
std::optional<std::string> systemFaultCause(int error);

// Rethrows the SQLite exception being handled, with the system error behind it when `db` has one
// (a full disk or a file system gone read-only reaches SQLite as an I/O error, and the handle that
// knows why may close or roll back before anyone asks). Call only from a catch block of a
// SQLite::Exception, before anything else touches the database.
[[noreturn]] void rethrowWithSystemError(sqlite3* db);

// A write past the process's file size limit fails with EFBIG ("disk full") instead of ending the
// process with SIGXFSZ. Call once at start-up, before any thread starts.
void ignoreFileSizeSignal();

// A write found the replica's files no longer the ones it opened (the data file or its write-ahead
// log removed or replaced while the vault was open) and was refused.
class ReplicaFilesReplacedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The replica's data file and its write-ahead log as a connection opened them. A write committed to
// files no longer in place would be acknowledged and then lost with them.
class ReplicaFiles {
public:
    ReplicaFiles() = default;  // nothing to watch: a database in memory
    ReplicaFiles(sqlite3* db, const std::string& path);

    // Call before a commit. Throws ReplicaFilesReplacedError, after rolling the open transaction
    // back, when either file is no longer the one opened. A replaced log is first copied into the
    // data file while that is still in place, so what was committed before it is kept.
    void refuseIfReplaced(sqlite3* db);

private:
    std::string path_;
    std::optional<std::pair<dev_t, ino_t>> log_;
};

}  // namespace vael
