#pragma once

// The vault the agent benchmarks open: a replica of seeded logins in the default group, and what an
// unlock opens over it (the store, the keys, an offline engine, the item source and the socket).

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/agent/VaultUDSServer.h"
#include "app/agent/ops/ItemLayout.h"
#include "app/agent/ops/StoreVaultItemSource.h"
#include "store/RecordJson.h"
#include "store/RowCodec.h"
#include "store/SyncEngine.h"
#include "tests/e2e/OfflineSyncAPI.h"

namespace vael::bench {

using Steady = std::chrono::steady_clock;

inline const Uuid kProject = Uuid::fromText("00000000-0000-0000-0000-00000000A000");
inline const Uuid kGroup = Uuid::fromText("00000000-0000-0000-0000-00000000C001");
inline const Argon2Cost kCheap{1, 8192};
inline const std::string kPassphrase = "bench passphrase";

class NeverGate final : public BiometricGate {
public:
    bool authenticate(const std::string&) override { return false; }
};

using OfflineAPI = e2e::OfflineSyncAPI;

// No pause: a replay is never run here, and a write must not wait for one.
class NoPause final : public SyncPause {
public:
    void pause(std::chrono::nanoseconds) override {}
};

inline double micros(Steady::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

inline std::string itemName(int i) { return "service-" + std::to_string(i); }

inline ItemPayload payloadFor(const std::string& name, int i) {
    ItemPayload payload;
    payload.name = name;
    payload.fields.push_back(ItemField{"username", ItemField::Kind::username, "user" + std::to_string(i), false});
    payload.fields.push_back(ItemField{"password", ItemField::Kind::password, "pw-" + std::to_string(i), true});
    payload.url = "https://" + name + ".example.com/login";
    return payload;
}

// One row a seeded item makes.
struct SeededItem {
    ItemPayload payload;
    std::string tier;
};
// The rows item i makes; by default one injectable login named itemName(i).
using Seed = std::function<std::vector<SeededItem>(int i)>;
inline std::vector<SeededItem> loginSeed(int i) { return {{payloadFor(itemName(i), i), "injectable"}}; }

// The files of one vault: its keys as the configuration would hold them and its replica, every row
// untagged; with `queued`, each row's creation waits in the queue, as on a machine without a server.
struct Replica {
    std::string dir;
    std::string path;
    NewVault made;
    Bytes wrappedGroupKey;

    explicit Replica(int items, const Seed& seed = loginSeed, bool queued = true) {
        char pattern[] = "/tmp/vael-agent-path-XXXXXX";
        dir = ::mkdtemp(pattern);
        path = dir + "/replica.sqlite";
        made = VaultCrypto::createVault(SecureBytes(std::string_view(kPassphrase)), false, kCheap);
        VaultCrypto crypto(kCheap);
        crypto.unlock(made.wrappedKeys, made.wrappedAccountPrivKeys,
                      UnlockInput::passphrase(SecureBytes(std::string_view(kPassphrase))));
        const auto key = crypto.newCollectionKey();
        wrappedGroupKey = crypto.wrapCollectionKeyToSelf(key, kGroup);
        { VaelStore schema(path); }
        SQLite::Database db(path, SQLite::OPEN_READWRITE);
        SQLite::Transaction transaction(db);
        const auto now = std::chrono::system_clock::now();
        auto groupName = itemlayout::sealName(crypto, "local", kGroup, key);
        SQLite::Statement group(db, rows::insertSql(rows::kCollectionColumns));
        rows::bind(group, CollectionRecord{kGroup, kProject, std::nullopt, groupName.blob, groupName.wrappedKey, 0,
                                           wrappedGroupKey, now, false});
        group.exec();
        auto projectName = itemlayout::sealName(crypto, "Personal", kProject, key);
        SQLite::Statement project(db, rows::insertSql(rows::kProjectColumns));
        rows::bind(project, ProjectRecord{kProject, projectName.blob, projectName.wrappedKey, 0, now, false});
        project.exec();
        SQLite::Statement item(db, rows::insertSql(rows::kItemColumns));
        SQLite::Statement op(db, rows::insertSql(rows::kPendingOpColumns));
        for (int i = 0; i < items; ++i) {
            for (const auto& seeded : seed(i)) {
                const auto id = Uuid::random();
                const auto body = itemlayout::itemBody(
                    id, kGroup, "login", itemlayout::sealPayload(crypto, seeded.payload, id, key), seeded.tier, 1, now);
                item.reset();
                rows::bind(item, body.toRecord(false));
                item.exec();
                if (!queued) continue;
                op.reset();
                rows::bind(op, PendingOpRecord{Uuid::timeOrdered(), PendingOpRecord::Kind::create, id,
                                               bytesOf(toJsonText(body)), 1, now + std::chrono::milliseconds(i)});
                op.exec();
            }
        }
        transaction.commit();
    }
    // Never throws: it may run while an exception unwinds, as the store's last connection removes its
    // own files.
    ~Replica() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

// What an unlock opens: the store, the unlocked keys, the engine, the item source and the socket.
struct Session {
    std::shared_ptr<VaelStore> store;
    std::shared_ptr<VaultCrypto> crypto;
    std::shared_ptr<StoreVaultItemSource> source;
    std::unique_ptr<VaultUDSServer> server;
    std::string socketPath;

    explicit Session(const Replica& replica) : socketPath(replica.dir + "/vael.sock") {
        store = std::make_shared<VaelStore>(replica.path);
        crypto = std::make_shared<VaultCrypto>(kCheap);
        crypto->unlock(replica.made.wrappedKeys, replica.made.wrappedAccountPrivKeys,
                       UnlockInput::passphrase(SecureBytes(std::string_view(kPassphrase))));
        auto key = crypto->unwrapCollectionKey(replica.wrappedGroupKey);
        auto engine = std::make_shared<SyncEngine>(store, std::make_shared<OfflineAPI>(),
                                                   std::make_shared<SystemClock>(), std::make_shared<NoPause>());
        source = std::make_shared<StoreVaultItemSource>(
            store, crypto, StoreVaultItemSource::Defaults{kProject, "Personal", kGroup, "local", key}, engine,
            nullptr);
        server = std::make_unique<VaultUDSServer>(
            socketPath, VaultResolver(source, std::make_shared<NeverGate>(), [] { return false; }));
        source->tagNamesInBackground();  // as the application's sessions do
        server->start();
    }
    // Until the session's tagger has tagged every row.
    void waitUntilTagged() const {
        for (VaelStore::UntaggedFrom from; !store->untaggedItems(kGroup, from, 1).empty(); from = {})
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~Session() {
        server->stop();
        server.reset();
        crypto->lock();
    }
};

}  // namespace vael::bench
