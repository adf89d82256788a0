// vael-e2e-host: the real application model, headless, driven one command a line on stdin and
// answering one JSON line on stdout for each. Its files live under --home DIR; the biometric gate
// and the capture presenter answer from what the commands script.

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "HostMain.h"
#include "OfflineSyncAPI.h"
#include "ScriptedCapturePresenter.h"
#include "app/agent/VaultUDSAnswers.h"
#include "app/model/AppModel.h"
#include "app/model/Blocking.h"
#include "core/ProcessHardening.h"
#include <condition_variable>
#include <mutex>
#include <vector>

namespace vael::e2e {
namespace {

using json = nlohmann::json;

// Gives the "phase" text of every answer; "unknown" is returned only for a value outside the four
// listed enumerators.
const char* phaseText(AppModel::Phase phase) {
    switch (phase) {
        case AppModel::Phase::onboarding: return "onboarding";
        case AppModel::Phase::locked: return "locked";
        case AppModel::Phase::unlocked: return "unlocked";
        case AppModel::Phase::acceptingInvite: return "acceptingInvite";
    }
    return "unknown";
}

// Gives nothing when the key is absent or JSON null; a present value that is not a string makes
// get throw, which the capture command turns into a failed answer.
std::optional<std::string> optionalText(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return found->get<std::string>();
}

// The captured credential a `capture` line scripts; throws on anything malformed.
CapturedCredential credentialFrom(std::string_view text) {
    // json::parse throws on malformed text, and at() throws when name or password is missing; the
    // `capture` branch of handle catches both.
    const auto object = json::parse(text);
    CapturedCredential credential;
    credential.name = object.at("name").get<std::string>();
    credential.password = object.at("password").get<std::string>();
    credential.username = optionalText(object, "username");
    credential.otpSecret = optionalText(object, "otpSecret");
    credential.group = optionalText(object, "group");
    // aiAccess is optional, but a tier text that aiAccessFromText does not recognise fails the
    // whole capture rather than being dropped.
    if (auto tier = optionalText(object, "aiAccess")) {
        auto parsed = aiAccessFromText(*tier);
        if (!parsed) throw std::invalid_argument("unknown aiAccess");
        credential.aiAccess = *parsed;
    }
    return credential;
}

// The owner's answers as the commands script them. While held, every prompt stays open (its
// connection thread waits) until a release answers it: what a person deciding slowly looks like.
class HostGate final : public BiometricGate {
public:
    // Only a confirmed answer counts; refused and notInstalled both give false.
    bool authenticate(const std::string& reason) override { return check(reason) == Answer::confirmed; }
    Answer check(const std::string& reason) override { return check(reason, Withdrawal::never()); }
    // A prompt whose agent went closes, as the real dialog does.
    Answer check(const std::string& reason, Withdrawal& withdrawal) override {
        // Wakes waiting prompts when the agent withdraws. Taking and dropping the mutex before
        // notifying means a waiter that has just tested its predicate is blocked before the
        // notify, so the wake-up is not lost.
        const auto listening = withdrawal.listen([this] {
            { std::lock_guard lock(mutex_); }
            released_.notify_all();
        });
        std::unique_lock lock(mutex_);
        reasons_.push_back(reason);
        // With the policy missing, the reason is still recorded but nobody waits: the answer comes
        // at once and open_ never counts it.
        if (missingPolicy_) return Answer::notInstalled;
        // A snapshot of the lock count. If the count is 3 here and a lock raises it to 4 while
        // this prompt waits, the prompt ends refused even when a later release says yes.
        const auto asked = ends_;
        ++open_;
        // When not holding, the predicate is already true, so the prompt answers from answer_
        // without blocking. open_ counts only prompts inside this wait, which the `prompts`
        // command reports.
        released_.wait(lock, [&] { return !holding_ || ends_ != asked || withdrawal.withdrawn(); });
        --open_;
        // A lock or a withdrawal outranks the scripted answer.
        if (ends_ != asked || withdrawal.withdrawn()) return Answer::refused;
        return answer_ ? Answer::confirmed : Answer::refused;
    }
    // A lock: the prompts open now answer no, whatever is released later.
    void endOpenQuestions() override {
        {
            std::lock_guard lock(mutex_);
            // A counter rather than a flag: prompts asked after this lock snapshot the new value,
            // so the lock refuses only the ones already open.
            ++ends_;
        }
        released_.notify_all();
    }
    std::optional<std::string> installCommand() const override {
        return "sudo install -D -m 644 /opt/vael/share/vael/com.dastrel.vael.policy /usr/share/polkit-1/actions/com.dastrel.vael.policy";
    }
    // As on a machine whose polkit does not know Vael's action: nobody is asked.
    void setPolicyMissing(bool missing) {
        std::lock_guard lock(mutex_);
        missingPolicy_ = missing;
    }
    void setAnswer(bool answer) {
        std::lock_guard lock(mutex_);
        answer_ = answer;
    }
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    // Also sets answer_, so prompts asked after the release, no longer held, get the same answer
    // until `approve yes` or `approve no` changes it.
    void release(bool answer) {
        {
            std::lock_guard lock(mutex_);
            answer_ = answer;
            holding_ = false;
        }
        released_.notify_all();
    }
    // Returns a copy under the lock, since connection threads append while the main thread reads.
    std::vector<std::string> reasons() const {
        std::lock_guard lock(mutex_);
        return reasons_;
    }
    int open() const {
        std::lock_guard lock(mutex_);
        return open_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool answer_ = false;
    bool holding_ = false;
    bool missingPolicy_ = false;
    // How many prompts are waiting right now.
    int open_ = 0;
    // How many times endOpenQuestions has run; compared against each prompt's snapshot.
    std::uint64_t ends_ = 0;
    std::vector<std::string> reasons_;
};

class Host : public QObject {
public:
    // Keeps references only; in run, the gate and presenter live in shared pointers for as long as
    // serveModel runs, and so does the model inside serveModel.
    Host(AppModel& model, HostGate& gate, ScriptedCapturePresenter& capture, Argon2Cost cost)
        : model_(model), gate_(gate), capture_(capture), cost_(cost) {}

