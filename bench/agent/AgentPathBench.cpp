// The agent path at scale: the real item source, resolver, socket server and sync engine (offline,
// so every write waits in the queue, as on a machine without a server) over a replica of 10,000
// logins with 10,000 queued creations. Every figure is taken beside a raw Unix-socket echo in the
// same round, so a busy machine moves both; each round opens fresh sessions as an unlock does.
// Prints, per figure, the median over the rounds and the range (min..max).
//
// A replica is searched through the name tags its rows carry; rows that a pull or another writer
// left untagged are opened and tagged by the first search of their group. The seeded replica starts
// untagged, so that once-only cost is measured on its own before the rounds.
//
//   agent_path_bench [rounds] [items] [steady]   (default 5 rounds of 10,000 items; "steady" runs
//   one long session instead of the rounds)

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AgentReplica.h"
#include "EchoFloor.h"
#include "SocketClient.h"
#include "WriteCosts.h"
#include "core/Memory.h"

using namespace vael;
using namespace vael::bench;

namespace {

int kItems = 10000;  // the second argument sets it

// One agent connection; every answer is checked, so a refusal or an error never passes for speed.
class Agent {
public:
    explicit Agent(const std::string& path) : fd_(bench::connectTo(path)) {}
    ~Agent() { ::close(fd_); }
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    void send(const std::string& line, std::string_view mustContain) {
        const auto have = bench::roundTrip(fd_, line, buffer_, sizeof buffer_);
        if (std::string_view(buffer_, have).find(mustContain) == std::string_view::npos) {
            std::fprintf(stderr, "unexpected answer to %s: %.*s\n", line.c_str(), static_cast<int>(have), buffer_);
            std::abort();
        }
    }
    double timed(const std::string& line, std::string_view mustContain) {
        const auto start = Steady::now();
        send(line, mustContain);
        return micros(Steady::now() - start);
    }

private:
    int fd_;
    char buffer_[8192];
};

std::string resolveLine(int i) {
    return R"({"op":"resolve","ref":"vael://local/)" + itemName(i) + R"(/password"})" "\n";
}
std::string updateLine(int i, int serial) {
    return R"({"op":"secret_update","ref":"vael://local/)" + itemName(i) + R"(/password","value":"pw-)" +
           std::to_string(i) + "-" + std::to_string(serial) + R"("})" "\n";
}
std::string createLine(const std::string& name) {
    return R"({"op":"secret_create","name":")" + name + R"(","value":"v","field_label":"password","kind":"password","ai_access":"injectable"})" "\n";
}
constexpr std::string_view kAllowed = "\"allowed\"";
constexpr std::string_view kSecret = "\"field_label\"";

