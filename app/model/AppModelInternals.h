// What the model's own sources share: one open vault's objects and the helpers its parts use.
#pragma once

#include <QCoreApplication>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/agent/VaultUDSServer.h"
#include "app/agent/ops/StoreVaultItemSource.h"
#include "app/model/AppModel.h"
#include "app/model/Blocking.h"
#include "app/model/ModelLog.h"
#include "app/sync/SessionCalls.h"
#include "app/sync/SyncCoordinator.h"
#include "store/ReplicaSnapshot.h"
#include "store/StorageFault.h"

namespace vael {

// Delivers store notifications on the main thread.
class ModelVault;
// Moves every live item under a deleted group into the default group (AppModelOpening.cpp). Blocking.
void moveStrandedItemsHome(const ModelVault& work);
// How the session's engine seals an item again for another group (AppModelOpening.cpp): a change whose
// group is gone on the server goes home, a move the server did not take goes back.
SyncEngine::Reseal resealer(std::shared_ptr<VaelStore> store, std::shared_ptr<VaultCrypto> vault);

inline void postToMainThread(std::function<void()> work) {
    if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

// The replica's rows read for the next unlock (ReplicaSnapshot), or none where the file gave none.
struct AppModel::ReadAhead {
    Blocking<std::optional<ReplicaSnapshot>> rows;
};

// What the agents' item source opened goes now, not when the last connection thread lets go of it.
inline void forgetOpened(const std::shared_ptr<VaultItemSource>& source) {
    if (auto store = std::dynamic_pointer_cast<StoreVaultItemSource>(source)) store->forgetOpened();
}

// The objects of one open vault.
struct AppModel::Session {
    std::uint64_t id = 0;
    std::shared_ptr<VaelStore> store;
    std::optional<CollectionKey> collectionKey;
    VaultObservationToken observer;
    // The server calls of the engine and the coordinator, given up when the session ends.
    std::shared_ptr<SessionCalls> calls;
    std::shared_ptr<SyncEngine> engine;
    std::shared_ptr<SyncCoordinator> coordinator;
    std::unique_ptr<VaultUDSServer> server;
    std::shared_ptr<VaultItemSource> itemSource;  // as built, inside the gate the resolver holds
    // Read by the resolver after every answer of the owner: a yes given once this session ended acts
    // on nothing.
    std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(true);
    std::optional<Blocking<ListingRead>> firstListing;  // started as the session opened, until taken
    std::uint64_t writesBeforeFirstListing = 0;        // the store's writes when it started

    // Reverse order of opening: the socket goes first so no agent reaches what follows.
    void tearDown() {
        open->store(false);
        // A run or an agent's write waiting on the server ends now, its change queued for the next
        // session: neither a lock nor a quit waits for a server that does not answer.
        if (calls) calls->abandon();
        if (server) server->stop();
        server.reset();
        observer.cancel();
        forgetOpened(itemSource);
        itemSource.reset();
        firstListing.reset();
        store.reset();
        collectionKey.reset();
        engine.reset();
        coordinator.reset();
    }
};

}  // namespace vael