    void start() { commands_.start(); }

private:
    // `line` views a SecureBytes that CommandLines::drain holds until this task finishes, so
    // `argument` stays valid across every co_await below.
    QCoro::Task<> handle(std::string_view line) {
        // Strips a trailing carriage return so that lines ending in CRLF match the command words.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto space = line.find(' ');
        const auto command = line.substr(0, space);
        // Without a space the argument is empty. For "approve release yes", command is "approve"
        // and argument is "release yes".
        const auto argument = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);

        if ((command == "create" || command == "unlock") && isOpen()) {
            // The model ignores both while a vault is open: say so rather than "ok".
            answer(false, "the vault is already unlocked");
        } else if (command == "create") {
            SecureBytes passphrase(argument);
            // The lambda captures its own copy of the passphrase. The original is moved into
            // completeOnboarding afterwards, and the vault is made at the cost chosen at start-up.
            auto made = runBlocking([passphrase, cost = cost_] { return VaultCrypto::createVault(passphrase, false, cost); });
            auto vault = co_await made;
            co_await model_.completeOnboarding(std::move(vault), std::move(passphrase));
            answerOpening();
        } else if (command == "unlock") {
            co_await model_.unlock(SecureBytes(argument));
            answerOpening();
        } else if (command == "lock") {
            // Answers ok whatever phase the model was in before.
            co_await model_.lock();
            answer(true);
        } else if (command == "kill" && (argument == "on" || argument == "off")) {
            model_.setKillSwitchEnabled(argument == "on");
            answer(true);
        } else if (command == "approve" && (argument == "yes" || argument == "no")) {
            gate_.setAnswer(argument == "yes");
            answer(true);
        } else if (command == "approve" && (argument == "missing-policy" || argument == "policy-installed")) {
            gate_.setPolicyMissing(argument == "missing-policy");
            answer(true);
        } else if (command == "approve" && argument == "hold") {
            gate_.hold();
            answer(true);
        } else if (command == "approve" && (argument == "release yes" || argument == "release no")) {
            gate_.release(argument == "release yes");
            answer(true);
        } else if (command == "websites") {
            // "websites URL ID ID ...": the window saves the website of each item, all at once.
            co_await saveWebsites(argument);
        } else if (command == "capture" && argument == "decline") {
            capture_.answerNext(std::nullopt);
            answer(true);
        } else if (command == "capture") {
            try {
                capture_.answerNext(credentialFrom(argument));
                answer(true);
            } catch (const std::exception&) {
                answer(false, "capture needs JSON with at least name and password");
            }
        } else if (command == "capture-origins") {
            // The origin of every capture request the sheet was asked about, in order.
            answer(true, std::nullopt, json{{"origins", capture_.origins()}});
        } else if (command == "status") {
            answer(true);
        } else if (command == "dumpable") {
            // Whether other processes of the user could read this one's memory.
            answer(true, std::nullopt, json{{"dumpable", processIsDumpable()}});
        } else if (command == "prompts") {
            // The reasons of every approval prompt so far, in order.
            answer(true, std::nullopt, json{{"prompts", gate_.reasons()}, {"open", gate_.open()}});
        } else if (command == "quit") {
            co_await model_.lock();
            // When stdin closed, CommandLines made this quit itself and the driver is gone, so
            // nothing is written.
            if (!commands_.endOfInput()) answer(true);
            QCoreApplication::quit();
        } else {
            answer(false, "unknown command");
        }
    }

