// The write-ahead log is copied into the data file beside the writes, not by them: it stays bounded
// while writes go on, reaches the file with no further write, and every write is kept.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "StoreFixtures.h"
#include "store/LogCheckpointer.h"

using namespace vael;
using namespace vael::test;

namespace {

constexpr std::uintmax_t kFrame = 4096 + 24;  // a page in the log and its header

// `count` items of about two pages each from `first` on, with their creations queued, in one commit.
void writeBatch(VaelStore& store, int first, int count) {
    std::vector<VaelStore::QueuedItem> batch;
    for (int n = first; n < first + count; ++n) {
        auto item = sampleItem(n);
        item.contentBlob = Bytes(6000, static_cast<std::uint8_t>(n));
        batch.push_back(VaelStore::QueuedItem{
            item, PendingOpRecord{id(100000 + n), PendingOpRecord::Kind::create, item.id, bytesOf("{}"), 1, sampleTime()},
            std::nullopt});
    }
    store.upsertItemsAndEnqueue(batch);
}

std::uintmax_t sizeOf(const std::filesystem::path& file) {
    std::error_code missing;
    const auto size = std::filesystem::file_size(file, missing);
    return missing ? 0 : size;
}

}  // namespace

TEST(LogCheckpoint, TheLogStaysBoundedWhileWritesGoOnAndEveryWriteIsKeptAndTheLogRemovedOnClose) {
    TempDir dir;
    const auto path = dir.file("replica.sqlite");
    // About 10,000 pages in all: well past twice the log the committer lets grow before it copies it itself.
    constexpr int kBatches = 120, kPerBatch = 40;
    {
        VaelStore store(path.string());
        for (int b = 0; b < kBatches; ++b) writeBatch(store, b * kPerBatch, kPerBatch);
        // Both copiers may miss a turn while the other one copies, never for long.
        EXPECT_LT(sizeOf(path.string() + "-wal"), 2 * detail::LogCheckpointer::kPagesToCopyInline * kFrame);
    }
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
    VaelStore reopened(path.string());
    for (int n : {0, kPerBatch * kBatches / 2, kPerBatch * kBatches - 1}) {
        const auto item = reopened.item(id(n));
        ASSERT_TRUE(item) << n;
        EXPECT_EQ(item->contentBlob, Bytes(6000, static_cast<std::uint8_t>(n)));
    }
    EXPECT_EQ(reopened.items(id(900)).size(), static_cast<std::size_t>(kPerBatch * kBatches));
}

TEST(LogCheckpoint, ALogPastTheCopyThresholdReachesTheDataFileWithNoFurtherWrite) {
    TempDir dir;
    const auto path = dir.file("replica.sqlite");
    VaelStore store(path.string());
    const auto before = sizeOf(path);
    // Past the threshold, far below the size at which the committer would copy it itself.
    for (int b = 0; b < 14; ++b) writeBatch(store, b * 40, 40);
    ASSERT_GE(sizeOf(path.string() + "-wal"), detail::LogCheckpointer::kPagesToCopy * kFrame);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sizeOf(path) < before + 14 * 40 * 6000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(sizeOf(path), before + 14 * 40 * 6000);
}
