/*
 * Checks the gate that asks our own PresencePrompt first and asks the PresenceAuthority only after
 * a yes there. ScriptedPrompt and ScriptedAuthority are scripted fakes that record what they were
 * asked. Requests run on std::async threads and are stepped along by holding and releasing the
 * prompt's answers and by polling gate.pendingRequests(). The tests cover the table of answers,
 * one prompt at a time in arrival order, a pause before the next prompt, endOpenQuestions
 * answering no to the showing, the waiting and the system's check, and a request made on the
 * interface thread while a worker's prompt needs that thread.
 */
#include "app/platform/PolkitBiometricGate.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vael {
namespace {

// A prompt that answers from a script and can hold its answer until released.
class ScriptedPrompt final : public PresencePrompt {
public:
    explicit ScriptedPrompt(bool answer) : answer_(answer) {}

    // Records the reason and the time, then blocks while answers are held until one is released or
    // a dismissal arrives; inside_ and maxInside_ count how many asks run at once.
    bool ask(const std::string& reason) override {
        std::unique_lock lock(mutex_);
        reasons_.push_back(reason);
        askedAt_.push_back(std::chrono::steady_clock::now());
        // Only a dismissAll made after this ask began ends it, so a request made after
        // endOpenQuestions is asked as usual.
        const int dismissals = dismissals_;
        ++inside_;
        maxInside_ = std::max(maxInside_, inside_);
        // Wakes waitUntilAsked, which waits on the same condition variable for the count of
        // reasons.
        changed_.notify_all();
        changed_.wait(lock, [&] { return !holding_ || released_ > 0 || dismissals_ != dismissals; });
        --inside_;
        // A dismissed ask answers no without using up a release.
        if (dismissals_ != dismissals) return false;
        // Each releaseOne lets exactly one held ask through. With two asks waiting, one release
        // answers only one of them.
        if (holding_) --released_;
        // The throw comes after the reason was recorded, so a failing prompt still shows up as
        // asked.
        if (throws_) throw std::runtime_error("prompt failed");
        return answer_;
    }

    // holding_ and throws_ are set before any request starts and are read under the mutex in ask.
    void holdAnswers() { holding_ = true; }
    void dismissAll() override {
        std::lock_guard lock(mutex_);
        ++dismissals_;
        changed_.notify_all();
    }
    void releaseOne() {
        std::lock_guard lock(mutex_);
        ++released_;
        changed_.notify_all();
    }
    void waitUntilAsked(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return reasons_.size() >= count; });
    }
    std::vector<std::string> reasons() {
        std::lock_guard lock(mutex_);
        return reasons_;
    }
    std::vector<std::chrono::steady_clock::time_point> askedAt() {
        std::lock_guard lock(mutex_);
        return askedAt_;
    }
    int maxInside() {
        std::lock_guard lock(mutex_);
        return maxInside_;
    }
    void setThrows() { throws_ = true; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool answer_;
    bool holding_ = false;
    bool throws_ = false;
    int released_ = 0;
    int dismissals_ = 0;
    int inside_ = 0;
    int maxInside_ = 0;
    std::vector<std::string> reasons_;
    std::vector<std::chrono::steady_clock::time_point> askedAt_;
};

// Scripted reply: Absent makes canAsk false, UnknownAction makes knowsAction false, NoAgent makes
// check report unavailable, Throws makes authorize throw, and only Authorized makes authorize
// true.
class ScriptedAuthority final : public PresenceAuthority {
public:
    enum class Reply { Authorized, Refused, Throws, Absent, NoAgent, UnknownAction };
    explicit ScriptedAuthority(Reply reply) : reply_(reply) {}
    bool canAsk() override { return reply_ != Reply::Absent; }
    bool knowsAction() override { return reply_ != Reply::UnknownAction; }
    bool authorize() override {
        ++calls;
        if (reply_ == Reply::Throws) throw std::runtime_error("no authority");
        return reply_ == Reply::Authorized;
    }
    // Every reply other than NoAgent goes to the base class's check; NoAgent counts as one call,
    // so its row in the table expects 1.
    BiometricGate::Answer check() override {
        if (reply_ != Reply::NoAgent) return PresenceAuthority::check();
        ++calls;
        return BiometricGate::Answer::unavailable;
    }
    // Atomic because authorize can run on the async threads while the test reads the count.
    std::atomic<int> calls{0};

private:
    Reply reply_;
};

