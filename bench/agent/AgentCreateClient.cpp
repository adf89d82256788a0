// An agent in a process of its own that creates secrets one after another over the vault's socket,
// as an agent filling a vault does, and prints the round trips in milliseconds:
// "count median p90 max mean". Every answer must carry the created field, so an error never passes
// for speed. With CONNECTIONS above one, that many agents send at once, each on its own connection,
// COUNT in all: a flood such as a hostile agent sends.
//
//   agent_create_client SOCKET PREFIX COUNT [CONNECTIONS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "SocketClient.h"

namespace {

// Creates `count` secrets named PREFIX<first>, PREFIX<first+1>, ... on a connection of its own;
// answers the round trips, or nothing after an unexpected answer.
std::vector<double> createOn(const char* socket, const std::string& prefix, int first, int count, bool& failed) {
    const int fd = vael::bench::connectTo(socket);
    char buffer[8192];
    std::vector<double> millis;
    for (int i = first; i < first + count; ++i) {
        const std::string line = R"({"op":"secret_create","name":")" + prefix + std::to_string(i) +
                                 R"(","value":"v","field_label":"password","kind":"password","ai_access":"injectable"})" "\n";
        const auto start = std::chrono::steady_clock::now();
        const auto have = vael::bench::roundTrip(fd, line, buffer, sizeof buffer);
        const double took =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (std::string_view(buffer, have).find("\"field_label\"") == std::string_view::npos) {
            std::fprintf(stderr, "unexpected answer: %.*s\n", static_cast<int>(have), buffer);
            failed = true;
            break;
        }
        millis.push_back(took);
    }
    ::close(fd);
    return millis;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: agent_create_client SOCKET PREFIX COUNT [CONNECTIONS]\n");
        return 2;
    }
    const std::string prefix = argv[2];
    const int count = std::stoi(argv[3]);
    const int connections = std::max(1, argc == 5 ? std::stoi(argv[4]) : 1);
    std::vector<std::vector<double>> each(static_cast<std::size_t>(connections));
    std::vector<char> failed(static_cast<std::size_t>(connections), 0);
    std::vector<std::thread> agents;
    for (int c = 0; c < connections; ++c) {
        const int first = count * c / connections;
        const int share = count * (c + 1) / connections - first;
        agents.emplace_back([&, c, first, share] {
            bool bad = false;
            each[static_cast<std::size_t>(c)] = createOn(argv[1], prefix, first, share, bad);
            failed[static_cast<std::size_t>(c)] = bad;
        });
    }
    for (auto& agent : agents) agent.join();
    if (std::ranges::find(failed, 1) != failed.end()) return 1;
    std::vector<double> millis;
    for (const auto& some : each) millis.insert(millis.end(), some.begin(), some.end());
    if (millis.empty()) return 1;
    std::sort(millis.begin(), millis.end());
    double sum = 0;
    for (const double took : millis) sum += took;
    const auto at = [&](double p) {
        return millis[std::min(millis.size() - 1, static_cast<std::size_t>(p * static_cast<double>(millis.size())))];
    };
    std::printf("%zu %.3f %.3f %.3f %.3f\n", millis.size(), at(0.5), at(0.9), millis.back(), sum / static_cast<double>(millis.size()));
    return 0;
}
