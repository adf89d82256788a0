// A first pull into an empty replica (a new device), the way the application does it: the engine asks
// for the changes, then fetches each item's body through the adapter and the client over loopback and
// stores it, and every pulled row ends up tagged with its name's tag for the agents' name index. The
// test server runs in a process of its own, so this process's processor time is the client's own cost
// (the loopback's share of the kernel included). The same pull with the server's answers taken from
// memory shows what the engine, the store and the tagging cost alone. The items are real sealed logins
// in one group. Prints, for the pull and for the pass over untagged rows that follows it (the
// session's tagger), the time taken and the client's processor time per item, and the peak memory
// (after both, it counts the answers held in memory).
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
#include <unordered_map>
#include <vector>

#include "FakeVaelServer.h"
#include "api/Base64URL.h"
#include "api/VaelAPIClient.h"
#include "app/sync/PulledNameTags.h"
#include "app/sync/SyncAPIAdapter.h"
#include "core/text/TextRules.h"
#include "crypto/ItemPayload.h"
#include "crypto/VaultCrypto.h"
#include "store/SyncEngine.h"
#include "tests/e2e/OfflineSyncAPI.h"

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

ItemPayload login(int i) {
    ItemPayload payload;
    payload.name = "service-" + std::to_string(i);
    payload.fields.push_back(ItemField{"username", ItemField::Kind::username, "user" + std::to_string(i), false});
    payload.fields.push_back(ItemField{"password", ItemField::Kind::password, "pw-" + std::to_string(i), true});
    payload.url = "https://service-" + std::to_string(i) + ".example.com/login";
    return payload;
}