// The median round trip of an agent in a process of its own (agent_path_client, beside this program)
// sending `lines` twice over a new connection to `socketPath`, timing the second pass.
double clientMedian(const std::string& socketPath, const std::string& lines, const std::string& expected) {
    const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    const std::string client = (folder / "agent_path_client").string();
    const auto input = std::filesystem::path(socketPath).parent_path() / "client-lines.txt";
    {
        std::FILE* file = std::fopen(input.c_str(), "w");
        if (!file || std::fwrite(lines.data(), 1, lines.size(), file) != lines.size()) std::abort();
        std::fclose(file);
    }
    int out[2];
    if (::pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv{const_cast<char*>(client.c_str()), const_cast<char*>(socketPath.c_str()),
                            const_cast<char*>(expected.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, client.c_str(), &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string printed;
    char chunk[256];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) printed.append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    return std::stod(printed);
}

// Requests per second over `connections` threads for about `seconds`: each thread makes its own
// connection with `connect(thread)` and asks through it until told to stop.
template <class Connect>
double throughput(int connections, double seconds, Connect connect) {
    std::atomic<bool> stop{false};
    std::atomic<long> done{0};
    std::vector<std::thread> threads;
    const auto start = Steady::now();
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            auto ask = connect(c);
            long mine = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                ask();
                ++mine;
            }
            done += mine;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    return static_cast<double>(done.load()) / std::chrono::duration<double>(Steady::now() - start).count();
}

// Each connection resolves items at random.
double resolveThroughput(const std::string& path, int connections, double seconds) {
    return throughput(connections, seconds, [&path](int c) {
        return [agent = std::make_shared<Agent>(path), random = std::mt19937(static_cast<unsigned>(c + 1)),
                pick = std::uniform_int_distribution<int>(0, kItems - 1)]() mutable {
            agent->send(resolveLine(pick(random)), kAllowed);
        };
    });
}

double echoThroughput(int connections, double seconds) {
    const auto line = resolveLine(42);
    return throughput(connections, seconds,
                      [&line](int) { return [echo = std::make_shared<Echo>(), &line] { echo->timed(line); }; });
}

using Figures = std::map<std::string, double>;

Figures round(Replica& replica, int serial) {
    Figures f;
    std::mt19937 random(static_cast<unsigned>(serial * 7919 + 1));
    std::uniform_int_distribution<int> pick(0, kItems - 1);
    Echo echo;

    {
        Session session(replica);
        Agent agent(session.socketPath);
        f["first write after unlock (create), ms"] =
            agent.timed(createLine("first-" + std::to_string(serial)), kSecret) / 1000;
    }
    {
        Session session(replica);
        Agent agent(session.socketPath);
        f["first write after unlock (update), ms"] = agent.timed(updateLine(pick(random), serial), kSecret) / 1000;
    }
    {
        Session session(replica);
        Agent agent(session.socketPath);
        f["first resolve after unlock, ms"] = agent.timed(resolveLine(pick(random)), kAllowed) / 1000;
    }

    Session session(replica);
    Agent agent(session.socketPath);

    // A name this session has not resolved yet, then the same names again (warm), and the echo,
    // interleaved in blocks so all three see the same machine.
    std::vector<int> names;
    for (int i = 0; i < 2000; ++i) names.push_back(pick(random));
    EchoServer echoServer(replica.dir);
    std::vector<double> cold, warm, floor, serverFloor;
    long coldReads = 0, warmReads = 0, coldFaults = 0;
    for (int block = 0; block < 20; ++block) {
        auto before = ioCalls("syscr:");
        const auto faultsBefore = pageFaults();
        for (int i = 0; i < 100; ++i) cold.push_back(agent.timed(resolveLine(names[block * 100 + i]), kAllowed));
        coldFaults += pageFaults() - faultsBefore;
        coldReads += ioCalls("syscr:") - before;
        before = ioCalls("syscr:");
        for (int i = 0; i < 100; ++i) warm.push_back(agent.timed(resolveLine(names[block * 100 + i]), kAllowed));
        warmReads += ioCalls("syscr:") - before;
        for (int i = 0; i < 100; ++i) serverFloor.push_back(echoServer.timed(resolveLine(42)));
        for (int i = 0; i < 100; ++i) floor.push_back(echo.timed(resolveLine(42)));
    }
    f["echo round trip p50, us"] = percentile(floor, 0.5);
    f["echo server round trip p50, us"] = percentile(serverFloor, 0.5);
    f["first resolve of a name in a warm session p50, us"] = percentile(cold, 0.5);
    f["warm resolve p50, us"] = percentile(warm, 0.5);
    // Both count the agent's reads of its socket alike; the rest are pages read from the replica's files.
    f["read calls per first resolve of a name"] = static_cast<double>(coldReads) / 2000;
    f["read calls per warm resolve"] = static_cast<double>(warmReads) / 2000;
    f["page faults per first resolve of a name"] = static_cast<double>(coldFaults) / 2000;
    f["warm resolve / echo (p50)"] = percentile(warm, 0.5) / percentile(floor, 0.5);
    f["warm resolve / echo server (p50)"] = percentile(warm, 0.5) / percentile(serverFloor, 0.5);

    // The same from an agent in a process of its own, as agents are, alternating with the echo server.
    std::string warmLines, echoLines;
    for (int name : names) warmLines += resolveLine(name);
    for (std::size_t i = 0; i < names.size(); ++i) echoLines += resolveLine(42);
    std::vector<double> processWarm, processFloor;
    for (int turn = 0; turn < 3; ++turn) {
        processWarm.push_back(clientMedian(session.socketPath, warmLines, std::string(kAllowed)));
        processFloor.push_back(clientMedian(echoServer.path(), echoLines, "resolve"));
    }
    f["agent process: echo server round trip p50, us"] = percentile(processFloor, 0.5);
    f["agent process: warm resolve p50, us"] = percentile(processWarm, 0.5);
    f["agent process: warm resolve / echo server (p50)"] =
        percentile(processWarm, 0.5) / percentile(processFloor, 0.5);

    std::vector<double> afterUpdate, afterUpdateKnown, afterCreate, creates, updates;
    const long writesBeforeUpdates = writeCalls();
    for (int i = 0; i < 100; ++i) {
        updates.push_back(agent.timed(updateLine(pick(random), serial * 1000 + i), kSecret));
        afterUpdate.push_back(agent.timed(resolveLine(pick(random)), kAllowed));
    }
    f["write calls per update (pwrite; 2 per page)"] = static_cast<double>(writeCalls() - writesBeforeUpdates) / 100;
    // The same with a name this session resolved before: what the write itself costs the next resolve.
    for (int i = 0; i < 100; ++i) {
        agent.send(updateLine(pick(random), serial * 1000 + 500 + i), kSecret);
        afterUpdateKnown.push_back(agent.timed(resolveLine(names[static_cast<std::size_t>(i) * 7]), kAllowed));
    }
    // The pages behind those calls: from an emptied log, 100 updates (fewer than the log holds before
    // it is copied into the file). Emptied by another connection, which the session cannot tell from
    // that connection's writes: it forgets every name it resolved, so this comes after the known names.
    {
        SQLite::Database other(replica.path, SQLite::OPEN_READWRITE);
        other.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    for (int i = 0; i < 100; ++i) agent.send(updateLine(pick(random), serial * 1000 + 200 + i), kSecret);
    const auto pages = logPages(replica.path + "-wal");
    if (pages.commits > 0) {
        f["pages each update writes to the log"] =
            static_cast<double>(pages.frames) / static_cast<double>(pages.commits);
        f["pages each update adds to the next copy into the file"] =
            static_cast<double>(pages.distinct) / static_cast<double>(pages.commits);
    }
    f["first resolve after update, name resolved before p50, us"] = percentile(afterUpdateKnown, 0.5);
    f["secret_update p50, ms"] = percentile(updates, 0.5) / 1000;
    f["fdatasync of one page p50 (floor of a write), ms"] = syncFloorMicros(replica.dir) / 1000;
    const long writesBeforeCreates = writeCalls();
    for (int i = 0; i < 100; ++i) {
        creates.push_back(agent.timed(createLine("new-" + std::to_string(serial) + "-" + std::to_string(i)), kSecret));
        afterCreate.push_back(agent.timed(resolveLine(pick(random)), kAllowed));
    }
    f["write calls per create (pwrite; 2 per page)"] = static_cast<double>(writeCalls() - writesBeforeCreates) / 100;
    f["first resolve after update p50, us"] = percentile(afterUpdate, 0.5);
    f["first resolve after update p99, us"] = percentile(afterUpdate, 0.99);
    f["first resolve after create p50, us"] = percentile(afterCreate, 0.5);
    f["first resolve after create p99, us"] = percentile(afterCreate, 0.99);
    f["secret_create p50 at full size, ms"] = percentile(creates, 0.5) / 1000;

    // One update per ten resolves, for about a second.
    {
        const auto start = Steady::now();
        const auto faultsBefore = pageFaults();
        const long writesBefore = deviceWrites(replica.dir);
        long ops = 0;
        while (Steady::now() - start < std::chrono::seconds(1)) {
            agent.send(updateLine(pick(random), serial * 100000 + static_cast<int>(ops)), kSecret);
            for (int i = 0; i < 10; ++i) agent.send(resolveLine(pick(random)), kAllowed);
            ops += 11;
        }
        f["mixed 1 update : 10 resolves, ops/s"] =
            static_cast<double>(ops) / std::chrono::duration<double>(Steady::now() - start).count();
        f["mixed: page faults per op"] = static_cast<double>(pageFaults() - faultsBefore) / static_cast<double>(ops);
        f["mixed: device writes per update"] =
            static_cast<double>(deviceWrites(replica.dir) - writesBefore) / static_cast<double>(ops / 11);
    }

    f["16 connections resolves/s"] = resolveThroughput(session.socketPath, 16, 1.0);
    f["16 connections echo/s"] = echoThroughput(16, 1.0);
    return f;
}

// secret_create into an empty vault, to set beside the same at 10,000 items.
double createIntoEmptyVault(int serial) {
    Replica empty(0);
    Session session(empty);
    Agent agent(session.socketPath);
    std::vector<double> creates;
    for (int i = 0; i < 100; ++i)
        creates.push_back(agent.timed(createLine("fill-" + std::to_string(serial) + "-" + std::to_string(i)), kSecret));
    return percentile(creates, 0.5) / 1000;
}

// One session for 15 s of first resolves of names, then 15 s of the 1:10 mix: long enough for the log
// to be copied into the file many times, and for a profiler to attach (each phase is announced).
void steady(Replica& replica) {
    Session session(replica);
    Agent agent(session.socketPath);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, kItems - 1);
    const auto phase = std::chrono::seconds(15);
    std::fprintf(stderr, "steady: first resolves of names\n");
    auto start = Steady::now();
    long ops = 0;
    for (; Steady::now() - start < phase; ++ops) agent.send(resolveLine(pick(random)), kAllowed);
    std::printf("steady: resolve of a random name, mean us: %.1f\n", micros(Steady::now() - start) / static_cast<double>(ops));
    std::fprintf(stderr, "steady: mix\n");
    start = Steady::now();
    const long writesBefore = deviceWrites(replica.dir);
    for (ops = 0; Steady::now() - start < phase; ops += 11) {
        agent.send(updateLine(pick(random), static_cast<int>(ops)), kSecret);
        for (int i = 0; i < 10; ++i) agent.send(resolveLine(pick(random)), kAllowed);
    }
    std::printf("steady: mixed 1 update : 10 resolves, ops/s: %.0f\n",
                static_cast<double>(ops) / std::chrono::duration<double>(Steady::now() - start).count());
    std::printf("steady: mixed: device writes per update: %.2f\n",
                static_cast<double>(deviceWrites(replica.dir) - writesBefore) / static_cast<double>(ops / 11));
}

}  // namespace

