// Resolve over the real socket against the real item source: a replica of 10,000 logins in one
// group, the vault-crypto object, the resolver and the server. Reports the median and the 99th
// percentile of one request's round trip, warm and right after a write to the store.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>

#include "SocketClient.h"
#include "app/agent/VaultUDSServer.h"
#include "app/agent/ops/StoreVaultItemSource.h"

using namespace vael;

namespace {

constexpr int kItems = 10000;
const Uuid kProject = Uuid::fromText("00000000-0000-0000-0000-00000000A000");
const Uuid kGroup = Uuid::fromText("00000000-0000-0000-0000-00000000C001");

// Every authentication is refused. The benchmarks resolve only items seeded with the "injectable"
// tier, and roundTrip aborts on any answer that lacks "allowed".
class NeverGate final : public BiometricGate {
public:
    bool authenticate(const std::string&) override { return false; }
};

std::string itemName(int i) { return "service-" + std::to_string(i); }

// Built once through vault() and shared by all three benchmarks. The steps run in order: the
// store, an unlocked vault, one collection key, the group and project rows, kItems item rows, and
// then the item source and the socket server, which start only once every row is in.
struct Vault {
    std::string dir;
    std::shared_ptr<VaelStore> store;
    std::shared_ptr<VaultCrypto> crypto;
    CollectionKey key;
    std::shared_ptr<StoreVaultItemSource> source;
    std::unique_ptr<VaultUDSServer> server;
    std::string socketPath;