TEST(PolkitBiometricGate, AnswersYesOnlyWhenTheUserGoesOnAndTheSystemConfirms) {
    using Reply = ScriptedAuthority::Reply;
    struct Case {
        const char* name;
        bool promptAnswer;
        Reply authority;
        BiometricGate::Answer expected;
        int authorityCalls;
        bool prompted;
    };
    using Answer = BiometricGate::Answer;
    // The calls column shows the order of the gate. A no in our prompt leaves the system unasked
    // (0 calls). A missing authority or an unknown action is answered before our prompt appears,
    // so no reason is recorded for them.
    const Case cases[] = {
        {"confirmed", true, Reply::Authorized, Answer::confirmed, 1, true},
        {"cancelled in our prompt: the system is not asked", false, Reply::Authorized, Answer::refused, 0, true},
        {"refused by the system (wrong password, dismissed)", true, Reply::Refused, Answer::refused, 1, true},
        {"the system cannot be reached", true, Reply::Throws, Answer::refused, 1, true},
        {"no agent to show the system's prompt", true, Reply::NoAgent, Answer::unavailable, 1, true},
        {"no authority at all: no at once, without our prompt", true, Reply::Absent, Answer::unavailable, 0, false},
        {"our action's policy not installed: no at once, without our prompt", true, Reply::UnknownAction,
         Answer::notInstalled, 0, false},
    };
    for (const auto& c : cases) {
        auto prompt = std::make_shared<ScriptedPrompt>(c.promptAnswer);
        auto authority = std::make_shared<ScriptedAuthority>(c.authority);
        PolkitBiometricGate gate(prompt, authority);
        EXPECT_EQ(gate.check("Reveal the password of \"Mail\""), c.expected) << c.name;
        EXPECT_EQ(authority->calls, c.authorityCalls) << c.name;
        const std::vector<std::string> asked =
            c.prompted ? std::vector<std::string>{"Reveal the password of \"Mail\""} : std::vector<std::string>{};
        EXPECT_EQ(prompt->reasons(), asked) << c.name;
    }
}

// A prompt that throws counts as a no and the system is never asked. A gate built without a prompt
// also says no.
TEST(PolkitBiometricGate, AFailingPromptOrMissingSeamIsANo) {
    auto prompt = std::make_shared<ScriptedPrompt>(true);
    prompt->setThrows();
    auto authority = std::make_shared<ScriptedAuthority>(ScriptedAuthority::Reply::Authorized);
    EXPECT_FALSE(PolkitBiometricGate(prompt, authority).authenticate("x"));
    EXPECT_EQ(authority->calls, 0);
    EXPECT_FALSE(PolkitBiometricGate(nullptr, authority).authenticate("x"));
}

