// A write that the file system refuses during a session is named by the system's reason, and nothing
// of it is written.

#include <SQLiteCpp/Exception.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include "StoreFixtures.h"
#include "store/StorageFault.h"

using namespace vael;
using namespace vael::test;

namespace {

// The system's error as SQLite asks its file layer for it: here the one a file system gone read-only
// gives, whatever refused the write.
int reportedError = 0;
int (*systemLastError)(sqlite3_vfs*, int, char*) = nullptr;
int lastError(sqlite3_vfs* vfs, int size, char* text) {
    return reportedError ? reportedError : systemLastError(vfs, size, text);
}

// The file layer in place for the replicas opened meanwhile: the system's, reporting `reportedError`.
class ReportingFileLayer {
public:
    ReportingFileLayer() {
        system_ = sqlite3_vfs_find(nullptr);
        layer_ = *system_;
        layer_.zName = "vael-test-reporting";
        systemLastError = system_->xGetLastError;
        layer_.xGetLastError = lastError;
        sqlite3_vfs_register(&layer_, 1);
    }
    ~ReportingFileLayer() {
        sqlite3_vfs_register(system_, 1);
        sqlite3_vfs_unregister(&layer_);
        reportedError = 0;
    }

private:
    sqlite3_vfs* system_ = nullptr;
    sqlite3_vfs layer_{};
};

// Every write past the file's first byte fails with an I/O error, as on a file system that refuses
// writes (the process's file size limit stands in for it).
class RefusedWrites {
public:
    RefusedWrites() {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        handler_ = std::signal(SIGXFSZ, SIG_IGN);
        auto tiny = old_;
        tiny.rlim_cur = 1;
        ::setrlimit(RLIMIT_FSIZE, &tiny);
    }
    ~RefusedWrites() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, handler_);
    }

private:
    rlimit old_{};
    void (*handler_)(int) = nullptr;
};

}  // namespace

TEST(StorageFault, AWriteRefusedDuringASessionIsNamedByTheSystemsReason) {
    const struct {
        int error;
        const char* cause;
    } cases[] = {{EROFS, "read-only"}, {EFBIG, "disk full"}, {EIO, "input/output error"}};
    for (const auto& c : cases) {
        ReportingFileLayer layer;
        TempDir dir;
        VaelStore store(dir.file("replica.sqlite").string());
        store.upsertItem(sampleItem(1));
        std::optional<std::string> cause;
        {
            RefusedWrites refused;
            reportedError = c.error;
            try {
                store.upsertItem(sampleItem(2));
                ADD_FAILURE() << "the write went through";
            } catch (const std::exception& error) {
                cause = storageFaultCause(error);
            }
            reportedError = 0;
        }
        EXPECT_EQ(cause, std::optional<std::string>(c.cause)) << c.cause;
        EXPECT_FALSE(store.item(id(2))) << c.cause;
        EXPECT_TRUE(store.item(id(1))) << c.cause;
        // Once the file system takes writes again, so does the replica.
        store.upsertItem(sampleItem(2));
        EXPECT_TRUE(store.item(id(2))) << c.cause;
    }
}

// The data file's log or its whole folder removed while the vault is open: a write committed to files
// no longer in place would be acknowledged and then lost at the next kill, so it is refused, and what
// was acknowledged before stays in the data file.
TEST(StorageFault, AWriteToFilesRemovedWhileOpenIsRefusedAndKeepsWhatWasSaved) {
    enum class Change { logRemoved, logReplaced, folderRemoved };
    const struct {
        const char* what;
        Change change;
    } cases[] = {{"log removed", Change::logRemoved},
                 {"log replaced by a copy", Change::logReplaced},
                 {"folder removed", Change::folderRemoved}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto path = dir.file("replica.sqlite");
        const auto log = path.string() + "-wal";
        VaelStore store(path.string());
        store.upsertItem(sampleItem(1));
        const bool wholeFolder = c.change == Change::folderRemoved;
        if (wholeFolder) {
            std::filesystem::remove_all(path.parent_path());
        } else if (c.change == Change::logRemoved) {
            std::filesystem::remove(log);
        } else {
            std::filesystem::copy_file(log, log + ".copy");
            std::filesystem::rename(log + ".copy", log);
        }

        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                store.upsertItem(sampleItem(2));
                ADD_FAILURE() << "the write was acknowledged";
            } catch (const std::exception& error) {
                EXPECT_EQ(storageFaultCause(error), std::optional<std::string>("data file removed or replaced"));
                EXPECT_NE(std::string(error.what()).find("quit Vael and open it again"), std::string::npos);
            }
        }
        EXPECT_FALSE(store.item(id(2)));
        if (wholeFolder) continue;  // gone with the folder, as its owner asked
        // What a kill leaves: the data file as it is on disk now, without the log.
        TempDir afterKill;
        std::filesystem::copy_file(path, afterKill.file("replica.sqlite"));
        VaelStore survivor(afterKill.file("replica.sqlite").string());
        EXPECT_TRUE(survivor.item(id(1)));
        EXPECT_FALSE(survivor.item(id(2)));
    }
}

// Without it the first write past the limit ends the process (the agent hears only a closed socket).
TEST(StorageFaultDeathTest, AWritePastTheFileSizeLimitFailsAsDiskFullAndTheProcessLives) {
    TempDir dir;
    const auto path = dir.file("replica.sqlite").string();
    { VaelStore(path).upsertItem(sampleItem(1)); }
    EXPECT_EXIT(
        {
            ignoreFileSizeSignal();
            VaelStore store(path);
            rlimit tiny{};
            ::getrlimit(RLIMIT_FSIZE, &tiny);
            tiny.rlim_cur = 1;
            ::setrlimit(RLIMIT_FSIZE, &tiny);
            auto large = sampleItem(2);
            large.contentBlob = bytesOf(std::string(64 * 1024, 'x'));
            try {
                store.upsertItem(large);
            } catch (const std::exception& error) {
                std::_Exit(storageFaultCause(error) == std::optional<std::string>("disk full") ? 0 : 2);
            }
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

// The window names a storage fault by the cause agents are told, never by SQLite's own text.
TEST(StorageFault, TheWindowsSentenceNamesTheCause) {
    const auto sentence = [](auto error) { return storageFaultSentence(std::make_exception_ptr(error)); };
    EXPECT_EQ(sentence(SQLite::Exception("database or disk is full", SQLITE_FULL)),
              std::optional<std::string>("The vault's data file could not be used: disk full."));
    EXPECT_EQ(sentence(SQLite::Exception("attempt to write a readonly database", SQLITE_READONLY)),
              std::optional<std::string>("The vault's data file could not be used: read-only."));
    EXPECT_EQ(sentence(ReplicaFilesReplacedError("quit Vael and open it again")),
              std::optional<std::string>("quit Vael and open it again"));
    EXPECT_EQ(sentence(std::runtime_error("something else")), std::nullopt);
}