    Vault() {
        char pattern[] = "/tmp/vael-ops-bench-XXXXXX";
        // mkdtemp rewrites the trailing XXXXXX of this writable array in place. Each run therefore
        // gets its own folder for the replica and the socket.
        dir = ::mkdtemp(pattern);
        store = std::make_shared<VaelStore>(dir + "/replica.sqlite");
        // The same cost goes both to createVault and to the VaultCrypto that unlocks the vault, so
        // the setup unlock derives with the cost the vault was made with.
        const Argon2Cost cheap{1, 8192};
        auto made = VaultCrypto::createVault(SecureBytes(std::string_view("bench passphrase")), false, cheap);
        crypto = std::make_shared<VaultCrypto>(cheap);
        crypto->unlock(made.wrappedKeys, made.wrappedAccountPrivKeys,
                       UnlockInput::passphrase(SecureBytes(std::string_view("bench passphrase"))));
        // This one key seals the group name, the project name and every item. The item source's
        // Defaults get the same key below.
        key = crypto->newCollectionKey();
        const auto now = std::chrono::system_clock::now();
        auto groupName = crypto->sealBlob(SecureBytes(std::string_view("local")), kGroup, key);
        // The group row keeps the collection key wrapped to the vault's own keys for kGroup.
        store->upsertCollection(CollectionRecord{kGroup, kProject, std::nullopt, groupName.blob, std::nullopt, 0,
                                                 crypto->wrapCollectionKeyToSelf(key, kGroup), now, false});
        auto projectName = crypto->sealBlob(SecureBytes(std::string_view("Personal")), kProject, key);
        store->upsertProject(ProjectRecord{kProject, projectName.blob, projectName.wrappedKey, 0, now, false});
        // Item i is named service-i, the name resolveLine(i) asks for. Every i in [0, kItems) must
        // exist, or a resolve finds nothing and roundTrip aborts.
        for (int i = 0; i < kItems; ++i) {
            ItemPayload payload;
            payload.name = itemName(i);
            payload.fields.push_back(ItemField{"username", ItemField::Kind::username, "user" + std::to_string(i), false});
            payload.fields.push_back(ItemField{"password", ItemField::Kind::password, "pw-" + std::to_string(i), true});
            payload.url = "https://service-" + std::to_string(i) + ".example.com/login";
            const auto id = Uuid::random();
            // Each item is sealed under its own fresh id, the same id the row is stored under.
            auto sealed = crypto->sealBlob(encodeItemPayload(payload), id, key);
            store->upsertItem(ItemRecord{id, kGroup, "login", sealed.blob, sealed.blob, R"({"envelope_version":1})",
                                         sealed.wrappedKey, "injectable", 1, now, false});
        }
        source = std::make_shared<StoreVaultItemSource>(
            store, crypto, StoreVaultItemSource::Defaults{kProject, "Personal", kGroup, "local", key}, nullptr, nullptr);
        socketPath = dir + "/vael.sock";
        server = std::make_unique<VaultUDSServer>(
            socketPath, VaultResolver(source, std::make_shared<NeverGate>(), [] { return false; }));
        // The server is started before vault() returns, so every benchmark can connect right away.
        server->start();
    }
    // Runs at program exit, as a function-local static. The server is stopped before the folder
    // holding its socket and the replica is removed.
    ~Vault() {
        server->stop();
        std::filesystem::remove_all(dir);
    }
};

// Built on the first call, which each benchmark makes before its timed loop. The seeding of 10,000
// rows therefore runs once and is never timed.
Vault& vault() {
    static Vault instance;
    return instance;
}

// Every answer must carry the value: a refusal would measure nothing.
void roundTrip(int fd, const std::string& line, char* buffer, std::size_t size) {
    // The count of bytes received bounds the search. The substring is looked for only in what this
    // reply filled.
    const auto have = bench::roundTrip(fd, line, buffer, size);
    if (std::string_view(buffer, have).find("\"allowed\"") == std::string_view::npos) std::abort();
}

std::string resolveLine(int i) {
    return R"({"op":"resolve","ref":"vael://local/)" + itemName(i) + R"(/password"})" "\n";
}

// Sorts, then takes index size/2 for p50 and size*99/100 for p99. With 1,000 samples these are
// indices 500 and 990. With the 50 samples of BM_ResolveAfterWrite10k they are 25 and 49, the
// slowest.
void report(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// A different item every time, spread over the whole vault.
void BM_ResolveOverSocket10k(benchmark::State& state) {
    auto& v = vault();
    // One connection is reused across all iterations, so connecting is outside every sample.
    int fd = bench::connectTo(v.socketPath);
    char buffer[4096];
    // A fixed seed replays the same sequence of items on every run.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> pick(0, kItems - 1);
    std::vector<double> micros;
    for (auto _ : state) {
        const auto line = resolveLine(pick(random));
        // The clock starts after the line is built, so only the round trip is timed.
        auto start = std::chrono::steady_clock::now();
        roundTrip(fd, line, buffer, sizeof buffer);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    ::close(fd);
    report(state, micros);
}
// Real time is needed because the work happens on the server's threads, not the benchmark thread.
BENCHMARK(BM_ResolveOverSocket10k)->UseRealTime()->MinTime(2.0);

// The first resolve after someone else wrote to the store: whatever the item source remembers is
// stale and is rebuilt.
void BM_ResolveAfterWrite10k(benchmark::State& state) {
    auto& v = vault();
    int fd = bench::connectTo(v.socketPath);
    char buffer[4096];
    // A copy of the group row; rewriting it with a new updatedAt is the write each iteration
    // makes.
    auto group = *v.store->collection(kGroup);
    std::vector<double> micros;
    int i = 0;
    for (auto _ : state) {
        group.updatedAt = std::chrono::system_clock::now();
        v.store->upsertCollection(group);
        // This spreads the items over the vault: i = 0, 1, 2, 3 give items 0, 7919, 5838, 3757.
        const auto line = resolveLine((i++ * 7919) % kItems);
        auto start = std::chrono::steady_clock::now();
        roundTrip(fd, line, buffer, sizeof buffer);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    ::close(fd);
    report(state, micros);
}
// A fixed 50 iterations, each paying one upsert before its timed resolve.
BENCHMARK(BM_ResolveAfterWrite10k)->UseRealTime()->Iterations(50);

// The floor under a rebuild: reading the group's rows from the store.
void BM_ReadGroupRows10k(benchmark::State& state) {
    auto& v = vault();
    // Every row of the group is read, and DoNotOptimize keeps the result from being discarded.
    for (auto _ : state) benchmark::DoNotOptimize(v.store->items(kGroup));
}
BENCHMARK(BM_ReadGroupRows10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
