// A first pull into an empty replica (a new device), the way the application does it: the engine asks
// for the changes, then fetches each item's body through the adapter and the client over loopback and
// stores it, and every pulled row ends up tagged with its name's tag for the agents' name index. The
// test server runs in a process of its own, so this process's processor time is the client's own cost.
// The items are real sealed logins in one group. Prints, for the pull and for the pass over untagged
// rows that follows it (the session's tagger), the time taken, the client's processor time per item,
// and the process's peak memory.
//
//   sync_pull_bench [items]   (default 10,000)

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FakeVaelServer.h"
#include "api/Base64URL.h"
#include "api/VaelAPIClient.h"
#include "app/sync/SyncAPIAdapter.h"
#include "core/text/TextRules.h"
#include "crypto/ItemPayload.h"
#include "crypto/VaultCrypto.h"
#include "store/SyncEngine.h"

namespace {

using namespace vael;
using Steady = std::chrono::steady_clock;

const Argon2Cost kCheap{1, 8192};
const std::string kPassphrase = "bench passphrase";

long peakKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// This process's processor time, user and system, in seconds.
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string load() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

struct Seeded {
    fake::FakeVaelServer::Org org;
    fake::FakeVaelServer::Collection collection;
    std::vector<fake::FakeVaelServer::Item> items;
};

// The server in a child process, started before this process has any thread; answers its address.
// The child ends when `hold` is closed.
std::string serveInChild(const Seeded& seeded, int& hold, pid_t& child) {
    int address[2], alive[2];
    if (::pipe(address) != 0 || ::pipe(alive) != 0) std::abort();
    child = ::fork();
    if (child < 0) std::abort();
    if (child == 0) {
        ::close(address[0]);
        ::close(alive[1]);
        {
            fake::FakeVaelServer server;
            server.addOrg(seeded.org);
            server.addCollection(seeded.collection);
            for (const auto& item : seeded.items) server.addItem(item);
            const auto url = server.baseURL() + "\n";
            if (::write(address[1], url.data(), url.size()) != static_cast<ssize_t>(url.size())) ::_exit(1);
            char byte;
            while (::read(alive[0], &byte, 1) > 0) {
            }
        }
        ::_exit(0);
    }
    ::close(address[1]);
    ::close(alive[0]);
    hold = alive[1];
    std::string url;
    char c;
    while (::read(address[0], &c, 1) == 1 && c != '\n') url.push_back(c);
    ::close(address[0]);
    return url;
}

}  // namespace

int main(int argc, char** argv) {
    const int items = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10'000;

    auto made = VaultCrypto::createVault(SecureBytes(std::string_view(kPassphrase)), false, kCheap);
    auto vault = std::make_shared<VaultCrypto>(kCheap);
    vault->unlock(made.wrappedKeys, made.wrappedAccountPrivKeys,
                  UnlockInput::passphrase(SecureBytes(std::string_view(kPassphrase))));
    const auto key = vault->newCollectionKey();

    Seeded seeded;
    seeded.org = {Uuid::random(), "b3Jn"};
    const Uuid group = Uuid::random();
    seeded.collection.id = group;
    seeded.collection.orgId = seeded.org.id;
    seeded.collection.nameBlob = Base64URL::encode(vault->sealBlob(SecureBytes(std::string_view("local")), group, key).blob);
    seeded.collection.wrappedKey = Base64URL::encode(vault->wrapCollectionKeyToSelf(key));
    std::fprintf(stderr, "sealing %d logins...\n", items);
    for (int i = 0; i < items; ++i) {
        ItemPayload payload;
        payload.name = "service-" + std::to_string(i);
        payload.fields.push_back(ItemField{"username", ItemField::Kind::username, "user" + std::to_string(i), false});
        payload.fields.push_back(ItemField{"password", ItemField::Kind::password, "pw-" + std::to_string(i), true});
        payload.url = "https://service-" + std::to_string(i) + ".example.com/login";
        fake::FakeVaelServer::Item item;
        item.id = Uuid::random();
        item.collectionId = group;
        item.type = "login";
        const auto sealed = vault->sealBlob(encodeItemPayload(payload), item.id, key);
        item.nameBlob = Base64URL::encode(sealed.blob);
        item.contentBlob = item.nameBlob;
        item.cryptoParams = R"({"envelope_version":1})";
        item.wrappedItemKey = Base64URL::encode(sealed.wrappedKey);
        seeded.items.push_back(std::move(item));
    }
    int hold = -1;
    pid_t child = 0;
    const auto url = serveInChild(seeded, hold, child);
    seeded = {};

    std::string pattern = (std::filesystem::temp_directory_path() / "vael-pull-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "mkdtemp failed\n");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const auto loadBefore = load();
    double pullSeconds = 0, pullCpu = 0, walkSeconds = 0, walkCpu = 0;
    std::size_t pulled = 0, walked = 0;
    {
        auto client = std::make_shared<VaelAPIClient>(url);
        auto adapter = std::make_shared<SyncAPIAdapter>(client);
        auto store = std::make_shared<VaelStore>((dir / "replica.sqlite").string());
        SyncEngine engine(store, adapter);
        auto start = Steady::now();
        auto cpu = cpuSeconds();
        engine.pull();
        pullSeconds = std::chrono::duration<double>(Steady::now() - start).count();
        pullCpu = cpuSeconds() - cpu;
        pulled = store->items(group, VaelStore::ItemOrder::unordered).size();

        // The session's tagger after a pull: every untagged row opened and tagged, 128 rows a write.
        start = Steady::now();
        cpu = cpuSeconds();
        const auto groupKey = vault->unwrapCollectionKey(store->collection(group)->wrappedKey);
        for (VaelStore::UntaggedFrom from;;) {
            const auto rows = store->untaggedItems(group, from, 128);
            std::vector<NameTag> tags;
            for (const auto& row : rows) {
                const auto payload = decodeItemPayload(vault->openBlob(VaultCrypto::kEnvelopeVersion, row.contentBlob,
                                                                       row.id, row.wrappedItemKey, groupKey));
                tags.push_back(NameTag{row.id, row.collectionId, row.nameBlob, row.wrappedItemKey,
                                       vault->nameTag(groupKey, nameKey(payload.name))});
            }
            store->tagNames(tags);
            walked += rows.size();
            if (rows.size() < 128) break;
        }
        walkSeconds = std::chrono::duration<double>(Steady::now() - start).count();
        walkCpu = cpuSeconds() - cpu;
    }
    ::close(hold);
    ::waitpid(child, nullptr, 0);
    std::filesystem::remove_all(dir);
    if (pulled != static_cast<std::size_t>(items)) {
        std::fprintf(stderr, "expected %d items after the pull, found %zu\n", items, pulled);
        return 1;
    }
    const auto perItem = [&](double seconds) { return seconds * 1e6 / items; };
    std::printf("load (1, 5, 15 min) before: %s, after: %s\n", loadBefore.c_str(), load().c_str());
    std::printf("first pull of %d items through engine, adapter and client: %.0f ms, %.0f items/s; client CPU %.0f ms "
                "(%.1f us per item)\n",
                items, pullSeconds * 1000, items / pullSeconds, pullCpu * 1000, perItem(pullCpu));
    std::printf("pass over untagged rows after the pull: %zu rows, %.0f ms; client CPU %.0f ms (%.1f us per item)\n",
                walked, walkSeconds * 1000, walkCpu * 1000, perItem(walkCpu));
    std::printf("client CPU per pulled item, pull and tagging: %.1f us; peak memory %ld KiB\n",
                perItem(pullCpu + walkCpu), peakKilobytes());
    return 0;
}
