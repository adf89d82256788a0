// vael-fake-server-process: the fake server in a process of its own, so that the devices' faults and
// kills never touch it. It prints {"port":N} once it listens, then answers one JSON line for each
// command on stdin: "state" (every item and group it holds) or "quit". End of input ends it too.

#include <csignal>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "FakeVaelServer.h"

namespace {

using json = nlohmann::json;

json stateOf(const vael::fake::FakeVaelServer& server) {
    json items = json::array();
    for (const auto& item : server.items())
        items.push_back({{"id", item.id.text()},
                         {"collectionId", item.collectionId.text()},
                         {"revision", item.revision},
                         {"deleted", item.deleted},
                         {"contentBlob", item.contentBlob}});
    json collections = json::array();
    for (const auto& collection : server.collections())
        collections.push_back({{"id", collection.id.text()}, {"deleted", collection.deleted}});
    return {{"items", items}, {"collections", collections}};
}

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    vael::fake::FakeVaelServer server;
    std::cout << json{{"port", server.port()}}.dump() << '\n' << std::flush;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "state") {
            std::cout << stateOf(server).dump() << '\n' << std::flush;
        } else if (line == "quit") {
            break;
        } else {
            std::cout << json{{"error", "unknown command"}}.dump() << '\n' << std::flush;
        }
    }
    return 0;
}
