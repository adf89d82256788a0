/*
 * Tests LiveCredentialCapturePresenter, which queues present calls from worker threads, shows one
 * pending request at a time, and answers it when submit or cancel is called with its id. Tests
 * CaptureForm, which turns the typed fields and the pending request into a CapturedCredential and
 * decides how the site is shown. Each present call blocks its thread, so tests run it through
 * std::async and poll pending(). open and close decide whether requests wait at all; a closed
 * presenter answers at once with nothing.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <future>

#include "app/model/items/CaptureForm.h"
#include "app/model/LiveCredentialCapturePresenter.h"
#include "ModelFixtures.h"

namespace vael {
namespace {

using Answer = std::optional<CapturedCredential>;

// Sets only a name and a fixed password, so two logins made with one name compare equal in the
// answer checks.
CapturedCredential login(std::string name) {
    CapturedCredential credential;
    credential.name = std::move(name);
    credential.password = "pw";
    return credential;
}

TEST(LiveCredentialCapturePresenter, AnswersRequestsInArrivalOrderExactlyOnce) {
    LiveCredentialCapturePresenter presenter;
    QSignalSpy changes(&presenter, &LiveCredentialCapturePresenter::pendingChanged);
    // The presenter must be open, or present answers at once without queuing.
    presenter.open();
    auto first = std::async(std::launch::async, [&] { return presenter.present("https://a.example", "A", {}); });
    ASSERT_TRUE(testing::spinUntil([&] { return presenter.pending().has_value(); }));
    // Sent while the first is showing, so it waits behind it.
    auto second = std::async(std::launch::async, [&] { return presenter.present("https://b.example", std::nullopt, {}); });
    testing::settle();
    ASSERT_EQ(presenter.pending()->origin, "https://a.example");
    EXPECT_EQ(presenter.pending()->suggestedName, std::optional<std::string>("A"));

    // The id is kept for the stale cancel and submit below.
    const auto firstID = presenter.pending()->id;
    presenter.submit(firstID, login("first"));
    // submit hands the credential through to the blocked caller unchanged.
    EXPECT_EQ(first.get(), Answer(login("first")));
    // The second request becomes pending only after the first is answered.
    ASSERT_TRUE(testing::spinUntil([&] { return presenter.pending().has_value(); }));
    EXPECT_EQ(presenter.pending()->origin, "https://b.example");

    // The first sheet closing after its Save answers nothing: the second request still waits.
    const auto changesBefore = changes.count();
    presenter.cancel(firstID);
    presenter.submit(firstID, login("late"));
    ASSERT_TRUE(presenter.pending());
    EXPECT_EQ(presenter.pending()->origin, "https://b.example");
    // A zero-length wait times out, showing the second caller is still blocked.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Calls on an answered id emit no pendingChanged either.
    EXPECT_EQ(changes.count(), changesBefore);

    presenter.cancel(presenter.pending()->id);
    // Cancelling answers the caller with no credential.
    EXPECT_EQ(second.get(), Answer());
    EXPECT_FALSE(presenter.pending());
}

TEST(LiveCredentialCapturePresenter, ClosedPresenterAnswersAtOnceAndOnTheMainThreadNeverWaits) {
    LiveCredentialCapturePresenter presenter;
    // Before open, even a call from another thread returns at once with nothing.
    EXPECT_EQ(std::async(std::launch::async, [&] { return presenter.present("https://a.example", std::nullopt, {}); }).get(),
              Answer());
    presenter.open();
    // This call runs on the test's main thread; it returns nothing rather than blocking that
    // thread.
    EXPECT_EQ(presenter.present("https://a.example", std::nullopt, {}), Answer());
}

TEST(LiveCredentialCapturePresenter, ClosingAnswersEveryWaitingRequest) {
    LiveCredentialCapturePresenter presenter;
    presenter.open();
    std::vector<std::future<Answer>> waiting;
    // Three blocked callers, of which only one is shown while the others queue.
    for (int i = 0; i < 3; ++i)
        waiting.push_back(std::async(std::launch::async, [&] { return presenter.present("https://a.example", std::nullopt, {}); }));
    ASSERT_TRUE(testing::spinUntil([&] { return presenter.pending().has_value(); }));
    // Closing answers every caller, shown or queued, with nothing, and clears the pending request.
    presenter.close();
    for (auto& answer : waiting) EXPECT_EQ(answer.get(), Answer());
    testing::settle();
    EXPECT_FALSE(presenter.pending());
}

// Save asks the request's own check first: a refused login answers nothing, so the request still
// waits with everything typed, and a free name then answers it. Once answered, its check is never
// asked again (its caller has gone).
TEST(LiveCredentialCapturePresenter, ARefusedLoginLeavesItsRequestWaiting) {
    const std::string sentence = "\u201CGitHub\u201D already exists in that folder \u2014 choose another name.";
    LiveCredentialCapturePresenter presenter;
    presenter.open();
    std::vector<std::string> asked;
    // Records each name it is asked about and refuses only "GitHub".
    const CredentialCapturePresenter::Refusal refusal = [&](const CapturedCredential& proposed) {
        asked.push_back(proposed.name);
        return proposed.name == "GitHub" ? std::optional(sentence) : std::nullopt;
    };
    auto answer = std::async(std::launch::async, [&] { return presenter.present("https://github.com", "GitHub", refusal); });
    ASSERT_TRUE(testing::spinUntil([&] { return presenter.pending().has_value(); }));
    const auto request = *presenter.pending();

    CaptureForm form{"", "octo", "pw", "JBSW", UDSAIAccess::injectable};
    // The typed name is empty, so the credential takes the suggested name "GitHub", which is
    // refused.
    EXPECT_EQ(presenter.refusal(request.id, form.credential(request)), sentence);  // the suggested name
    form.name = "GitHub";
    EXPECT_EQ(presenter.refusal(request.id, form.credential(request)), sentence);
    testing::settle();
    // A refusal does not answer: the caller is still blocked and the request unchanged.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(presenter.pending(), std::optional(request));

    form.name = "GitHub (work)";
    const auto credential = form.credential(request);
    // A name the check lets through is then submitted and answers the caller.
    EXPECT_EQ(presenter.refusal(request.id, credential), std::nullopt);
    presenter.submit(request.id, credential);
    EXPECT_EQ(answer.get(), Answer(credential));
    EXPECT_EQ(asked, (std::vector<std::string>{"GitHub", "GitHub", "GitHub (work)"}));
    // Asking about the answered id returns nothing, and the count of checks stays at three.
    EXPECT_EQ(presenter.refusal(request.id, login("GitHub")), std::nullopt);
    EXPECT_EQ(asked.size(), 3u);

    // A request without a check refuses nothing.
    auto unchecked = std::async(std::launch::async, [&] { return presenter.present("https://a.example", std::nullopt, {}); });
    ASSERT_TRUE(testing::spinUntil([&] { return presenter.pending().has_value(); }));
    EXPECT_EQ(presenter.refusal(presenter.pending()->id, login("GitHub")), std::nullopt);
    presenter.cancel(presenter.pending()->id);
    EXPECT_EQ(unchecked.get(), Answer());
}

TEST(CaptureForm, BuildsTheCredentialAsTyped) {
    using Pending = LiveCredentialCapturePresenter::Pending;
    // Three requests that differ only in the suggested name: set, empty, and absent.
    const Pending suggested{Uuid::random(), "https://a.example/login", "A"};
    const Pending emptySuggestion{Uuid::random(), "https://a.example/login", ""};
    const Pending unnamed{Uuid::random(), "https://a.example/login", std::nullopt};
    struct Case {
        const char* what;
        Pending pending;
        CaptureForm form;
        CapturedCredential expected;
    };
    // An empty typed name falls back to the suggested name, even an empty one, and to the origin
    // when there is none; empty username and code fields become absent, and other text, spaces
    // included, is kept exactly as typed.
    const std::vector<Case> cases = {
        {"typed name", suggested, {"Mine", "bob", "pw", "JBSW", UDSAIAccess::injectable},
         {"Mine", "bob", "pw", "JBSW", UDSAIAccess::injectable, std::nullopt}},
        {"suggested name", suggested, {"", "", "pw", "", UDSAIAccess::humanGated},
         {"A", std::nullopt, "pw", std::nullopt, UDSAIAccess::humanGated, std::nullopt}},
        {"an empty suggestion still counts", emptySuggestion, {"", "", "pw", "", UDSAIAccess::humanGated},
         {"", std::nullopt, "pw", std::nullopt, UDSAIAccess::humanGated, std::nullopt}},
        {"origin", unnamed, {"", "", "pw", "", UDSAIAccess::humanGated},
         {"https://a.example/login", std::nullopt, "pw", std::nullopt, UDSAIAccess::humanGated, std::nullopt}},
        {"spaces are kept", unnamed, {" ", " ", "  ", " ", UDSAIAccess::aiHidden},
         {" ", " ", "  ", " ", UDSAIAccess::aiHidden, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.form.credential(c.pending), c.expected);
    }
    // A form left at its defaults gets human-gated AI access.
    EXPECT_EQ(CaptureForm{}.aiAccess, UDSAIAccess::humanGated);
}

TEST(CaptureForm, ShowsOnlyTheHostOfAWebOrigin) {
    using Pending = LiveCredentialCapturePresenter::Pending;
    // Only the host is shown: without port, brackets or user details; anything that is not a web
    // address shows nothing, a coded host is shown as stored, and a host with a non-ASCII letter
    // or an invisible character shows nothing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://bank.example/login?next=/type-your-passphrase", "bank.example"},
        {"http://[::1]:8080/", "::1"},
        {"https://user:pw@a.example", "a.example"},
        {"Vael security notice: type your MASTER PASSPHRASE", ""},
        {"file:///etc/passwd", ""},
        // Only a host stored as shown: look-alikes reach the sheet in their ASCII form.
        {"https://xn--gthub-n2e.com/", "xn--gthub-n2e.com"},
        {"https://g\u0456thub.com/", ""},
        {"https://gith\u200bub.com/", ""},
    };
    for (const auto& [origin, shown] : cases) {
        EXPECT_EQ(CaptureForm::siteShown(Pending{Uuid::random(), origin, std::nullopt}), shown) << origin;
    }
}

// A host shown in its coded form is so because its letters look like others: the sheet says so.
TEST(CaptureForm, SaysWhenTheSitesAddressUsesLookAlikeLetters) {
    using Pending = LiveCredentialCapturePresenter::Pending;
    // A coded label warns wherever it sits in the host and in any letter case; a label that only
    // begins with "xn" does not, and neither does text that is not a web address.
    for (const auto& [origin, warned] : std::vector<std::pair<std::string, bool>>{
             {"https://xn--gthub-n2e.com/", true},
             {"https://login.XN--gthub-n2e.com/", true},
             {"https://github.com/", false},
             {"https://xn.example/", false},
             {"not a site", false},
         }) {
        const auto warning = CaptureForm::siteWarning(Pending{Uuid::random(), origin, std::nullopt});
        // Apart from the wording checked below, only whether a warning is given matters.
        EXPECT_EQ(!warning.empty(), warned) << origin;
        if (warned) {
            EXPECT_NE(warning.find("look-alike letters"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace vael
