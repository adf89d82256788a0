// Where the keyboard lands in the main window: focus after a lock, Tab through the columns, Escape and
// Delete.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <string>
#include <vector>

#include "app/model/window/DeleteTarget.h"
#include "app/ui/window/AddItemSheet.h"
#include "ui/window/MainWindowFixtures.h"

namespace vael {
namespace {

using testing::ActiveWindowRun;
using testing::child;
using testing::settle;
using testing::spinUntil;

TEST(MainWindowKeys, EveryLockLeavesThePassphraseFieldReadyToType) {
    ActiveWindowRun t;
    t.v.item("GitHub");
    ASSERT_TRUE(t.onVault());
    const std::pair<const char*, std::function<void()>> locks[] = {
        {"Ctrl+L", [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::ControlModifier); }},
        {"the toolbar's Lock", [&] { child<QToolButton>(t.vault(), "toolbar.lock")->click(); }},
        {"auto-lock", [&] { t.v.h.timers->advance(std::chrono::minutes(settings::autoLockMinutes.fallback + 1)); }},
        {"a screen lock", [&] { t.v.m.lockForSystemEvent(); }},
    };
    for (const auto& [name, lock] : locks) {
        lock();
        ASSERT_TRUE(spinUntil([&] { return t.window.screen() == MainWindow::Screen::unlock; })) << name;
        settle();
        auto* field = child<QLineEdit>(t.window.page(), "unlock.passphrase");
        EXPECT_EQ(QApplication::focusWidget(), field) << name;
        QTest::keyClicks(QApplication::focusWidget(), testing::kPassphrase);
        EXPECT_EQ(field->text(), testing::kPassphrase) << name;
        EXPECT_TRUE(child<QPushButton>(t.window.page(), "unlock.unlock")->isEnabled()) << name;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ASSERT_TRUE(t.onVault()) << name;
    }
}

// Tab runs in the order the columns are seen: from the list on to the detail, then the toolbar,
// the sidebar and back to the list.
TEST(MainWindowKeys, TabVisitsEveryColumnInTurn) {
    ActiveWindowRun t;
    t.v.item("GitHub", std::nullopt, {{"password", ItemField::Kind::password, "x", true}});
    ASSERT_TRUE(t.onVault());
    auto* list = child<QListView>(t.vault(), "itemList");
    list->setCurrentIndex(list->model()->index(0, 0));
    ASSERT_TRUE(spinUntil([&] { return !t.screens.detailGroups.empty(); }));
    settle();
    list->setFocus();
    const auto region = [&](QWidget* w) -> std::string {
        for (; w; w = w->parentWidget()) {
            const auto name = w->objectName();
            if (name == "toolbar" || name == "sidebarColumn" || name == "listColumn" || name == "detailColumn")
                return name.toStdString();
        }
        return "elsewhere";
    };
    std::vector<std::string> visited{"listColumn"};
    for (int step = 0; step < 60; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        const auto at = region(QApplication::focusWidget());
        if (at != visited.back()) visited.push_back(at);
        if (QApplication::focusWidget() == list) break;
    }
    EXPECT_EQ(visited,
              (std::vector<std::string>{"listColumn", "detailColumn", "toolbar", "sidebarColumn", "listColumn"}));
}

// Ctrl+F is the search, Down from it the results; after Add Item the new item is chosen and the
// keyboard is on its row, the highlighted one, the search that would hide it ended.
TEST(MainWindowKeys, FindGoesToTheSearchAndTheKeyboardFollowsWhatWasAdded) {
    ActiveWindowRun t;
    t.v.item("Alpha");
    t.v.item("Beta");
    ASSERT_TRUE(t.onVault());
    auto* search = child<QLineEdit>(t.vault(), "toolbar.search");
    child<QWidget>(t.vault(), "toolbar.connect")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), search);
    QTest::keyClicks(search, "beta");
    QTest::keyClick(search, Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), t.list());
    const auto current = t.rows()->rowAt(t.list()->currentIndex());
    ASSERT_TRUE(current);
    EXPECT_EQ(current->name, "Beta");

    auto& window = t.vault()->window();
    window.requestAddItem(std::nullopt);
    auto* sheet = child<AddItemSheet>(t.vault(), "addItem");
    QTest::keyClicks(child<QLineEdit>(sheet, "addItem.name"), "Zulu");
    QTest::keyClicks(child<QLineEdit>(sheet, "addItem.value"), "secret");
    QTest::keyClick(child<QLineEdit>(sheet, "addItem.value"), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return window.selectedRow() && window.selectedRow()->name == "Zulu"; }));
    // The window's keyboard place, which it takes again once the sheet's window has gone.
    ASSERT_TRUE(spinUntil([&] { return t.window.focusWidget() == t.list(); }));
    settle();
    EXPECT_TRUE(t.highlighted(window.selectedRow()->id));
    EXPECT_EQ(t.list()->selectionModel()->selectedIndexes().size(), 1);
    EXPECT_EQ(search->text(), "");
    EXPECT_EQ(t.rows()->rowCount(), 3);
}

TEST(MainWindowKeys, EscapeAndDeleteDoWhatTheyShow) {
    ActiveWindowRun t;
    t.v.item("GitHub");
    ASSERT_TRUE(t.onVault());
    auto& window = t.vault()->window();

    // Escape in the search field clears it.
    auto* search = child<QLineEdit>(t.vault(), "toolbar.search");
    search->setFocus();
    QTest::keyClicks(search, "git");
    EXPECT_EQ(window.search(), "git");
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_EQ(window.search(), "");

    // Delete on the selected row asks what its menu's "Delete" asks.
    auto* list = child<QListView>(t.vault(), "itemList");
    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 0));
    ASSERT_TRUE(spinUntil([&] { return window.selectedRow().has_value(); }));
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_TRUE(window.deleteTarget());
    EXPECT_EQ(*window.deleteTarget(), DeleteTarget::item(window.selectedRow()->id, "GitHub"));
    auto* dialog = child<QMessageBox>(t.vault(), "deleteConfirmation");
    dialog->reject();
    settle();

    // Escape closes the codes window.
    t.window.findChild<QAction*>("codesWindowAction")->trigger();
    QPointer<QWidget> codes = t.window.findChild<QWidget*>("codesWindow");
    ASSERT_TRUE(codes);
    ASSERT_TRUE(QTest::qWaitForWindowActive(codes));
    QTest::keyClick(codes, Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return !codes || !codes->isVisible(); }));
}

}  // namespace
}  // namespace vael
