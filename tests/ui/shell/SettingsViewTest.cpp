/*
 * Tests of SettingsView, each run over a model built by a testing harness, checking that its
 * controls and the model stay in step in both directions. The auto-lock box's entries, their
 * spoken names and values, and the minutes each writes are checked, along with the kill switch.
 * The auto-lock caption is checked against what a stub lock-event source reports. The key row and
 * server status are checked to follow connection and locking while the view is open, and the
 * version label is checked to read the application version with a fallback.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

#include "ui/UiFixtures.h"
#include "app/ui/shell/SettingsView.h"
#include "model/ServerFixtures.h"

namespace vael {
namespace {

using testing::child;

// Each of the four entries maps to a minute count (0, 15, 60, 240) that must land in the model's
// auto-lock setting when chosen.
TEST(SettingsView, AutoLockChoicesAndTheKillSwitchEditTheModel) {
    testing::ModelHarness h;
    h.create();
    SettingsView view(*h.model);
    view.show();
    auto* autoLock = child<QComboBox>(&view, "settings.autoLock");
    ASSERT_EQ(autoLock->count(), 4);
    EXPECT_EQ(autoLock->currentText(), "After 1 hour");  // the default 60
    // A screen reader hears the box by its label and the choice as its value.
    auto* read = QAccessible::queryAccessibleInterface(autoLock);
    EXPECT_EQ(read->role(), QAccessible::ComboBox);
    EXPECT_EQ(read->text(QAccessible::Name), "Auto-lock");
    EXPECT_EQ(read->text(QAccessible::Value), "After 1 hour");
    // The platform's bridge carries a value only as text.
    const auto shownText = [&] { return read->textInterface()->text(0, read->textInterface()->characterCount()); };
    // Asserted before shownText first runs, since that lambda dereferences the text interface
    // without a check.
    ASSERT_TRUE(read->textInterface());
    EXPECT_EQ(shownText(), "After 1 hour");
    // The box's node has a single child whose own children are the four entries.
    ASSERT_EQ(read->childCount(), 1);
    EXPECT_EQ(read->child(0)->childCount(), 4);
    const std::pair<const char*, qint64> choices[] = {
        {"Never", 0}, {"After 15 minutes", 15}, {"After 1 hour", 60}, {"After 4 hours", 240}};
    for (int i = 0; i < 4; ++i) {
        autoLock->setCurrentIndex(i);
        // setCurrentIndex alone does not emit activated, so the test emits it to stand for a
        // user's choice.
        emit autoLock->activated(i);
        EXPECT_EQ(autoLock->itemText(i), choices[i].first);
        EXPECT_EQ(shownText(), choices[i].first);
        EXPECT_EQ(h.model->setting(settings::autoLockMinutes), choices[i].second) << choices[i].first;
    }
    // Seven minutes matches no entry, so the box shows no selection (index -1) rather than a
    // nearby choice.
    h.model->setSetting(settings::autoLockMinutes, 7);  // stored elsewhere, none of the choices
    EXPECT_EQ(autoLock->currentIndex(), -1);

    auto* killSwitch = child<QCheckBox>(&view, "settings.killSwitch");
    EXPECT_FALSE(killSwitch->isChecked());
    killSwitch->click();
    EXPECT_TRUE(h.model->killSwitchEnabled());
    EXPECT_TRUE(h.model->killSwitch()->value());
    // The reverse direction: a model change must uncheck the box without a click.
    h.model->setKillSwitchEnabled(false);
    EXPECT_FALSE(killSwitch->isChecked());
    EXPECT_EQ(child<QLabel>(&view, "settings.version")->text(), SettingsView::versionText());
}

// The auto-lock's caption promises only what this machine does: whether it says when it sleeps and
// locks its screen, and whether sleep waits for the vault to lock.
TEST(SettingsView, TheAutoLockCaptionSaysWhatThisMachineDoes) {
    // subscribe drops its callback, so no lock events ever arrive; only the two capability flags
    // differ between cases.
    struct Source final : SystemLockEventSource {
        bool watches = false;
        bool holds = false;
        void subscribe(std::function<void(std::function<void()>)>) override {}
        bool holdsSleepUntilLocked() const override { return holds; }
        bool watchesSleepAndLockScreen() const override { return watches; }
    };
    const struct {
        bool present, watches, holds;
        const char* says;
    } cases[] = {
        {false, false, false, "does not tell Vael when it sleeps or locks the screen"},
        {true, false, false, "does not tell Vael when it sleeps or locks the screen"},
        {true, true, false, "locks as the computer wakes"},
        {true, true, true, "Sleep and the lock screen always lock immediately."},
    };
    // Fresh services per case; when present is false, systemLockEvents stays unset and the view
    // must cope with no source at all.
    for (const auto& c : cases) {
        AppModelServices services;
        if (c.present) {
            auto source = std::make_shared<Source>();
            source->watches = c.watches;
            source->holds = c.holds;
            services.systemLockEvents = source;
        }
        testing::ModelHarness h(std::move(services));
        h.create();
        SettingsView view(*h.model);
        bool found = false;
        // The sentence may sit inside a longer caption, so any label containing it counts.
        for (auto* label : view.findChildren<QLabel*>()) found = found || label->text().contains(c.says);
        EXPECT_TRUE(found) << c.says;
    }
}

TEST(SettingsView, FollowsEnrolmentAndConnectionWhileOpen) {
    testing::ServerHarness s;
    s.h.create();
    SettingsView view(s.model());
    view.show();
    auto* keyRow = child<QWidget>(&view, "settings.securityKeyRow");
    auto* status = child<QLabel>(&view, "settings.serverStatus");
    // Before any connection the security key row is hidden and the status reads local only.
    EXPECT_FALSE(keyRow->isVisibleTo(&view));
    EXPECT_EQ(status->text(), "Local only");
    s.connect("ana");
    EXPECT_TRUE(keyRow->isVisibleTo(&view));
    EXPECT_EQ(status->text(), "Connected");
    s.h.lock();
    EXPECT_EQ(status->text(), "Local only");
    // Locking drops the connection status but the key row stays, since the key remains enrolled.
    EXPECT_TRUE(keyRow->isVisibleTo(&view));
}

TEST(SettingsView, VersionFallsBackToOnePointZero) {
    // The application version is process-wide, so it is saved here and put back at the end for
    // other tests.
    const QString saved = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(SettingsView::versionText(), "Version 1.0");
    QCoreApplication::setApplicationVersion("2.3.4");
    EXPECT_EQ(SettingsView::versionText(), "Version 2.3.4");
    QCoreApplication::setApplicationVersion(saved);
}

}  // namespace
}  // namespace vael
