// An agent that hangs up while the owner is asked on its behalf: through the real socket server and
// resolver, the application's own presence gate withdraws its question, shown or still waiting.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/agent/PromptText.h"
#include "app/agent/VaultUDSServer.h"
#include "app/platform/PolkitBiometricGate.h"
#include "app/platform/PresenceDialog.h"
#include "tests/agent/Fixtures.h"

// fontconfig keeps a cache for the life of the process; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace vael {
namespace {

using testing::FixtureItemSource;

QApplication& application() {
    qputenv("QT_QPA_PLATFORM", "offscreen");  // never a window on a real desktop
    static int argc = 1;
    static char name[] = "platform_withdrawal_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Runs the event loop until `done` holds; the bound only stops a broken test from hanging.
template <class Predicate>
bool spinUntil(Predicate done, int limitMs = 10'000) {
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::yieldCurrentThread();
    }
    return true;
}

// The owner proves it whenever asked: only our own prompt stands between the agent and the write.
class YesAuthority final : public PresenceAuthority {
public:
    bool canAsk() override { return true; }
    bool authorize() override { return true; }
};

// Our prompt as a person slow to answer: every question shown is recorded and held until released.
class HeldPrompt final : public PresencePrompt {
public:
    bool ask(const std::string& reason) override { return ask(reason, Withdrawal::never()); }
    bool ask(const std::string& reason, Withdrawal& withdrawal) override {
        const auto listening = withdrawal.listen([this] {
            { std::lock_guard lock(mutex_); }
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        shown_.push_back(reason);
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_ || withdrawal.withdrawn(); });
        return !withdrawal.withdrawn();
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    void waitUntilShown(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return shown_.size() >= count; });
    }
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    std::vector<std::string> shown_;
};

// An agent on the socket that sends one request and may hang up before its answer.
class Agent {
public:
    explicit Agent(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect");
    }
    ~Agent() { hangUp(); }
    void send(const std::string& line) {
        const auto bytes = line + "\n";
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void hangUp() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class PresenceWithdrawal : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        char pattern[] = "/tmp/vael-withdraw-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        if (gate) gate->endOpenQuestions();
        if (server) server->stop();
        // Connection threads waiting on the gate end before the gate and source go.
        spinUntil([&] { return !gate || gate->pendingRequests() == 0; });
        server.reset();
        std::filesystem::remove_all(folder_);
    }
    void serve(std::shared_ptr<PresencePrompt> prompt) {
        gate = std::make_shared<PolkitBiometricGate>(std::move(prompt), std::make_shared<YesAuthority>());
        server = std::make_unique<VaultUDSServer>(socket(), VaultResolver(source, gate, [] { return false; }));
        server->start();
    }
    std::string socket() const { return folder_ + "/vael.sock"; }
    std::size_t writes() const {
        const auto calls = source->calls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "updated") +
                                        std::count(calls.begin(), calls.end(), "deleted"));
    }

    std::shared_ptr<FixtureItemSource> source = std::make_shared<FixtureItemSource>();
    std::shared_ptr<PolkitBiometricGate> gate;
    std::unique_ptr<VaultUDSServer> server;

private:
    std::string folder_;
};

std::vector<PresenceDialog*> showingDialogs() {
    std::vector<PresenceDialog*> showing;
    for (auto* widget : QApplication::topLevelWidgets())
        if (auto* dialog = dynamic_cast<PresenceDialog*>(widget); dialog && dialog->isVisible()) showing.push_back(dialog);
    return showing;
}

// The real dialog is up for an agent's update; the agent hangs up: the dialog closes by itself and
// nothing is written, though the system check behind it would have said yes. The dialog runs its
// own event loop, so the test acts from a timer inside it.
TEST_F(PresenceWithdrawal, TheDialogOfAnAgentThatHangsUpClosesAndNothingIsWritten) {
    serve(std::make_shared<DialogPresencePrompt>());
    for (const std::string request : {R"({"op":"secret_update","ref":"vael://local/Bank/password","value":"x"})",
                                      R"({"op":"group_delete","group":"team"})"}) {
        SCOPED_TRACE(request);
        Agent agent(socket());
        QElapsedTimer sinceHangUp;
        bool leftUp = false;
        QTimer owner;
        QObject::connect(&owner, &QTimer::timeout, [&] {
            const auto showing = showingDialogs();
            if (!sinceHangUp.isValid() && showing.size() == 1) {
                agent.hangUp();
                sinceHangUp.start();
            } else if (sinceHangUp.isValid() && !showing.empty() && sinceHangUp.elapsed() > 5'000) {
                // Still up long after: the owner says yes to it.
                leftUp = true;
                for (auto* dialog : showing) dialog->accept();
            }
        });
        owner.start(5);
        agent.send(request);
        ASSERT_TRUE(spinUntil([&] { return sinceHangUp.isValid() && gate->pendingRequests() == 0; }, 20'000));
        EXPECT_FALSE(leftUp) << "the prompt stayed up after its agent hung up";
        EXPECT_EQ(writes(), 0u);
    }
}

// A second agent's update waits behind the first's prompt and hangs up: it leaves the queue at
// once, is never shown, and the yes the owner then gives the first applies to the first alone.
TEST_F(PresenceWithdrawal, AQueuedQuestionWhoseAgentHangsUpNeverShows) {
    auto prompt = std::make_shared<HeldPrompt>();
    serve(prompt);
    Agent first(socket()), second(socket());
    first.send(R"({"op":"secret_update","ref":"vael://local/First/password","name":"first"})");
    prompt->waitUntilShown(1);
    second.send(R"({"op":"secret_delete","ref":"vael://local/Second/password","name":"second"})");
    ASSERT_TRUE(spinUntil([&] { return gate->pendingRequests() == 2; }));
    second.hangUp();
    EXPECT_TRUE(spinUntil([&] { return gate->pendingRequests() == 1; })) << "the hung-up request still waits";
    prompt->release();
    ASSERT_TRUE(spinUntil([&] { return gate->pendingRequests() == 0; }));
    EXPECT_EQ(prompt->shown(), std::vector<std::string>{agentAsks("first")});
    EXPECT_EQ(writes(), 1u);
    const auto calls = source->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "deleted"), 0);
}

}  // namespace
}  // namespace vael
