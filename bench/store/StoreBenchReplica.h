#pragma once

// Replicas in a temporary file for the store's benches, and the 100,000-item one an agent meets.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/VaelStore.h"

namespace vael::bench {

constexpr int kItems = 10'000;

inline Uuid idOf(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return Uuid::fromText(text);
}

inline const Uuid kGroup = idOf(999'999);

inline ItemRecord itemOf(int n, std::int64_t revision = 1) {
    Bytes name(48);
    for (std::size_t i = 0; i < name.size(); ++i) name[i] = static_cast<std::uint8_t>((n * 131 + i * 7) & 0xff);
    return ItemRecord{.id = idOf(n), .collectionId = kGroup, .type = "login", .nameBlob = name,
                      .contentBlob = Bytes(400, 0x5a), .cryptoParams = R"({"alg":"xchacha20poly1305","v":1})",
                      .wrappedItemKey = Bytes(72, 0x11), .aiAccess = "human_gated", .revision = revision,
                      .updatedAt = std::chrono::system_clock::now(), .deleted = false};
}

class Replica {
public:
    Replica() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vael-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        store = std::make_unique<VaelStore>((dir_ / "replica.sqlite").string());
    }
    ~Replica() {
        store.reset();
        std::filesystem::remove_all(dir_);
    }
    void fill() {
        for (int n = 0; n < kItems; ++n) store->upsertItem(itemOf(n));
    }
    // Another connection to the same file, its cache empty, as a new session opens it.
    std::unique_ptr<VaelStore> reopened() const { return std::make_unique<VaelStore>(path()); }
    std::string path() const { return (dir_ / "replica.sqlite").string(); }
    std::unique_ptr<VaelStore> store;

private:
    std::filesystem::path dir_;
};

constexpr int kLarge = 100'000;
constexpr int kQueued = 10'000;

inline Bytes tagOf(int n) {
    Bytes tag(32, 0x7e);
    for (std::size_t i = 0; i < 4; ++i) tag[i] = static_cast<std::uint8_t>((n >> (8 * i)) & 0xff);
    return tag;
}

inline PendingOpRecord opOf(int n, PendingOpRecord::Kind kind, std::int64_t baseRevision) {
    return PendingOpRecord{Uuid::random(), kind, idOf(n), Bytes(900, 0x33), baseRevision, std::chrono::system_clock::now()};
}

// Write calls the process has made (pwrite64 among them), from /proc/self/io.
inline long writeCalls() {
    std::ifstream io("/proc/self/io");
    std::string field;
    long value = 0;
    while (io >> field >> value)
        if (field == "syscw:") return value;
    return 0;
}

// 100,000 items in one group, the first 10,000 with a queued creation, every row tagged with its
// name's tag as the agents' store leaves them.
inline void fillLarge(Replica& replica) {
    std::vector<VaelStore::QueuedItem> queued;
    std::vector<ItemRecord> rest;
    std::vector<NameTag> tags;
    for (int n = 0; n < kLarge; ++n) {
        auto record = itemOf(n);
        tags.push_back(NameTag{record.id, record.collectionId, record.nameBlob, record.wrappedItemKey, tagOf(n)});
        if (n < kQueued) queued.push_back({record, opOf(n, PendingOpRecord::Kind::create, 0), std::nullopt});
        else rest.push_back(std::move(record));
    }
    replica.store->upsertItemsAndEnqueue(queued);
    replica.store->upsertGroupWithContents(std::nullopt, rest, {});
    replica.store->tagNames(tags);
}

}  // namespace vael::bench
