#include "app/platform/PresenceDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <future>

#include "app/platform/PolkitBiometricGate.h"

// fontconfig keeps a cache for the life of the process; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace vael {
namespace {

QApplication& application() {
    qputenv("QT_QPA_PLATFORM", "offscreen");  // never a window on a real desktop
    static int argc = 1;
    static char name[] = "platform_dialog_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// The prompts' clock: the tests move it.
struct TestClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    PresenceDialog::Now reader() {
        return [this] { return now; };
    }
};

QString reasonOf(const QWidget* dialog) {
    return dialog->findChild<QTextEdit*>(QStringLiteral("reasonText"))->toPlainText();
}

QPushButton* buttonOf(const QWidget* dialog, const char* name) {
    return dialog->findChild<QPushButton*>(QString::fromLatin1(name));
}

// Clicks the named button of the prompt once it has been up for its guard; remembers the reason it showed.
class Answerer {
public:
    Answerer(const char* button, TestClock& clock) : button_(button) {
        QObject::connect(&timer_, &QTimer::timeout, [this, &clock] {
            auto* dialog = dynamic_cast<PresenceDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            auto* text = dialog->findChild<QTextEdit*>(QStringLiteral("reasonText"));
            shown = text->toPlainText();
            plainText = !text->acceptRichText() && text->toHtml().contains(QStringLiteral("&lt;b&gt;"));
            clock.now += PresenceDialog::kAnswerGuard;
            buttonOf(dialog, button_)->click();
            timer_.stop();
        });
        timer_.start(0);
    }
    QString shown;
    bool plainText = false;

private:
    const char* button_;
    QTimer timer_;
};

TEST(PresenceDialog, ShowsTheReasonAsPlainTextAndAnswersTheButton) {
    application();
    TestClock clock;
    DialogPresencePrompt prompt(clock.reader());
    {
        Answerer answerer("continueButton", clock);
        EXPECT_TRUE(prompt.ask("Use <b>Mail</b> for agent \"claude\""));
        EXPECT_EQ(answerer.shown, QStringLiteral("Use <b>Mail</b> for agent \"claude\""));
        EXPECT_TRUE(answerer.plainText);
    }
    {
        Answerer answerer("cancelButton", clock);
        EXPECT_FALSE(prompt.ask("Delete the group"));
    }
}

// The dialog with a clock the test moves.
struct GuardedDialog {
    TestClock clock;
    std::chrono::steady_clock::time_point& now = clock.now;
    PresenceDialog dialog{QStringLiteral("Delete Mail from Vael"), nullptr, clock.reader()};
    QPushButton* button(const char* name) { return buttonOf(&dialog, name); }
    void press(Qt::Key key) { QTest::keyClick(dialog.focusWidget(), key); }
};

TEST(PresenceDialog, NoKeyApprovesItByChance) {
    application();
    GuardedDialog g;
    g.dialog.show();
    auto* cancel = g.button("cancelButton");
    auto* proceed = g.button("continueButton");
    EXPECT_EQ(g.dialog.focusWidget(), cancel);
    for (auto* button : {cancel, proceed}) {
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
    }
    EXPECT_TRUE(cancel->icon().isNull());  // a neutral button, no stop symbol

    // Keys meant for another window, in the prompt's first second: nothing happens.
    g.now += std::chrono::milliseconds(900);
    for (auto key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) g.press(key);
    EXPECT_TRUE(g.dialog.isVisible());
    EXPECT_EQ(g.dialog.result(), 0);

    // After it, Tab to "Continue": Return presses it, as Space does.
    g.now += std::chrono::milliseconds(200);
    g.press(Qt::Key_Tab);
    EXPECT_EQ(g.dialog.focusWidget(), proceed);
    g.press(Qt::Key_Return);
    EXPECT_FALSE(g.dialog.isVisible());
    EXPECT_EQ(g.dialog.result(), QDialog::Accepted);
}

TEST(PresenceDialog, ReturnOnEachFocusedButtonPressesIt) {
    application();
    for (const auto& [name, answer] : {std::pair{"cancelButton", QDialog::Rejected}, std::pair{"continueButton", QDialog::Accepted}}) {
        for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
            GuardedDialog g;
            g.dialog.show();
            g.now += PresenceDialog::kAnswerGuard;
            g.button(name)->setFocus();
            g.press(key);
            EXPECT_FALSE(g.dialog.isVisible()) << name;
            EXPECT_EQ(g.dialog.result(), answer) << name;
        }
    }
}

