// An agent's whole listing over the socket, as the first request after an unlock and again warm, over
// a replica of logins (a third with a username field beside the password, half of them gated) in one
// group, every row tagged as a session leaves them. Every thousandth login has a hidden look-alike,
// and every thousandth another a listed one spelled in another normal form, so twins are marked and
// merged as in a real vault. Prints, per figure, the median over the rounds and the range, the answer's
// entries and bytes, a digest of the answer (equal before and after a change that keeps it), the
// process's processor time for the first listing (a busy machine moves it less) and the machine's load.
//
//   agent_list_bench [rounds] [items]   (default 5 rounds of 10,000 items)

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "AgentReplica.h"
#include "SocketClient.h"
#include "core/Memory.h"

using namespace vael;
using namespace vael::bench;

namespace {

std::vector<SeededItem> listSeed(int i) {
    auto name = itemName(i);
    if (i % 1000 == 507) name += "-caf\u00E9";
    ItemPayload payload;
    payload.name = name;
    if (i % 3 == 0)
        payload.fields.push_back(ItemField{"username", ItemField::Kind::username, "user" + std::to_string(i), false});
    payload.fields.push_back(ItemField{"password", ItemField::Kind::password, "pw-" + std::to_string(i), true});
    payload.url = "https://service-" + std::to_string(i) + ".example.com/login";
    std::vector<SeededItem> rows{{payload, i % 2 == 0 ? "injectable" : "human_gated"}};
    if (i % 1000 == 7) {
        auto hidden = payload;
        hidden.name = "service\u200B-" + std::to_string(i);
        rows.push_back({hidden, "ai_hidden"});
    }
    if (i % 1000 == 507) {
        auto decomposed = payload;
        decomposed.name = itemName(i) + "-cafe\u0301";
        rows.push_back({decomposed, "human_gated"});
    }
    return rows;
}

// One listing's whole answer line.
std::string listOnce(int fd) {
    static const std::string line = "{\"op\":\"list\"}\n";
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) std::abort();
    std::string answer;
    char chunk[1 << 16];
    while (answer.empty() || answer.back() != '\n') {
        const auto n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) std::abort();
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    if (answer.rfind("[{\"ref\":", 0) != 0) {
        std::fprintf(stderr, "unexpected answer: %.200s\n", answer.c_str());
        std::abort();
    }
    return answer;
}

std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// This process's processor time (the item source, the server and this agent), user and system, in ms.
double cpuMillis() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto millis = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000 + t.tv_usec / 1000.0; };
    return millis(usage.ru_utime) + millis(usage.ru_stime);
}

std::string load() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

int run(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int items = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;
    std::fprintf(stderr, "seeding a replica of %d logins...\n", items);
    Replica replica(items, listSeed, false);
    {
        Session session(replica);
        session.waitUntilTagged();
    }
    std::printf("load before (1, 5, 15 min): %s\n", load().c_str());
    std::map<std::string, std::vector<double>> all;
    std::string first;
    for (int r = 0; r < rounds; ++r) {
        Session session(replica);
        const int fd = connectTo(session.socketPath);
        auto start = Steady::now();
        const auto cpu = cpuMillis();
        auto answer = listOnce(fd);
        all["first list after unlock, ms"].push_back(micros(Steady::now() - start) / 1000);
        all["first list after unlock, CPU ms"].push_back(cpuMillis() - cpu);
        start = Steady::now();
        const auto again = listOnce(fd);
        all["list again, ms"].push_back(micros(Steady::now() - start) / 1000);
        ::close(fd);
        if (again != answer || (!first.empty() && answer != first)) {
            std::fprintf(stderr, "the answer changed between lists\n");
            return 1;
        }
        first = std::move(answer);
    }
    std::printf("load after (1, 5, 15 min): %s\n", load().c_str());
    std::printf("answer: %zu entries (%zu marked two_items_answer), %zu bytes, digest %016zx\n",
                count(first, "{\"ref\":"), count(first, "\"two_items_answer\":true"), first.size(),
                std::hash<std::string>{}(first));
    std::printf("%-40s %12s %24s\n", ("figure (" + std::to_string(items) + " logins)").c_str(), "median",
                "range over rounds");
    for (auto& [name, values] : all) {
        std::sort(values.begin(), values.end());
        std::printf("%-40s %12.1f %11.1f .. %-11.1f\n", name.c_str(), percentile(values, 0.5), values.front(),
                    values.back());
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    vael::configureAllocator();
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "the bench stopped: %s\n", failure.what());
        return 1;
    }
}
