// vael-device-host: one device of a vault connected to a server, headless: the real application model
// with its replica under --home DIR and its server client on --server URL, driven one command a line
// on stdin, one JSON line answered on stdout for each. The owner says yes to every prompt, and the
// passkey is a scripted one that every device of the vault shares.
//
//   create PASSPHRASE  make the vault (a fast key derivation)
//   connect HANDLE     register a server account for it and wait for its first sync
//   unlock             open it with the passkey; synchronisation starts as in the application
//   sync               ask for a run and wait until every run asked for has ended
//   sync-start         ask for a run and answer at once
//   quit               lock and leave

#include <QCoreApplication>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include "api/VaelAPIClient.h"
#include "app/model/AppModel.h"
#include "app/model/Blocking.h"
#include "app/sync/SyncAPIAdapter.h"
#include "auth/ScriptedPasskeyCeremony.h"
#include "e2e/HostMain.h"

namespace vael::multidevice {
namespace {

using json = nlohmann::json;

class OwnerSaysYes final : public BiometricGate {
public:
    bool authenticate(const std::string&) override { return true; }
};

class Host : public QObject {
public:
    Host(AppModel& model, Argon2Cost cost) : model_(model), cost_(cost) {}

    void start() { commands_.start(); }

private:
    QCoro::Task<> handle(std::string_view line) {
        const auto space = line.find(' ');
        const auto command = line.substr(0, space);
        const auto argument = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        if (command == "create") {
            SecureBytes passphrase(argument);
            auto made =
                runBlocking([passphrase, cost = cost_] { return VaultCrypto::createVault(passphrase, false, cost); });
            auto vault = co_await made;
            co_await model_.completeOnboarding(std::move(vault), std::move(passphrase));
            answer(isOpen());
        } else if (command == "connect") {
            co_await model_.connectToServer(std::string(argument));
            answer(model_.isServerConnected() && !model_.errorMessage());
        } else if (command == "unlock") {
            co_await model_.unlockWithPasskey(false);
            answer(isOpen() && model_.isServerConnected());
        } else if (command == "sync") {
            co_await model_.runSync();
            // A run already under way took the request: it is over once the runs end.
            while (model_.syncStatus().kind == AppSyncStatus::Kind::syncing && model_.hasSession())
                co_await qCoro(&model_, &AppModel::syncRunsEnded);
            answer(model_.syncStatus().kind == AppSyncStatus::Kind::synced);
        } else if (command == "sync-start") {
            model_.runSync();
            answer(true);
        } else if (command == "quit") {
            co_await model_.lock();
            if (!commands_.endOfInput()) answer(true);
            QCoreApplication::quit();
        } else {
            answer(false);
        }
    }

    bool isOpen() const { return model_.phase() == AppModel::Phase::unlocked; }

    void answer(bool ok) {
        json line = {{"ok", ok},
                     {"unlocked", isOpen()},
                     {"syncStatus", e2e::syncText(model_.syncStatus().kind)},
                     {"syncFailureReason", model_.syncFailureReason() ? json(*model_.syncFailureReason()) : json()},
                     {"errorMessage", model_.errorMessage() ? json(*model_.errorMessage()) : json()}};
        std::cout << line.dump() << '\n' << std::flush;
    }

    AppModel& model_;
    Argon2Cost cost_;
    e2e::CommandLines commands_{[this](std::string_view line) { return handle(line); }};
};

int usage() {
    std::cerr << "usage: vael-device-host --home DIR --server URL [--call-timeout-seconds N]\n";
    return 2;
}

}  // namespace
}  // namespace vael::multidevice

namespace {

int run(int argc, char** argv) {
    using namespace vael;
    std::string home, server;
    // A device gives up on a silent server within seconds, so a held answer ends as a failed call;
    // a case may make it wait as long as the application does.
    long callTimeoutSeconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view arg = argv[i];
        if (arg == "--home") home = argv[i + 1];
        else if (arg == "--server") server = argv[i + 1];
        else if (arg == "--call-timeout-seconds") callTimeoutSeconds = std::atol(argv[i + 1]);
        else return multidevice::usage();
    }
    if (home.empty() || server.empty() || callTimeoutSeconds <= 0) return multidevice::usage();

    VaelAPIClientOptions options;
    options.connectTimeout = std::chrono::milliseconds(2'000);
    options.totalTimeout = std::chrono::seconds(callTimeoutSeconds);
    auto client = std::make_shared<VaelAPIClient>(server, options);
    auto services = e2e::hostServices(std::make_shared<multidevice::OwnerSaysYes>(), e2e::kFastKDFCost);
    services.ceremony = std::make_shared<testing::ScriptedPasskeyCeremony>();
    services.api = client;
    services.bootstrapAPI = client;
    services.syncAPI = std::make_shared<SyncAPIAdapter>(client);
    services.inviteAPI = client;
    services.serverBaseURL = server;
    return e2e::serveModel(home, std::move(services), [](AppModel& model) {
        return std::make_unique<multidevice::Host>(model, e2e::kFastKDFCost);
    });
}

}  // namespace

int main(int argc, char** argv) { return vael::e2e::hostMain(argc, argv, run); }