TEST(PresenceDialog, SpaceOnCancelOrEscapeAfterTheGuardCancels) {
    application();
    for (auto key : {Qt::Key_Space, Qt::Key_Escape}) {
        GuardedDialog g;
        g.dialog.show();
        g.press(key);
        EXPECT_TRUE(g.dialog.isVisible()) << key;
        g.now += PresenceDialog::kAnswerGuard;
        g.press(key);
        EXPECT_FALSE(g.dialog.isVisible()) << key;
        EXPECT_EQ(g.dialog.result(), QDialog::Rejected) << key;
    }
}

// A click meant for another window, or for the prompt this one took the place of, lands on it in
// its first second: nothing happens, whichever way the button is pressed.
TEST(PresenceDialog, NoClickAnswersItBeforeItsGuardPasses) {
    application();
    GuardedDialog g;
    g.dialog.show();
    const auto shown = g.now;
    auto* cancel = g.button("cancelButton");
    auto* proceed = g.button("continueButton");
    for (auto elapsed : {std::chrono::milliseconds(0), PresenceDialog::kAnswerGuard - std::chrono::milliseconds(1)}) {
        g.now = shown + elapsed;
        QTest::mouseClick(proceed, Qt::LeftButton);
        QTest::mouseDClick(proceed, Qt::LeftButton);
        QTest::mouseClick(cancel, Qt::LeftButton);
        proceed->click();  // as assistive technology presses it
        g.press(Qt::Key_Escape);
        EXPECT_TRUE(g.dialog.isVisible()) << elapsed.count();
        EXPECT_EQ(g.dialog.result(), 0) << elapsed.count();
        EXPECT_EQ(g.dialog.focusWidget(), cancel) << elapsed.count();
    }
    // Pressed within the guard and let go after it: no click.
    QTest::mousePress(proceed, Qt::LeftButton);
    g.now = shown + PresenceDialog::kAnswerGuard;
    QTest::mouseRelease(proceed, Qt::LeftButton);
    EXPECT_TRUE(g.dialog.isVisible());

    QTest::mouseClick(proceed, Qt::LeftButton);
    EXPECT_FALSE(g.dialog.isVisible());
    EXPECT_EQ(g.dialog.result(), QDialog::Accepted);
}

// The system check says yes whenever asked: only our own prompt stands in the way.
class YesAuthority final : public PresenceAuthority {
public:
    bool canAsk() override { return true; }
    bool authorize() override { return true; }
};

// One agent's prompt is up, long enough to be answered; another's waits. The first agent goes: its
// prompt closes and the second's comes up in its place. A click aimed at the first one's Continue
// lands on it at once and does nothing; only once it has been up for its own guard does a click
// answer it.
TEST(PresenceDialog, APromptShownInPlaceOfAWithdrawnOneIgnoresClicksUntilItsOwnGuardPasses) {
    application();
    TestClock clock;
    PolkitBiometricGate gate(std::make_shared<DialogPresencePrompt>(clock.reader()), std::make_shared<YesAuthority>(),
                             std::chrono::milliseconds(0));
    Withdrawal firstGoes;
    Withdrawal secondGoes;
    std::future<BiometricGate::Answer> first;
    std::future<BiometricGate::Answer> second;
    first = std::async(std::launch::async, [&] { return gate.check("first agent", firstGoes); });

    const auto showing = [](const QString& reason) -> PresenceDialog* {
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* dialog = dynamic_cast<PresenceDialog*>(widget);
                dialog && dialog->isVisible() && reasonOf(dialog) == reason)
                return dialog;
        return nullptr;
    };
    enum class Step { firstShows, secondWaits, secondShows, done } step = Step::firstShows;
    bool answeredAtOnce = false;
    QTimer owner;
    QObject::connect(&owner, &QTimer::timeout, [&] {
        if (step == Step::firstShows && showing(QStringLiteral("first agent"))) {
            second = std::async(std::launch::async, [&] { return gate.check("second agent", secondGoes); });
            step = Step::secondWaits;
        } else if (step == Step::secondWaits && gate.pendingRequests() == 2) {
            clock.now += 10 * PresenceDialog::kAnswerGuard;
            firstGoes.withdraw();
            step = Step::secondShows;
        } else if (step == Step::secondShows) {
            auto* dialog = showing(QStringLiteral("second agent"));
            if (dialog == nullptr) return;
            QTest::mouseClick(buttonOf(dialog, "continueButton"), Qt::LeftButton);
            answeredAtOnce = !dialog->isVisible();
            clock.now += PresenceDialog::kAnswerGuard;
            QTest::mouseClick(buttonOf(dialog, "continueButton"), Qt::LeftButton);
            step = Step::done;
        }
    });
    owner.start(1);
    while (step != Step::done || second.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    EXPECT_FALSE(answeredAtOnce);
    EXPECT_EQ(first.get(), BiometricGate::Answer::refused);
    EXPECT_EQ(second.get(), BiometricGate::Answer::confirmed);
}

