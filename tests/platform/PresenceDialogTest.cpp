#include "app/platform/PresenceDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <future>
#include <vector>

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

// The prompts' input clock: the tests move it, and stamp their input on it.
struct TestClock {
    std::uint64_t now = 3'600'000;
    InputClock reader() {
        return [this] { return now; };
    }
};

bool onScreen(const QWidget* dialog) { return dialog->windowHandle() && dialog->windowHandle()->isExposed(); }

// Input as the display server delivers it: to the dialog's window, stamped when the owner made it.
void sendStamped(QWidget* dialog, QEvent& event, std::uint64_t stamp) {
    static_cast<QInputEvent&>(event).setTimestamp(stamp);
    QCoreApplication::sendEvent(dialog->windowHandle(), &event);
}

void keyAt(QWidget* dialog, Qt::Key key, std::uint64_t stamp, bool repeat = false) {
    for (auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, key, Qt::NoModifier, QString(), repeat);
        sendStamped(dialog, event, stamp);
    }
}

void mouseAt(QWidget* dialog, QWidget* target, QEvent::Type type, std::uint64_t stamp) {
    const QPointF local = target->mapTo(dialog, target->rect().center());
    const QPointF global = target->mapToGlobal(target->rect().center());
    const auto buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
    sendStamped(dialog, event, stamp);
}

void clickAt(QWidget* dialog, QWidget* target, std::uint64_t stamp) {
    mouseAt(dialog, target, QEvent::MouseButtonPress, stamp);
    mouseAt(dialog, target, QEvent::MouseButtonRelease, stamp);
}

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
            if (dialog == nullptr || !onScreen(dialog)) return;
            auto* text = dialog->findChild<QTextEdit*>(QStringLiteral("reasonText"));
            shown = text->toPlainText();
            plainText = !text->acceptRichText() && text->toHtml().contains(QStringLiteral("&lt;b&gt;"));
            clock.now += PresenceDialog::kAnswerGuard.count();
            clickAt(dialog, buttonOf(dialog, button_), clock.now);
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

// The dialog on screen, with a clock the test moves.
struct GuardedDialog {
    TestClock clock;
    PresenceDialog dialog{QStringLiteral("Delete Mail from Vael"), nullptr, clock.reader()};
    std::uint64_t shown = 0;  // when it came on screen

    GuardedDialog() {
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        shown = clock.now;
    }
    QPushButton* button(const char* name) { return buttonOf(&dialog, name); }
    // Input the owner made `at` ms after the dialog came on screen, handled when the clock says.
    void key(Qt::Key key, std::int64_t at, bool repeat = false) { keyAt(&dialog, key, shown + at, repeat); }
    void click(const char* name, std::int64_t at) { clickAt(&dialog, button(name), shown + at); }
    void handledAt(std::int64_t at) { clock.now = shown + at; }
    bool unanswered() const { return dialog.isVisible() && dialog.result() == 0; }
};

constexpr std::int64_t kGuard = PresenceDialog::kAnswerGuard.count();

TEST(PresenceDialog, NoKeyApprovesItOrMovesItsFocusByChance) {
    application();
    GuardedDialog g;
    auto* cancel = g.button("cancelButton");
    auto* proceed = g.button("continueButton");
    EXPECT_EQ(g.dialog.focusWidget(), cancel);
    for (auto* button : {cancel, proceed}) {
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
    }
    EXPECT_TRUE(cancel->icon().isNull());  // a neutral button, no stop symbol

    // Keys meant for another window, in the prompt's first second: nothing happens, not even a
    // change of focus that a later Return would act on.
    g.handledAt(kGuard - 100);
    for (auto key : {Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Right, Qt::Key_Down, Qt::Key_Return, Qt::Key_Enter,
                     Qt::Key_Space, Qt::Key_Escape}) {
        g.key(key, kGuard - 100);
        EXPECT_TRUE(g.unanswered()) << key;
        EXPECT_EQ(g.dialog.focusWidget(), cancel) << key;
    }

    // After it, Tab to "Continue": a Return held since before the guard ended does nothing as it
    // repeats; a fresh one presses it.
    g.handledAt(kGuard + 100);
    g.key(Qt::Key_Tab, kGuard + 100);
    EXPECT_EQ(g.dialog.focusWidget(), proceed);
    g.key(Qt::Key_Return, kGuard + 100, /*repeat=*/true);
    EXPECT_TRUE(g.unanswered());
    g.key(Qt::Key_Return, kGuard + 100);
    EXPECT_FALSE(g.dialog.isVisible());
    EXPECT_EQ(g.dialog.result(), QDialog::Accepted);
}

TEST(PresenceDialog, ReturnOnEachFocusedButtonPressesIt) {
    application();
    for (const auto& [name, answer] : {std::pair{"cancelButton", QDialog::Rejected}, std::pair{"continueButton", QDialog::Accepted}}) {
        for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
            GuardedDialog g;
            g.handledAt(kGuard);
            g.button(name)->setFocus();
            g.key(key, kGuard);
            EXPECT_FALSE(g.dialog.isVisible()) << name;
            EXPECT_EQ(g.dialog.result(), answer) << name;
        }
    }
}

