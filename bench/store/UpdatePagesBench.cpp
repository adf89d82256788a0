// Which pages one acknowledged edit writes, on the 100,000-item replica with 10,000 queued creations:
// the log is emptied before each edit, and the pages its commit appended are named by the b-tree
// (table or index) and the kind of page they belong to. Prints the mean per commit of each.
//
//   update_pages_bench [edits]   (default 200 of each kind)

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "StoreBenchReplica.h"

using namespace vael;
using namespace vael::bench;

namespace {

constexpr std::size_t kLogHeader = 32;
constexpr std::size_t kFrameHeader = 24;

std::uint32_t bigEndian(const unsigned char* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

// A second connection to the replica, for what the store does not answer: the log and its pages.
class Looker {
public:
    explicit Looker(const std::string& path) : log_(path + "-wal") {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open the replica");
    }
    ~Looker() { sqlite3_close(db_); }
    Looker(const Looker&) = delete;
    Looker& operator=(const Looker&) = delete;

    void emptyLog() {
        if (sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("checkpoint failed: ") + sqlite3_errmsg(db_));
    }

    // The page numbers of the frames in the log, in the order they were appended.
    std::vector<std::uint32_t> loggedPages() const {
        std::ifstream in(log_, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::uint32_t> pages;
        if (bytes.size() < kLogHeader) return pages;
        const auto pageSize = bigEndian(reinterpret_cast<const unsigned char*>(bytes.data()) + 8);
        for (std::size_t at = kLogHeader; at + kFrameHeader + pageSize <= bytes.size(); at += kFrameHeader + pageSize)
            pages.push_back(bigEndian(reinterpret_cast<const unsigned char*>(bytes.data()) + at));
        return pages;
    }

    // "b-tree (page kind)" of each page in use; a page in none is on the free list.
    std::map<std::uint32_t, std::string> pageOwners() {
        std::map<std::uint32_t, std::string> owners;
        sqlite3_stmt* query = nullptr;
        sqlite3_prepare_v2(db_, "SELECT pageno, name, pagetype FROM dbstat", -1, &query, nullptr);
        while (sqlite3_step(query) == SQLITE_ROW)
            owners[static_cast<std::uint32_t>(sqlite3_column_int64(query, 0))] =
                std::string(reinterpret_cast<const char*>(sqlite3_column_text(query, 1))) + " (" +
                reinterpret_cast<const char*>(sqlite3_column_text(query, 2)) + ")";
        sqlite3_finalize(query);
        return owners;
    }

private:
    sqlite3* db_ = nullptr;
    std::string log_;
};

struct Tally {
    std::map<std::string, long> pages;
    long commits = 0;
    long frames = 0;
};

// Empties the log, runs one edit, and counts the pages its commit logged by their owner.
template <class Edit>
void measure(Looker& looker, Tally& tally, Edit&& edit) {
    looker.emptyLog();
    edit();
    const auto logged = looker.loggedPages();
    const auto owners = looker.pageOwners();
    for (const auto page : logged) {
        const auto owner = owners.find(page);
        ++tally.pages[owner == owners.end() ? "free list" : owner->second];
    }
    if (std::getenv("VAEL_PAGES_EACH")) std::fprintf(stderr, "commit %ld: %zu pages\n", tally.commits, logged.size());
    tally.frames += static_cast<long>(logged.size());
    ++tally.commits;
}

void print(const char* title, const Tally& tally) {
    std::printf("%s: %.2f pages per commit over %ld commits\n", title,
                static_cast<double>(tally.frames) / static_cast<double>(tally.commits), tally.commits);
    for (const auto& [owner, count] : tally.pages)
        std::printf("  %-45s %.2f\n", owner.c_str(), static_cast<double>(count) / static_cast<double>(tally.commits));
}

}  // namespace

int main(int argc, char** argv) {
    const int edits = argc > 1 ? std::stoi(argv[1]) : 200;
    Replica replica;
    std::fprintf(stderr, "seeding %d items with %d queued creations...\n", kLarge, kQueued);
    fillLarge(replica);
    Looker looker(replica.path());
    // The first checkpoint after the fill leaves the whole file in the log once more: not counted.
    Tally warmUp;
    measure(looker, warmUp, [&] { replica.store->upsertItem(itemOf(kLarge - 1)); });

    // An agent's edit without a server account of an item whose creation is still queued: the row
    // resealed under the same name (the same tag), the queued operation replaced by one carrying it.
    Tally replacing;
    std::map<int, Uuid> queuedOf;
    for (int serial = 0; serial < edits; ++serial) {
        const int n = (serial * 7919) % kQueued;
        auto record = itemOf(n, 2 + serial);
        record.nameBlob[0] ^= static_cast<std::uint8_t>(serial + 1);
        auto op = opOf(n, PendingOpRecord::Kind::create, 0);
        const auto queued = replica.store->pendingOps(record.id);
        std::vector<Uuid> replaced;
        for (const auto& each : queued) replaced.push_back(each.opId);
        measure(looker, replacing, [&] { replica.store->upsertItemAndEnqueue(record, tagOf(n), op, replaced); });
    }
    print("edit of an item with a queued operation, which the edit's replaces", replacing);

    // The same of an item with nothing queued (a server account, offline): one more operation queued.
    Tally queueing;
    for (int serial = 0; serial < edits; ++serial) {
        const int n = kQueued + (serial * 7919) % (kLarge - kQueued);
        auto record = itemOf(n, 2 + serial);
        record.nameBlob[0] ^= static_cast<std::uint8_t>(serial + 1);
        const auto op = opOf(n, PendingOpRecord::Kind::put, 1);
        measure(looker, queueing, [&] { replica.store->upsertItemAndEnqueue(record, tagOf(n), op); });
    }
    print("edit of an item with nothing queued, queueing its put", queueing);

    // A new item and its queued creation.
    Tally creating;
    for (int serial = 0; serial < edits; ++serial) {
        const int n = kLarge + serial;
        const auto op = opOf(n, PendingOpRecord::Kind::create, 0);
        measure(looker, creating, [&] { replica.store->upsertItemAndEnqueue(itemOf(n), tagOf(n), op); });
    }
    print("creation of an item, queueing it", creating);

    // Edits as they come, the log left to the automatic checkpoint: the commit that passes its
    // threshold copies the log into the file before it answers (about one in 150 here).
    std::vector<double> micros;
    for (int serial = 0; serial < 10 * edits; ++serial) {
        const int n = (serial * 7919) % kLarge;
        auto record = itemOf(n, 3 + serial);
        record.nameBlob[0] ^= static_cast<std::uint8_t>(serial + 1);
        const auto op = opOf(n, PendingOpRecord::Kind::put, 1);
        const auto start = std::chrono::steady_clock::now();
        replica.store->upsertItemAndEnqueue(record, tagOf(n), op);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
    std::printf("edit with the automatic checkpoint, us: p50 %.0f, p99 %.0f, p99.9 %.0f, max %.0f\n", at(0.5), at(0.99),
                at(0.999), micros.back());
    return 0;
}
