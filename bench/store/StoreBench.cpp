// Cost per store operation on a 10,000-item replica in a temporary file, and an agent's edit and
// look-up of one name on a 100,000-item replica with 10,000 queued creations.
//   store_bench            (Google Benchmark flags apply)

#include <benchmark/benchmark.h>

#include <deque>
#include <functional>
#include <map>

#include "StoreBenchReplica.h"

using namespace vael;
using namespace vael::bench;

namespace {

// Each iteration is one upsert: the first 10,000 insert, later ones rewrite.
void BM_UpsertItem(benchmark::State& state) {
    Replica replica;
    int n = 0;
    for (auto _ : state) {
        replica.store->upsertItem(itemOf(n % kItems, n / kItems + 1));
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpsertItem)->Iterations(kItems)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same with a change observation whose posted work runs after every write, as a busy event loop
// would: the price of the fingerprint on a 10,000-item table.
void BM_UpsertItemObserved(benchmark::State& state) {
    Replica replica;
    replica.fill();
    std::deque<std::function<void()>> posted;
    int notifications = 0;
    auto token = replica.store->observeVaultChanges([&] { ++notifications; },
                                                    [&](std::function<void()> f) { posted.push_back(std::move(f)); });
    int n = 0;
    for (auto _ : state) {
        replica.store->upsertItem(itemOf(n % kItems, 2));
        ++n;
        while (!posted.empty()) {
            auto f = std::move(posted.front());
            posted.pop_front();
            f();
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["notifications"] = notifications;
}
BENCHMARK(BM_UpsertItemObserved)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReadItem(benchmark::State& state) {
    Replica replica;
    replica.fill();
    int n = 0;
    for (auto _ : state) {
        auto record = replica.store->item(idOf(n++ % kItems));
        benchmark::DoNotOptimize(record);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadItem)->Iterations(kItems)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One call reads the whole 10,000-item group.
void BM_ItemsOfGroup(benchmark::State& state) {
    Replica replica;
    replica.fill();
    for (auto _ : state) {
        auto records = replica.store->items(kGroup);
        if (records.size() != kItems) state.SkipWithError("wrong item count");
        benchmark::DoNotOptimize(records);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ItemsOfGroup)->Unit(benchmark::kMillisecond)->UseRealTime();

// An agent's edit of an item without a server account: the row resealed under the same name (so the
// same tag), its queued operation replaced, in one commit. Counts the write calls each commit makes.
void BM_QueuedEditAt100k(benchmark::State& state) {
    Replica replica;
    fillLarge(replica);
    std::map<int, Uuid> queuedOf;
    int serial = 0;
    const long writesBefore = writeCalls();
    for (auto _ : state) {
        const int n = (serial * 7919) % kLarge;
        auto record = itemOf(n, 2 + serial);
        record.nameBlob[0] ^= static_cast<std::uint8_t>(serial + 1);  // sealed anew: other bytes, same name
        const auto op = opOf(n, PendingOpRecord::Kind::put, 1);
        std::vector<Uuid> replaced;
        if (auto found = queuedOf.find(n); found != queuedOf.end()) replaced.push_back(found->second);
        replica.store->upsertItemAndEnqueue(record, tagOf(n), op, replaced);
        queuedOf[n] = op.opId;
        ++serial;
    }
    state.counters["write calls per commit"] = static_cast<double>(writeCalls() - writesBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_QueuedEditAt100k)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// An agent's look-up of a name no row carries, then of one a row carries, in a 100,000-item group.
void BM_OneNameAt100k(benchmark::State& state) {
    Replica replica;
    fillLarge(replica);
    int serial = 0;
    for (auto _ : state) {
        const bool missing = serial % 2 == 0;
        const auto found = replica.store->itemsTaggedOrUntagged(kGroup, missing ? tagOf(kLarge + serial) : tagOf(serial % kLarge));
        if (found.size() != (missing ? 0u : 1u)) state.SkipWithError("wrong rows for the name");
        ++serial;
    }
}
BENCHMARK(BM_OneNameAt100k)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same from a session opened after the fill, as an agent meets it: one row by name, then by id,
// for names the session has not asked for yet.
void BM_OneNameAndItsRowAt100kFreshSession(benchmark::State& state) {
    Replica replica;
    fillLarge(replica);
    const auto session = replica.reopened();
    int serial = 0;
    for (auto _ : state) {
        const int n = (serial++ * 7919) % kLarge;
        const auto found = session->itemsTaggedOrUntagged(kGroup, tagOf(n));
        if (found.size() != 1u || !session->item(found.front().record.id)) state.SkipWithError("wrong rows for the name");
    }
}
BENCHMARK(BM_OneNameAndItsRowAt100kFreshSession)->Iterations(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same after a pull rewrote 10,000 of the names, which leaves those rows untagged: every look-up
// reads them all (in name order) until one of them tags them.
void BM_OneNameAt100kWith10kUntagged(benchmark::State& state) {
    Replica replica;
    fillLarge(replica);
    std::vector<ItemRecord> pulled;
    for (int n = 0; n < kQueued; ++n) {
        auto record = itemOf(n * 10, 2);
        record.nameBlob[0] ^= 0x55;
        pulled.push_back(std::move(record));
    }
    replica.store->upsertGroupWithContents(std::nullopt, pulled, {});
    int serial = 0;
    for (auto _ : state) {
        const auto found = replica.store->itemsTaggedOrUntagged(kGroup, tagOf(kLarge + serial++));
        if (found.size() != static_cast<std::size_t>(kQueued)) state.SkipWithError("wrong rows for the name");
    }
}
BENCHMARK(BM_OneNameAt100kWith10kUntagged)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
