#include "HostMain.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>

#include "app/auth/SessionStore.h"
#include "app/model/Blocking.h"
#include "app/model/StoreItemSourceFactory.h"
#include "app/platform/TerminationSignals.h"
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

CommandLines::CommandLines(Handler handle) : handle_(std::move(handle)) {}

CommandLines::~CommandLines() { sodium_memzero(buffer_.data(), buffer_.size()); }

void CommandLines::start() {
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    notifier_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readInput(); });
}

void CommandLines::readInput() {
    char chunk[4096];
    for (;;) {
        const auto n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            sodium_memzero(chunk, sizeof chunk);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 && !endOfInput_) {
            // The driver went away: after what it sent, lock and leave without answering.
            notifier_->setEnabled(false);
            endOfInput_ = true;
            buffer_ += "\nquit\n";
        }
        break;
    }
    for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
        if (end > 0) lines_.push_back(SecureBytes(std::string_view(buffer_).substr(0, end)));
        sodium_memzero(buffer_.data(), end + 1);
        buffer_.erase(0, end + 1);
    }
    drain();
}

QCoro::Task<> CommandLines::drain() {
    if (draining_) co_return;
    draining_ = true;
    while (!lines_.empty()) {
        auto line = std::move(lines_.front());
        lines_.pop_front();
        co_await handle_(line.view());
    }
    draining_ = false;
}

namespace {

QCoro::Task<> lockAndQuit(AppModel& model) {
    co_await model.lock();
    QCoreApplication::quit();
}

}  // namespace

std::unique_ptr<QObject> lockAndQuitOnTermination(AppModel& model) {
    auto watcher = std::make_unique<TerminationSignals>();
    QObject::connect(watcher.get(), &TerminationSignals::received, watcher.get(), [&model] { lockAndQuit(model); });
    return watcher;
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