// The server in a child process, forked while this process is small and has no thread, so that
// neither copies of its pages nor the server's work count against the client. The child seals
// `items` logins into `group` under `key` and serves them; it ends when `hold` is closed. Answers
// the server's address.
std::string serveInChild(VaultCrypto& vault, const CollectionKey& key, const Uuid& group, int items, int& hold,
                         pid_t& child) {
    int address[2], alive[2];
    if (::pipe(address) != 0 || ::pipe(alive) != 0) std::abort();
    child = ::fork();
    if (child < 0) std::abort();
    if (child == 0) {
        ::close(address[0]);
        ::close(alive[1]);
        {
            fake::FakeVaelServer server;
            const Uuid org = Uuid::random();
            server.addOrg({org, "b3Jn"});
            fake::FakeVaelServer::Collection collection;
            collection.id = group;
            collection.orgId = org;
            collection.nameBlob =
                Base64URL::encode(vault.sealBlob(SecureBytes(std::string_view("local")), group, key).blob);
            collection.wrappedKey = Base64URL::encode(vault.wrapCollectionKeyToSelf(key, group));
            server.addCollection(collection);
            for (int i = 0; i < items; ++i) {
                fake::FakeVaelServer::Item item;
                item.id = Uuid::random();
                item.collectionId = group;
                item.type = "login";
                const auto sealed = vault.sealBlob(encodeItemPayload(login(i)), item.id, key);
                item.nameBlob = Base64URL::encode(sealed.blob);
                item.contentBlob = item.nameBlob;
                item.cryptoParams = R"({"envelope_version":1})";
                item.wrappedItemKey = Base64URL::encode(sealed.wrappedKey);
                server.addItem(std::move(item));
            }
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

// The server's answers from memory, so that a pull costs only what the engine, the store and the
// tagging cost.
class MemoryAPI final : public e2e::OfflineSyncAPI {
public:
    SyncResponse answer;
    std::unordered_map<Uuid, ItemBody> bodies;

    SyncResponse sync(std::optional<TimePoint>) override { return answer; }
    ItemBody fetchItem(const Uuid& id) override { return bodies.at(id); }
};

std::shared_ptr<MemoryAPI> memoryServer(VaultCrypto& vault, const CollectionKey& key, const Uuid& group, int items) {
    auto api = std::make_shared<MemoryAPI>();
    const auto now = std::chrono::system_clock::now();
    api->answer.now = now;
    api->answer.collections.push_back(SyncCollectionDelta{group, Uuid::random(), std::nullopt,
                                                          vault.sealBlob(SecureBytes(std::string_view("local")), group, key).blob,
                                                          0, vault.wrapCollectionKeyToSelf(key, group), now, false});
    for (int i = 0; i < items; ++i) {
        const auto id = Uuid::random();
        const auto sealed = vault.sealBlob(encodeItemPayload(login(i)), id, key);
        api->bodies[id] = ItemBody{id, group, "login", sealed.blob, sealed.blob, R"({"envelope_version":1})",
                                   sealed.wrappedKey, "injectable", 1, now};
        api->answer.items.push_back(SyncItemDelta{id, group, 1, now, false});
    }
    return api;
}

// What a first pull and the tagging after it cost the client.
struct Costs {
    double pullSeconds = 0, pullCpu = 0, walkSeconds = 0, walkCpu = 0;
    std::size_t pulled = 0, walked = 0;
};

Costs firstPull(const std::shared_ptr<VaelSyncAPI>& api, const std::shared_ptr<VaultCrypto>& vault, const Uuid& group,
                const std::filesystem::path& file) {
    Costs costs;
    auto store = std::make_shared<VaelStore>(file.string());
    SyncEngine engine(store, api);
    engine.setNameTags(pulledNameTags(store, vault));  // as the application's sessions do
    auto start = Steady::now();
    auto cpu = cpuSeconds();
    try {
        engine.pull();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the pull failed: %s\n", error.what());
        std::exit(1);
    }
    costs.pullSeconds = std::chrono::duration<double>(Steady::now() - start).count();
    costs.pullCpu = cpuSeconds() - cpu;
    costs.pulled = store->items(group, VaelStore::ItemOrder::unordered).size();

    // The session's tagger after a pull: every row left untagged opened and tagged, 128 rows a write.
    start = Steady::now();
    cpu = cpuSeconds();
    const auto groupKey = vault->unwrapCollectionKey(store->collection(group)->wrappedKey);
    for (VaelStore::UntaggedFrom from;;) {
        const auto rows = store->untaggedItems(group, from, 128);
        std::vector<NameTag> tags;
        for (const auto& row : rows) {
            const auto payload = decodeItemPayload(
                vault->openBlob(VaultCrypto::kEnvelopeVersion, row.contentBlob, row.id, row.wrappedItemKey, groupKey));
            tags.push_back(NameTag{row.id, row.collectionId, row.nameBlob, row.wrappedItemKey,
                                   vault->nameTag(groupKey, nameKey(payload.name))});
        }
        store->tagNames(tags);
        costs.walked += rows.size();
        if (rows.size() < 128) break;
    }
    costs.walkSeconds = std::chrono::duration<double>(Steady::now() - start).count();
    costs.walkCpu = cpuSeconds() - cpu;
    return costs;
}

void print(const char* what, const Costs& costs, int items) {
    const auto perItem = [&](double seconds) { return seconds * 1e6 / items; };
    std::printf("%s: pull %.0f ms (%.0f items/s), client CPU %.1f us per item; pass over %zu untagged rows after "
                "it %.0f ms, CPU %.1f us per item; client CPU per pulled item, pull and tagging: %.1f us\n",
                what, costs.pullSeconds * 1000, items / costs.pullSeconds, perItem(costs.pullCpu), costs.walked,
                costs.walkSeconds * 1000, perItem(costs.walkCpu), perItem(costs.pullCpu + costs.walkCpu));
}

}  // namespace

int main(int argc, char** argv) {
    const int items = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10'000;

    auto made = VaultCrypto::createVault(SecureBytes(std::string_view(kPassphrase)), false, kCheap);
    auto vault = std::make_shared<VaultCrypto>(kCheap);
    vault->unlock(made.wrappedKeys, made.wrappedAccountPrivKeys,
                  UnlockInput::passphrase(SecureBytes(std::string_view(kPassphrase))));
    const auto key = vault->newCollectionKey();

    const Uuid group = Uuid::random();
    std::fprintf(stderr, "sealing %d logins...\n", items);
    int hold = -1;
    pid_t child = 0;
    const auto url = serveInChild(*vault, key, group, items, hold, child);

    std::string pattern = (std::filesystem::temp_directory_path() / "vael-pull-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "mkdtemp failed\n");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const auto loadBefore = load();
    const auto overHttp = firstPull(std::make_shared<SyncAPIAdapter>(std::make_shared<VaelAPIClient>(url)), vault,
                                    group, dir / "over-http.sqlite");
    const auto peakOverHttp = peakKilobytes();
    ::close(hold);
    ::waitpid(child, nullptr, 0);
    const auto fromMemory =
        firstPull(memoryServer(*vault, key, group, items), vault, group, dir / "from-memory.sqlite");
    std::filesystem::remove_all(dir);
    if (overHttp.pulled != static_cast<std::size_t>(items) || fromMemory.pulled != static_cast<std::size_t>(items)) {
        std::fprintf(stderr, "expected %d items after each pull\n", items);
        return 1;
    }
    std::printf("load (1, 5, 15 min) before: %s, after: %s\n", loadBefore.c_str(), load().c_str());
    print("through adapter and client over loopback", overHttp, items);
    print("answers from memory (engine, store, tagging)", fromMemory, items);
    std::printf("peak memory after the pull over loopback %ld KiB, after both %ld KiB\n", peakOverHttp, peakKilobytes());
    return 0;
}