    // Only the unlocked phase counts; acceptingInvite does not.
    bool isOpen() const { return model_.phase() == AppModel::Phase::unlocked; }

    QCoro::Task<> saveWebsites(std::string_view argument) {
        std::vector<std::string> words;
        // Splits on single spaces and drops empty words, so "u  a b" gives u, a, b. The <= bound
        // lets the last word end at argument.size(), after which `at` passes the end.
        for (std::size_t at = 0; at <= argument.size();) {
            const auto end = std::min(argument.find(' ', at), argument.size());
            if (end > at) words.emplace_back(argument.substr(at, end - at));
            at = end + 1;
        }
        std::vector<QCoro::Task<>> saves;
        // words[0] is the URL and every later word an item id. With no ids there are no saves, and
        // the answer is ok.
        for (std::size_t i = 1; i < words.size(); ++i) {
            const auto id = Uuid::parse(words[i]);
            // A bad id answers once and returns before any save is awaited.
            if (!id) {
                answer(false, "websites needs a URL and item ids");
                co_return;
            }
            saves.push_back(model_.updateItemWebsite(*id, words[0], false));
        }
        std::optional<std::string> failure;
        // Awaits every save even after one throws; only the last failure's message is kept.
        for (auto& save : saves) {
            try {
                co_await save;
            } catch (const std::exception& error) {
                failure = error.what();
            }
        }
        answer(!failure, failure);
    }

    // ok only when the command opened the vault; otherwise what the model said, or that nothing happened.
    void answerOpening() {
        // An error message wins even when the phase is unlocked, so an unlock that left an error
        // answers false with that message.
        if (isOpen() && !model_.errorMessage()) {
            answer(true);
        } else if (model_.errorMessage()) {
            answer(false, *model_.errorMessage());
        } else {
            answer(false, "nothing was opened");
        }
    }

    // Every answer carries the model's phase, error, sync status and kill switch. extra is merged
    // last with update, so its keys are added or overwrite these.
    void answer(bool ok, std::optional<std::string> error = std::nullopt, json extra = json::object()) {
        json line = {{"ok", ok},
                     {"phase", phaseText(model_.phase())},
                     {"errorMessage", model_.errorMessage() ? json(*model_.errorMessage()) : json(nullptr)},
                     {"syncStatus", syncText(model_.syncStatus().kind)},
                     {"killSwitchEnabled", model_.killSwitchEnabled()}};
        if (error) line["error"] = *error;
        line.update(extra);
        // Flushed so the driver's bounded readLine sees each answer as soon as it is written.
        std::cout << line.dump() << '\n' << std::flush;
    }

    AppModel& model_;
    HostGate& gate_;
    ScriptedCapturePresenter& capture_;
    Argon2Cost cost_;
    // Declared after the references it reaches through handle; the handler captures this, so a
    // Host must not be copied or moved.
    CommandLines commands_{[this](std::string_view line) { return handle(line); }};
};

int usage() {
    // Exit status 2 for any bad command line.
    std::cerr << "usage: vael-e2e-host --home DIR [--fast-kdf]\n";
    return 2;
}

}  // namespace
}  // namespace vael::e2e

namespace {

int run(int argc, char** argv) {
    using namespace vael;
    std::string home;
    bool fastKDF = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // --home needs a following value; without one, or with any unrecognised argument, the host
        // prints usage and exits.
        if (arg == "--home" && i + 1 < argc) {
            home = argv[++i];
        } else if (arg == "--fast-kdf") {
            fastKDF = true;
        } else {
            return e2e::usage();
        }
    }
    // A home folder is required, since serveModel puts the vault, replica and socket under it.
    if (home.empty()) return e2e::usage();

    // The default is the production cost.
    const Argon2Cost cost = fastKDF ? e2e::kFastKDFCost : Argon2Cost::standard();
    // Shared with the services the model gets, while the Host is handed plain references to the
    // same objects.
    auto gate = std::make_shared<e2e::HostGate>();
    auto capture = std::make_shared<e2e::ScriptedCapturePresenter>();
    auto services = e2e::hostServices(gate, cost);
    // Replaces whatever capture presenter and sync API the shared services had; the sync API here
    // is the offline one.
    services.capturePresenter = capture;
    services.syncAPI = std::make_shared<e2e::OfflineSyncAPI>();
    // The factory captures run's locals by reference, which is valid because serveModel returns
    // only after the event loop ends.
    return e2e::serveModel(home, std::move(services),
                           [&](AppModel& model) { return std::make_unique<e2e::Host>(model, *gate, *capture, cost); });
}

}  // namespace

// hostMain hardens the process, builds the Qt application around run, and waits for the worker
// threads before returning.
int main(int argc, char** argv) { return vael::e2e::hostMain(argc, argv, run); }