TEST(PresenceDialog, SpaceOnCancelOrEscapeAfterTheGuardCancels) {
    application();
    for (auto key : {Qt::Key_Space, Qt::Key_Escape}) {
        GuardedDialog g;
        g.key(key, 0);
        EXPECT_TRUE(g.unanswered()) << key;
        g.handledAt(kGuard);
        g.key(key, kGuard);
        EXPECT_FALSE(g.dialog.isVisible()) << key;
        EXPECT_EQ(g.dialog.result(), QDialog::Rejected) << key;
    }
}

// A click meant for another window, or for the prompt this one took the place of, lands on it in
// its first second: nothing happens, whichever way the button is pressed.
TEST(PresenceDialog, NoClickAnswersItBeforeItsGuardPasses) {
    application();
    GuardedDialog g;
    auto* cancel = g.button("cancelButton");
    auto* proceed = g.button("continueButton");
    for (std::int64_t at : {std::int64_t{0}, kGuard - 1}) {
        g.handledAt(at);
        g.click("continueButton", at);
        mouseAt(&g.dialog, proceed, QEvent::MouseButtonDblClick, g.shown + at);
        g.click("cancelButton", at);
        proceed->click();  // as assistive technology presses it
        EXPECT_TRUE(g.unanswered()) << at;
        EXPECT_EQ(g.dialog.focusWidget(), cancel) << at;
    }
    // Pressed within the guard and let go after it: no click.
    mouseAt(&g.dialog, proceed, QEvent::MouseButtonPress, g.shown + kGuard - 1);
    g.handledAt(kGuard);
    mouseAt(&g.dialog, proceed, QEvent::MouseButtonRelease, g.shown + kGuard);
    EXPECT_TRUE(g.unanswered());

    g.click("continueButton", kGuard);
    EXPECT_FALSE(g.dialog.isVisible());
    EXPECT_EQ(g.dialog.result(), QDialog::Accepted);
}

// The interface thread is busy (a flood of agent requests, a stopped process) while the prompt
// comes up: the owner's early input waits and is handled well after the guard. It is judged by when
// it was made, so it still does nothing; input made after the guard answers.
TEST(PresenceDialog, InputHandledLateIsJudgedByWhenItWasMade) {
    application();
    struct Early {
        const char* what;
        std::function<void(GuardedDialog&)> make;
    };
    const std::vector<Early> cases{
        {"click on Continue", [](GuardedDialog& g) { g.click("continueButton", 400); }},
        {"Tab, then Return", [](GuardedDialog& g) { g.key(Qt::Key_Tab, 300); g.key(Qt::Key_Return, 600); }},
        {"Tab, then Space", [](GuardedDialog& g) { g.key(Qt::Key_Tab, 300); g.key(Qt::Key_Space, kGuard - 1); }},
    };
    for (const auto& early : cases) {
        GuardedDialog g;
        g.handledAt(kGuard + 500);
        early.make(g);
        EXPECT_TRUE(g.unanswered()) << early.what;
        EXPECT_EQ(g.dialog.focusWidget(), g.button("cancelButton")) << early.what;
        g.click("continueButton", kGuard);
        EXPECT_EQ(g.dialog.result(), QDialog::Accepted) << early.what;
    }
}

// Shown is not on screen: the guard runs from when the window is first exposed.
TEST(PresenceDialog, TheGuardStartsWhenItIsOnScreen) {
    application();
    TestClock clock;
    PresenceDialog dialog(QStringLiteral("Delete Mail from Vael"), nullptr, clock.reader());
    dialog.show();
    ASSERT_FALSE(onScreen(&dialog));  // the platform has not exposed it yet
    clock.now += 5 * kGuard;
    buttonOf(&dialog, "continueButton")->click();
    EXPECT_TRUE(dialog.isVisible());

    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const auto exposed = clock.now;
    clock.now += kGuard / 2;
    clickAt(&dialog, buttonOf(&dialog, "continueButton"), clock.now);
    EXPECT_TRUE(dialog.isVisible());
    clock.now = exposed + kGuard;
    clickAt(&dialog, buttonOf(&dialog, "continueButton"), clock.now);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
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
                dialog && dialog->isVisible() && onScreen(dialog) && reasonOf(dialog) == reason)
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
            clock.now += 10 * kGuard;
            firstGoes.withdraw();
            step = Step::secondShows;
        } else if (step == Step::secondShows) {
            auto* dialog = showing(QStringLiteral("second agent"));
            if (dialog == nullptr) return;
            clickAt(dialog, buttonOf(dialog, "continueButton"), clock.now);
            answeredAtOnce = !dialog->isVisible();
            clock.now += kGuard;
            clickAt(dialog, buttonOf(dialog, "continueButton"), clock.now);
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