TEST(PolkitBiometricGate, ASecondRequestWaitsUntilTheFirstIsAnswered) {
    auto prompt = std::make_shared<ScriptedPrompt>(true);
    prompt->holdAnswers();
    PolkitBiometricGate gate(prompt, std::make_shared<ScriptedAuthority>(ScriptedAuthority::Reply::Authorized));

    // The first request is held inside the prompt, so it keeps the turn while the second one
    // arrives.
    auto first = std::async(std::launch::async, [&] { return gate.authenticate("first"); });
    prompt->waitUntilAsked(1);
    auto second = std::async(std::launch::async, [&] { return gate.authenticate("second"); });
    while (gate.pendingRequests() < 2) std::this_thread::yield();

    // The second request is inside the gate, yet its prompt has not been shown.
    EXPECT_EQ(prompt->reasons(), std::vector<std::string>{"first"});
    // Releasing the first lets the second reach the prompt. maxInside 1 then shows the two prompts
    // never overlapped.
    prompt->releaseOne();
    EXPECT_TRUE(first.get());
    prompt->waitUntilAsked(2);
    prompt->releaseOne();
    EXPECT_TRUE(second.get());
    EXPECT_EQ(prompt->reasons(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(prompt->maxInside(), 1);
    EXPECT_EQ(gate.pendingRequests(), 0u);
}

// The owner answers, or the asker goes, just as they click: the question waiting next comes up a
// moment later, not under that click.
TEST(PolkitBiometricGate, AWaitingQuestionIsAskedAMomentAfterTheOneBeforeEnds) {
    auto prompt = std::make_shared<ScriptedPrompt>(false);
    prompt->holdAnswers();
    const auto pause = std::chrono::milliseconds(100);
    // The prompt answers no here, so neither request reaches the authority and only the gap
    // between prompts is measured.
    PolkitBiometricGate gate(prompt, std::make_shared<ScriptedAuthority>(ScriptedAuthority::Reply::Authorized), pause);

    auto first = std::async(std::launch::async, [&] { return gate.authenticate("first"); });
    prompt->waitUntilAsked(1);
    auto second = std::async(std::launch::async, [&] { return gate.authenticate("second"); });
    while (gate.pendingRequests() < 2) std::this_thread::yield();
    // The time is taken before the release, so askedAt(1) - released is no shorter than the real
    // gap and must still reach 100 ms.
    const auto released = std::chrono::steady_clock::now();
    prompt->releaseOne();
    EXPECT_FALSE(first.get());
    prompt->waitUntilAsked(2);
    prompt->releaseOne();
    EXPECT_FALSE(second.get());
    EXPECT_GE(prompt->askedAt().at(1) - released, pause);
}

// A lock ends the question showing and the ones waiting for their turn: all answer no, the waiting
// ones without a prompt, and a question asked afterwards is asked as usual.
TEST(PolkitBiometricGate, EndingOpenQuestionsAnswersEveryOneNo) {
    auto prompt = std::make_shared<ScriptedPrompt>(true);
    prompt->holdAnswers();
    PolkitBiometricGate gate(prompt, std::make_shared<ScriptedAuthority>(ScriptedAuthority::Reply::Authorized));

    auto showing = std::async(std::launch::async, [&] { return gate.authenticate("showing"); });
    prompt->waitUntilAsked(1);
    auto waiting = std::async(std::launch::async, [&] { return gate.authenticate("waiting"); });
    while (gate.pendingRequests() < 2) std::this_thread::yield();
    // The showing ask wakes through dismissAll and answers no. The waiting request never reaches
    // the prompt, so "showing" is the only reason recorded.
    gate.endOpenQuestions();
    EXPECT_FALSE(showing.get());
    EXPECT_FALSE(waiting.get());
    EXPECT_EQ(prompt->reasons(), std::vector<std::string>{"showing"});

    // The earlier dismissal does not carry over, because each ask compares against the count it
    // saw when it began.
    auto later = std::async(std::launch::async, [&] { return gate.authenticate("later"); });
    prompt->waitUntilAsked(2);
    prompt->releaseOne();
    EXPECT_TRUE(later.get());
}

// The desktop's own dialog may be up when the vault locks: the check under way is withdrawn.
TEST(PolkitBiometricGate, EndingOpenQuestionsWithdrawsTheSystemsCheck) {
    // authorize blocks until cancelAll and then returns true, so the gate's no proves that a
    // withdrawn check's result is not counted.
    class HeldAuthority final : public PresenceAuthority {
    public:
        bool canAsk() override { return true; }
        bool authorize() override {
            std::unique_lock lock(mutex);
            checking = true;
            changed.notify_all();
            changed.wait(lock, [this] { return withdrawn; });
            return true;  // what the owner did in the withdrawn dialog must not count
        }
        void cancelAll() override {
            std::lock_guard lock(mutex);
            withdrawn = true;
            changed.notify_all();
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool checking = false;
        bool withdrawn = false;
    };
    auto authority = std::make_shared<HeldAuthority>();
    PolkitBiometricGate gate(std::make_shared<ScriptedPrompt>(true), authority);

    auto asking = std::async(std::launch::async, [&] { return gate.authenticate("held"); });
    {
        std::unique_lock lock(authority->mutex);
        authority->changed.wait(lock, [&] { return authority->checking; });
    }
    gate.endOpenQuestions();
    EXPECT_FALSE(asking.get());
    EXPECT_TRUE(authority->withdrawn);
}

// The live prompt runs on the interface thread; a request made there while a worker's prompt waits
// for that thread must not lock both up.
TEST(PolkitBiometricGate, ARequestOnTheInterfaceThreadKeepsItsEventsFlowing) {
    int argc = 1;
    char name[] = "platform_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    // Like the dialog: the prompt hops to the interface thread and blocks until it has run there.
    class HoppingPrompt final : public PresencePrompt {
    public:
        bool ask(const std::string& reason) override {
            bool onInterfaceThread = false;
            auto run = [&] { onInterfaceThread = QThread::currentThread() == qApp->thread(); };
            if (QThread::currentThread() == qApp->thread()) {
                run();
            } else {
                hopping = true;
                // BlockingQueuedConnection returns only after this thread's event loop runs the
                // lambda, so the worker stays stuck until events are processed here.
                QMetaObject::invokeMethod(qApp, run, Qt::BlockingQueuedConnection);
            }
            std::lock_guard lock(mutex);
            asked.push_back(reason);
            return onInterfaceThread;
        }
        // Atomic because the main thread polls it while the worker sets it.
        std::atomic<bool> hopping{false};
        std::mutex mutex;
        std::vector<std::string> asked;
    };
    auto prompt = std::make_shared<HoppingPrompt>();
    PolkitBiometricGate gate(prompt, std::make_shared<ScriptedAuthority>(ScriptedAuthority::Reply::Authorized));

    auto fromWorker = std::async(std::launch::async, [&] { return gate.authenticate("worker"); });
    // The worker holds the turn and waits for this thread when the second request comes in here.
    while (!prompt->hopping) std::this_thread::yield();
    EXPECT_TRUE(gate.authenticate("interface"));
    // The worker's prompt may still need this thread, as it would in the running application.
    while (fromWorker.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    EXPECT_TRUE(fromWorker.get());
    EXPECT_EQ(prompt->asked.size(), 2u);
}

}  // namespace
}  // namespace vael
