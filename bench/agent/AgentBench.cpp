// Cost of the agent edge: decoding and encoding one request, and the resolve round trip over the
// socket against a raw Unix-socket ping-pong, alone and with concurrent connections.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "SocketClient.h"
#include "app/agent/VaultUDSServer.h"
#include "tests/agent/UnsupportedItemSource.h"

using namespace vael;

namespace {

// A read-only vault of a few hundred fields; lookups are a map search, as cheap as an item source gets.
class FixtureSource final : public vael::testing::UnsupportedItemSource {
public:
    // The fixture holds 256 password fields, item-0 to item-255 in the "local" collection. The
    // request line below asks for item-42, so every benchmarked resolve finds its item.
    FixtureSource() {
        for (int i = 0; i < 256; ++i) {
            items_[{"local", "item-" + std::to_string(i), "password"}] =
                ResolvedItem{UDSAIAccess::injectable, "s3cret-value-" + std::to_string(i), "password",
                             "item-" + std::to_string(i), "https://example.com/login",
                             std::vector<std::string>{"api.example.com"}, std::nullopt};
        }
    }
    std::optional<ResolvedItem> lookup(const VaultRef& ref) override {
        auto it = items_.find({ref.collection, ref.item, ref.field});
        // A miss gives no item; on a hit the stored ResolvedItem is returned by value.
        if (it == items_.end()) return std::nullopt;
        return it->second;
    }
    std::vector<VaultUDSListEntry> list(const std::optional<std::string>&, const std::optional<std::string>&) override {
        return {};
    }

private:
    std::map<std::tuple<std::string, std::string, std::string>, ResolvedItem> items_;
};

class NeverGate final : public BiometricGate {
public:
    // The gate refuses every prompt, whatever its text.
    bool authenticate(const std::string&) override { return false; }
};

// Requests are one JSON object per line, so the line carries its terminating newline for the
// socket benchmarks.
const std::string kResolveLine = R"({"op":"resolve","ref":"vael://local/item-42/password"})" "\n";

struct Running {
    std::string dir;
    std::string path;
    std::unique_ptr<VaultUDSServer> server;

    Running() {
        // mkdtemp overwrites the XXXXXX in place, so the pattern has to be a writable array and
        // not a string literal.
        char pattern[] = "/tmp/vael-bench-XXXXXX";
        dir = ::mkdtemp(pattern);
        path = dir + "/vael.sock";
        server = std::make_unique<VaultUDSServer>(
            path, VaultResolver(std::make_shared<FixtureSource>(), std::make_shared<NeverGate>(), [] { return false; }),
            [] {});
        server->start();
    }
    // The server stops before its directory, socket included, is removed.
    ~Running() {
        server->stop();
        std::filesystem::remove_all(dir);
    }
};

Running& running() {
    // A function-local static, so the server starts once, on the first socket benchmark, and is
    // created only once even when several benchmark threads reach this at the same time. The
    // decode and encode benchmarks never start it.
    static Running instance;
    return instance;
}

using bench::roundTrip;

// The latencies are sorted in place; p50 is the element at size/2, and p99 is at size*99/100,
// capped at the last element. For 50 samples that is index 25 and index min(49, 49) = 49; for 1000
// samples it is 500 and 990.
void reportLatencies(benchmark::State& state, std::vector<double>& micros) {
    // With no samples there is nothing to index, so no counters are set.
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_DecodeRequest(benchmark::State& state) {
    // The view leaves out the trailing newline and passes the bare JSON object.
    std::string_view line(kResolveLine.data(), kResolveLine.size() - 1);
    for (auto _ : state) benchmark::DoNotOptimize(decodeRequest(line));
}
BENCHMARK(BM_DecodeRequest);

void BM_DecodeRequestManyKeys(benchmark::State& state) {
    const std::string line =
        R"({"op":"secret_create","name":"Deploy key","value":"s3cret/value","kind":"token","group":"ops",)"
        R"("url":"https://example.com/","field_label":"token","ai_access":"injectable",)"
        R"("allowed_hosts":["api.example.com","example.com"],"allowed_commands":["curl"],"client":{"v":1}})";
    for (auto _ : state) benchmark::DoNotOptimize(decodeRequest(line));
}
BENCHMARK(BM_DecodeRequestManyKeys);

void BM_EncodeResolveAnswer(benchmark::State& state) {
    VaultUDSResponse response{UDSDecision::allowed, UDSAIAccess::injectable, "s3cret-value-42", "password",
                              std::nullopt, std::nullopt, std::nullopt,
                              std::vector<std::string>{"api.example.com"}, std::nullopt};
    std::string line;  // the connection's buffer, reused from answer to answer
    for (auto _ : state) {
        // Only the contents are cleared, so after the first pass each answer is appended into the
        // storage the buffer already has.
        line.clear();
        appendAnswer(line, response);
        benchmark::DoNotOptimize(line.data());
    }
}
BENCHMARK(BM_EncodeResolveAnswer);

void BM_ParseReference(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(VaultRef::parse("vael://local/item-42/password"));
}
BENCHMARK(BM_ParseReference);

// The floor: the same line and a same-sized answer over a Unix socket with a trivial echo peer.
void BM_RawSocketPingPong(benchmark::State& state) {
    int pair[2];
    // Without a socket pair the benchmark cannot run at all, so it aborts.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    // The echo peer sends back exactly what it read. It stops at end of stream or on an error, and
    // also on a short send; MSG_NOSIGNAL turns a closed peer into an error return instead of
    // SIGPIPE.
    std::thread echo([fd = pair[1]] {
        char buffer[4096];
        for (;;) {
            auto n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            if (::send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
        }
    });
    char buffer[4096];
    std::vector<double> micros;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        roundTrip(pair[0], kResolveLine, buffer, sizeof buffer);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    ::shutdown(pair[0], SHUT_RDWR);
    echo.join();
    ::close(pair[0]);
    ::close(pair[1]);
    reportLatencies(state, micros);
}
// Real time, because each iteration mostly waits on another thread and the socket, which the
// calling thread's CPU time would not count.
BENCHMARK(BM_RawSocketPingPong)->UseRealTime();

void BM_ResolveRoundTrip(benchmark::State& state) {
    // Calling running() here starts the server on first use, before the connection is made.
    int fd = bench::connectTo(running().path);
    char buffer[4096];
    std::vector<double> micros;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        roundTrip(fd, kResolveLine, buffer, sizeof buffer);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    ::close(fd);
    reportLatencies(state, micros);
}
BENCHMARK(BM_ResolveRoundTrip)->UseRealTime();

// Each benchmark thread is one agent connection; items_per_second is the server's throughput.
void BM_ResolveThroughput(benchmark::State& state) {
    // Each benchmark thread opens its own connection, so with 16 threads the server handles 16
    // concurrent connections.
    int fd = bench::connectTo(running().path);
    char buffer[4096];
    for (auto _ : state) roundTrip(fd, kResolveLine, buffer, sizeof buffer);
    ::close(fd);
    // One request per iteration, so the items count equals the number of iterations and gives the
    // request rate.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResolveThroughput)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