int main(int argc, char** argv) {
    // The allocator as the application sets it: its arenas decide how often a request touches fresh pages.
    vael::configureAllocator();
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (argc > 2) kItems = std::max(1, std::atoi(argv[2]));
    std::fprintf(stderr, "seeding a replica of %d items and %d queued creations...\n", kItems, kItems);
    Replica replica(kItems);
    {
        const auto start = Steady::now();
        Session session(replica);
        Agent agent(session.socketPath);
        std::printf("first search of the untagged replica while the session tags it (once), ms: %.3f\n",
                    agent.timed(resolveLine(0), kAllowed) / 1000);
        session.waitUntilTagged();
        std::printf("session start to every row tagged (once), ms: %.3f\n", micros(Steady::now() - start) / 1000);
    }
    if (argc > 3 && std::string(argv[3]) == "steady") {
        steady(replica);
        return 0;
    }
    std::map<std::string, std::vector<double>> all;
    for (int r = 0; r < rounds; ++r) {
        std::fprintf(stderr, "round %d of %d\n", r + 1, rounds);
        for (const auto& [name, value] : round(replica, r)) all[name].push_back(value);
        const double empty = createIntoEmptyVault(r);
        all["secret_create p50 in an empty vault, ms"].push_back(empty);
        all["secret_create growth: full size / empty"].push_back(all["secret_create p50 at full size, ms"].back() / empty);
    }
    std::printf("%-52s %12s %24s\n", ("figure (" + std::to_string(kItems) + " items)").c_str(), "median", "range over rounds");
    for (auto& [name, values] : all) {
        std::sort(values.begin(), values.end());
        std::printf("%-52s %12.3f %11.3f .. %-11.3f\n", name.c_str(), percentile(values, 0.5), values.front(),
                    values.back());
    }
    return 0;
}
