/*
 * Tests the sheet that answers an agent's request to save a login, through a
 * LiveCredentialCapturePresenter that is shared with the sheet. Requests calls present on a
 * separate std::async thread for each request; that call blocks until the request is answered,
 * while the main thread spins until the presenter reports a pending request. A sheet is built from
 * one pending request, and saving, Escape or a cancel on the presenter settles that request's
 * future, which the test reads with get. The tests check that each answer goes only to its own
 * request and that later requests keep waiting.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <future>

#include "ui/ItemUiFixtures.h"
#include "ui/UiFixtures.h"
#include "app/ui/items/CredentialCaptureSheet.h"
#include "app/ui/design/VaelTheme.h"
#include "app/ui/widgets/ErrorLabel.h"

namespace vael {
namespace {

using testing::child;
using Answer = std::optional<CapturedCredential>;

// An open presenter with agent requests waiting on their own threads.
struct Requests {
    std::shared_ptr<LiveCredentialCapturePresenter> presenter = std::make_shared<LiveCredentialCapturePresenter>();
    // Futures are kept in the order of the ask calls, so answers[0] belongs to the first request.
    std::vector<std::future<Answer>> answers;

    Requests() { presenter->open(); }
    // The destructor body runs before the members are destroyed, so close is called before the
    // futures go, and a future from std::async waits for its thread when destroyed.
    ~Requests() { presenter->close(); }

    // The lambda copies origin, name and refusal, because the thread may run after ask has
    // returned.
    void ask(std::string origin, std::optional<std::string> name, CredentialCapturePresenter::Refusal refusal = {}) {
        answers.push_back(std::async(std::launch::async,
                                     [this, origin, name, refusal] { return presenter->present(origin, name, refusal); }));
        // Spinning keeps the main thread's event loop running while the request arrives; a failed
        // ASSERT here returns only from ask.
        ASSERT_TRUE(testing::spinUntil([&] { return presenter->pending().has_value(); }));
        testing::settle();
    }
    static bool waiting(std::future<Answer>& answer) {
        // A zero wait returns timeout only while present has not yet returned, so this checks
        // without blocking.
        return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout;
    }
};

TEST(CredentialCaptureSheet, SavesWhatWasTypedForItsOwnRequest) {
    Requests r;
    // The origin carries a path and trailing control characters; the sheet must show only the
    // host.
    r.ask("https://a.example/login\u202E\u0007", "A");
    r.ask("https://b.example", std::nullopt);
    const auto first = *r.presenter->pending();
    QPointer<CredentialCaptureSheet> sheet = new CredentialCaptureSheet(first, r.presenter);
    sheet->show();

    EXPECT_EQ(sheet->width(), 420);
    // Only the host, under a line that says who asks.
    EXPECT_EQ(child<QLabel>(sheet, "captureAsker")->text(), "An AI agent asks you to save a login for this site:");
    EXPECT_EQ(child<QLabel>(sheet, "captureOrigin")->text(), "a.example");
    EXPECT_EQ(child<QLabel>(sheet, "captureOrigin")->textFormat(), Qt::PlainText);
    testing::snapshot(*sheet, "capture-sheet");
    EXPECT_EQ(child<QLineEdit>(sheet, "captureName")->text(), "A");
    EXPECT_EQ(child<QLineEdit>(sheet, "capturePassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QLineEdit>(sheet, "captureOTPSecret")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QComboBox>(sheet, "captureTier")->currentText(), TierStyle::humanGated().title);
    auto* save = child<QPushButton>(sheet, "captureSave");
    EXPECT_FALSE(save->isEnabled());
    // A password of two spaces already enables Save and is kept as typed in the answer.
    QTest::keyClicks(child<QLineEdit>(sheet, "capturePassword"), "  ");
    EXPECT_TRUE(save->isEnabled());
    child<QLineEdit>(sheet, "captureName")->clear();
    child<QComboBox>(sheet, "captureTier")->setCurrentIndex(0);
    QTest::keyClick(sheet, Qt::Key_Return);

    // Though the name field was cleared, the answer carries the request's name "A"; tier index 0
    // maps to injectable.
    CapturedCredential expected{"A", std::nullopt, "  ", std::nullopt, UDSAIAccess::injectable, std::nullopt};
    // get blocks until the request's thread returns from present with the sheet's answer.
    EXPECT_EQ(r.answers[0].get(), Answer(expected));
    EXPECT_FALSE(sheet && sheet->isVisible());
    // Its closing answers nothing more: the next request still waits.
    ASSERT_TRUE(testing::spinUntil([&] { return r.presenter->pending().has_value(); }));
    testing::settle();
    // After the event loop settles, the closed sheet has been deleted.
    EXPECT_TRUE(sheet.isNull());
    EXPECT_TRUE(Requests::waiting(r.answers[1]));
    ASSERT_TRUE(r.presenter->pending());
    // The presenter keeps the full origin, even though the sheet shows only the host.
    EXPECT_EQ(r.presenter->pending()->origin, "https://b.example");
}

TEST(CredentialCaptureSheet, ATakenNameIsRefusedInTheSheetWithEverythingTypedKept) {
    const std::string sentence = "\u201CGitHub\u201D already exists in that folder \u2014 choose another name.";
    Requests r;
    // The refusal function returns the sentence only for the name "GitHub"; any other name is
    // accepted.
    r.ask("https://github.com", "GitHub", [sentence](const CapturedCredential& proposed) {
        return proposed.name == "GitHub" ? std::optional(sentence) : std::nullopt;
    });
    QPointer<CredentialCaptureSheet> sheet = new CredentialCaptureSheet(*r.presenter->pending(), r.presenter);
    sheet->show();
    auto* name = child<QLineEdit>(sheet, "captureName");
    auto* refusal = child<ErrorLabel>(sheet, "captureRefusal");
    EXPECT_FALSE(refusal->isVisible());
    QTest::keyClicks(child<QLineEdit>(sheet, "captureUsername"), "octo");
    QTest::keyClicks(child<QLineEdit>(sheet, "capturePassword"), "pw");
    QTest::keyClicks(child<QLineEdit>(sheet, "captureOTPSecret"), "JBSW");
    child<QComboBox>(sheet, "captureTier")->setCurrentIndex(2);
    const int heightBefore = sheet->height();
    QTest::keyClick(sheet, Qt::Key_Return);
    testing::settle();

    // A refused save keeps the sheet open and the request unanswered.
    ASSERT_TRUE(sheet && sheet->isVisible());
    EXPECT_TRUE(Requests::waiting(r.answers[0]));
    EXPECT_EQ(refusal->message().toStdString(), sentence);
    EXPECT_EQ(refusal->accessibleName().toStdString(), sentence);
    // The sheet grows to show the whole sentence rather than squeeze it.
    EXPECT_GT(sheet->height(), heightBefore);
    // Every word-wrapped label inside the refusal must be tall enough for all of its text at its
    // current width.
    for (auto* label : refusal->findChildren<QLabel*>()) {
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        }
    }
    EXPECT_EQ(name->text(), "GitHub");
    // Focus goes back to the name field, the field the refusal is about.
    EXPECT_EQ(sheet->focusWidget(), name);
    EXPECT_EQ(child<QLineEdit>(sheet, "captureUsername")->text(), "octo");
    EXPECT_EQ(child<QLineEdit>(sheet, "capturePassword")->text(), "pw");
    EXPECT_EQ(child<QLineEdit>(sheet, "captureOTPSecret")->text(), "JBSW");
    EXPECT_EQ(child<QComboBox>(sheet, "captureTier")->currentIndex(), 2);

    // Typing a new name takes the refusal away; a free one is saved.
    QTest::keyClicks(name, "Work");
    EXPECT_TRUE(refusal->message().isEmpty());
    QTest::keyClick(sheet, Qt::Key_Return);
    // Tier index 2 maps to aiHidden, and the username, password and OTP secret typed before the
    // refusal all reach the answer.
    const CapturedCredential expected{"Work", "octo", "pw", "JBSW", UDSAIAccess::aiHidden, std::nullopt};
    EXPECT_EQ(r.answers[0].get(), Answer(expected));
    EXPECT_FALSE(sheet && sheet->isVisible());
}

TEST(CredentialCaptureSheet, DismissingAnAnsweredRequestsSheetLeavesTheNextWaiting) {
    Requests r;
    r.ask("https://a.example", std::nullopt);
    r.ask("https://b.example", std::nullopt);
    const auto first = *r.presenter->pending();
    QPointer<CredentialCaptureSheet> sheet = new CredentialCaptureSheet(first, r.presenter);
    sheet->show();
    // Cancelling through the presenter answers the first request with nothing while its sheet is
    // still open.
    r.presenter->cancel(first.id);  // answered elsewhere while the sheet still shows
    EXPECT_EQ(r.answers[0].get(), Answer());
    // The test waits until the pending request is a different one from the cancelled request.
    ASSERT_TRUE(testing::spinUntil([&] { return r.presenter->pending() && !(*r.presenter->pending() == first); }));

    // Closing the sheet of an already answered request must not answer the next one.
    sheet->close();
    testing::settle();
    EXPECT_TRUE(Requests::waiting(r.answers[1]));

    // Escape answers the agent with nothing, like Cancel.
    QPointer<CredentialCaptureSheet> second = new CredentialCaptureSheet(*r.presenter->pending(), r.presenter);
    second->show();
    // The second request came without a name, so the name field starts empty.
    EXPECT_TRUE(child<QLineEdit>(second, "captureName")->text().isEmpty());
    QTest::keyClick(second, Qt::Key_Escape);
    EXPECT_EQ(r.answers[1].get(), Answer());
    EXPECT_FALSE(second && second->isVisible());
}

}  // namespace
}  // namespace vael