TEST(PresenceDialog, AVeryLongReasonKeepsTheButtonsInView) {
    application();
    const QFont original = QApplication::font();
    for (int points : {10, 14, 16}) {
        QFont font = QApplication::font();
        font.setPointSize(points);
        QApplication::setFont(font);
        const QString name = QString(10800, QLatin1Char('W'));
        PresenceDialog dialog(QStringLiteral("Delete ") + name + QStringLiteral(" from Vael"));
        dialog.show();
        QCoreApplication::processEvents();
        auto* text = dialog.findChild<QTextEdit*>(QStringLiteral("reasonText"));
        EXPECT_EQ(text->toPlainText().size(), name.size() + 17);  // all of it, scrolling inside
        EXPECT_LE(text->height(), text->fontMetrics().lineSpacing() * 9);
        EXPECT_LE(dialog.width(), text->fontMetrics().averageCharWidth() * 80) << points;
        for (const char* name : {"cancelButton", "continueButton"}) {
            auto* button = dialog.findChild<QPushButton*>(QString::fromLatin1(name));
            const QRect shown(button->mapTo(&dialog, QPoint(0, 0)), button->size());
            EXPECT_TRUE(dialog.rect().contains(shown)) << name << " at " << points << " pt";
        }
        if (const auto folder = qEnvironmentVariable("VAEL_UI_SNAPSHOTS"); !folder.isEmpty()) {
            dialog.grab().save(QStringLiteral("%1/presence-long-%2pt.png").arg(folder).arg(points));
            PresenceDialog usual(QStringLiteral("Delete Mail from Vael"));
            QPalette dark;
            dark.setColor(QPalette::Window, QColor(40, 40, 40));
            dark.setColor(QPalette::WindowText, Qt::white);
            dark.setColor(QPalette::Button, QColor(60, 60, 60));
            dark.setColor(QPalette::ButtonText, Qt::white);
            dark.setColor(QPalette::Text, Qt::white);
            dark.setColor(QPalette::Base, QColor(30, 30, 30));
            usual.setPalette(dark);
            usual.show();
            QCoreApplication::processEvents();
            usual.grab().save(QStringLiteral("%1/presence-dark-%2pt.png").arg(folder).arg(points));
        }
    }
    QApplication::setFont(original);
}

TEST(PresenceDialog, AsksOnTheInterfaceThreadForAWorker) {
    application();
    TestClock clock;
    DialogPresencePrompt prompt(clock.reader());
    Answerer answerer("continueButton", clock);
    auto answer = std::async(std::launch::async, [&] { return prompt.ask("from a worker"); });
    while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    EXPECT_TRUE(answer.get());
    EXPECT_EQ(answerer.shown, QStringLiteral("from a worker"));
}

// A lock closes the prompt a worker waits on: its answer is no, and nothing is left showing.
TEST(PresenceDialog, DismissingClosesTheShowingPromptAsACancel) {
    application();
    DialogPresencePrompt prompt;
    bool shown = false;
    QTimer lock;
    QObject::connect(&lock, &QTimer::timeout, [&] {
        if (dynamic_cast<PresenceDialog*>(QApplication::activeModalWidget()) == nullptr) return;
        shown = true;
        lock.stop();
        prompt.dismissAll();
    });
    lock.start(0);
    auto answer = std::async(std::launch::async, [&] { return prompt.ask("Reveal \"Mail\" to an automated action"); });
    while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(answer.get());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(PresenceDialog, WithoutAWidgetApplicationTheAnswerIsNo) {
    // Checked before any application exists in this process.
    if (QCoreApplication::instance() != nullptr) GTEST_SKIP() << "an application already exists in this run";
    EXPECT_FALSE(DialogPresencePrompt().ask("anything"));
}

}  // namespace
}  // namespace vael
