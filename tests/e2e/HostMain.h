#pragma once

// What every headless host of the application model shares: a hardened process around a Qt
// application, the services it always hands the model, and the words its answers use.

#include <QCoreApplication>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <qcoro/qcorotask.h>

#include "app/model/AppModel.h"

class QSocketNotifier;

namespace vael::e2e {

// Argon2id at libsodium's minimum, for tests only.
inline constexpr Argon2Cost kFastKDFCost{1, 8192};

// The services every host gives the model: the owner's gate, the store's items, sessions held in
// memory and the passphrase cost; each host adds its own server ends.
AppModelServices hostServices(std::shared_ptr<BiometricGate> biometric, Argon2Cost cost);

const char* syncText(AppSyncStatus::Kind kind);

// The commands a host is driven by, one a line on stdin, each handed to `handle` on the main thread
// once the one before has finished. The end of input hands "quit" after what came before it. Lines
// may hold a passphrase: what is read is wiped once handled.
class CommandLines {
public:
    using Handler = std::function<QCoro::Task<>(std::string_view line)>;
    explicit CommandLines(Handler handle);
    ~CommandLines();
    CommandLines(const CommandLines&) = delete;
    CommandLines& operator=(const CommandLines&) = delete;

    void start();
    // Whether the "quit" being handled came from the end of input rather than the driver.
    bool endOfInput() const { return endOfInput_; }

private:
    void readInput();
    QCoro::Task<> drain();

    Handler handle_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::string buffer_;
    std::deque<SecureBytes> lines_;
    bool draining_ = false;
    bool endOfInput_ = false;
};

// SIGTERM and SIGINT lock the model and quit the application, as the application's Quit does. Held for
// as long as the answer lives.
std::unique_ptr<QObject> lockAndQuitOnTermination(AppModel& model);

// Runs the model over the vault, replica and agent socket under `home`, bootstrapped, until the host
// that makeHost(model) starts quits the application, or a termination signal does.
template <class MakeHost>
int serveModel(const std::string& home, AppModelServices services, MakeHost makeHost) {
    AppModel model(VaelPaths(home + "/vault.json", home + "/replica.sqlite", home + "/vael.sock"), std::move(services));
    model.bootstrap();
    const auto host = makeHost(model);
    const auto termination = lockAndQuitOnTermination(model);
    host->start();
    return QCoreApplication::exec();
}

// A host's main(): run(argc, argv) inside a Qt application in a hardened process, which ends only once
// the model's worker threads have.
int hostMain(int argc, char** argv, int (*run)(int argc, char** argv));

}  // namespace vael::e2e
