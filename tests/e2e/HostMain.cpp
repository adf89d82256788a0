#include "HostMain.h"

#include "app/auth/SessionStore.h"
#include "app/model/Blocking.h"
#include "app/model/StoreItemSourceFactory.h"
#include "core/ProcessHardening.h"

// Qt's global thread pool now and then leaves one worker's QThread bookkeeping (allocated inside
// libQt6Core) unreachable at exit on a loaded machine, and OpenSSL its per-thread state of a worker
// still parked in that pool; only allocations made inside those libraries are excused. The crypto
// library's own tests run with no excuse at all.
extern "C" const char* __lsan_default_suppressions() { return "leak:libQt6Core.so\nleak:libcrypto.so\n"; }

namespace vael::e2e {

AppModelServices hostServices(std::shared_ptr<BiometricGate> biometric, Argon2Cost cost) {
    AppModelServices services;
    services.biometric = std::move(biometric);
    services.makeItemSource = storeItemSourceFactory();
    services.sessions = std::make_shared<InMemorySessionStore>();
    services.passphraseCost = cost;
    return services;
}

const char* syncText(AppSyncStatus::Kind kind) {
    switch (kind) {
        case AppSyncStatus::Kind::synced: return "synced";
        case AppSyncStatus::Kind::idle: return "idle";
        case AppSyncStatus::Kind::syncing: return "syncing";
        case AppSyncStatus::Kind::offline: return "offline";
    }
    return "unknown";
}

int hostMain(int argc, char** argv, int (*run)(int argc, char** argv)) {
    hardenProcess();
    const int status = [&] {
        QCoreApplication app(argc, argv);
        return run(argc, argv);
    }();
    // Exit handlers must not run beside a worker thread's teardown, as in the application.
    awaitWorkerThreadsEnded();
    return status;
}

}  // namespace vael::e2e
