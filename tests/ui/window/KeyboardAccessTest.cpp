#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <set>

#include "app/model/window/DeleteTarget.h"
#include "app/ui/window/SidebarColumn.h"
#include "app/ui/window/VaultItemRowDelegate.h"
#include "ui/window/MainWindowFixtures.h"

namespace vael {
namespace {

using testing::child;
using testing::settle;
using testing::spinUntil;

// The application's node's children as a screen reader walks them: each popup menu with the names
// of its entries, in order.
std::vector<std::vector<QString>> menusInTree() {
    std::vector<std::vector<QString>> menus;
    auto* app = QAccessible::queryAccessibleInterface(QCoreApplication::instance());
    for (int i = 0; app && i < app->childCount(); ++i) {
        auto* node = app->child(i);
        if (!node || node->role() != QAccessible::PopupMenu) continue;
        EXPECT_EQ(app->indexOfChild(node), i);
        std::vector<QString> entries;
        for (int j = 0; j < node->childCount(); ++j)
            if (auto* entry = node->child(j); entry && entry->role() == QAccessible::MenuItem)
                entries.push_back(entry->text(QAccessible::Name));
        menus.push_back(entries);
    }
    return menus;
}

struct ShownRun : testing::ActiveWindowRun {
    void closeMenus() {
        while (auto* popup = QApplication::activePopupWidget()) popup->close();
        settle();
    }
};

// The row's menu (the Menu key) and a project's "+" menu are in the tree a screen reader reads,
// with their entries; from the keyboard the first entry is current.
TEST(KeyboardAccess, TheRowsMenuAndAProjectsPlusMenuAreInTheAccessibilityTree) {
    ShownRun t;
    t.v.item("GitHub");
    ASSERT_TRUE(t.onVault());
    EXPECT_TRUE(menusInTree().empty());

    t.list()->setFocus();
    t.list()->setCurrentIndex(t.list()->model()->index(0, 0));
    emit t.list()->customContextMenuRequested(t.list()->visualRect(t.list()->currentIndex()).center());
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    EXPECT_EQ(menusInTree(), (std::vector<std::vector<QString>>{{"Add 2FA Code\u2026", "Move to\u2026", "Delete"}}));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(menu)->text(QAccessible::Name), "GitHub");
    EXPECT_EQ(menu->activeAction(), menu->actions().front());
    t.closeMenus();

    auto* plus = t.vault()->findChild<QToolButton*>("sidebar.addToProject");
    ASSERT_TRUE(plus);
    plus->click();
    ASSERT_TRUE(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
    EXPECT_EQ(menusInTree(), (std::vector<std::vector<QString>>{{"New Credential\u2026", "New Folder\u2026"}}));
    t.closeMenus();
    EXPECT_TRUE(menusInTree().empty());
}

// Return on a focused button presses it, as Space does: Delete in the confirmation (not its default,
// Cancel) and the toolbar's Lock.
TEST(KeyboardAccess, ReturnOnAFocusedButtonPressesIt) {
    ShownRun t;
    const auto item = t.v.item("GitHub");
    ASSERT_TRUE(t.onVault());
    auto& window = t.vault()->window();
    const auto row = window.rows().front();

    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        window.requestDelete(DeleteTarget::item(row.id, row.name));
        auto* dialog = child<QMessageBox>(t.vault(), "deleteConfirmation");
        auto* cancel = child<QPushButton>(dialog, "deleteCancel");
        cancel->setFocus();
        QTest::keyClick(cancel, key);
        ASSERT_TRUE(spinUntil([&] { return !window.deleteTarget(); }));
        EXPECT_FALSE(t.v.peek->item(item)->deleted);
    }
    window.requestDelete(DeleteTarget::item(row.id, row.name));
    auto* destroy = child<QPushButton>(child<QMessageBox>(t.vault(), "deleteConfirmation"), "deleteConfirm");
    destroy->setFocus();
    QTest::keyClick(destroy, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return t.v.peek->item(item)->deleted; }));

    auto* lock = child<QToolButton>(t.vault(), "toolbar.lock");
    lock->setFocus();
    QTest::keyClick(lock, Qt::Key_Return);
    EXPECT_TRUE(spinUntil([&] { return t.window.screen() == MainWindow::Screen::unlock; }));
}

// Tab from the list, and Shift+Tab from the toolbar, into the detail pane scrolled away from the
// control they reach: the control is scrolled into view.
TEST(KeyboardAccess, TabIntoTheDetailPaneScrollsTheControlItReachesIntoView) {
    ShownRun t;
    t.v.item("GitHub");
    ASSERT_TRUE(t.onVault());
    // Shorter than the pane's controls: a window at a large font on a small screen.
    t.window.setMinimumSize(0, 0);
    t.window.resize(t.window.width(), 300);
    settle();
    auto* detail = child<QScrollArea>(t.vault(), "itemDetail");
    auto* bar = detail->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the pane must scroll for this test";
    const auto inView = [&] {
        auto* focused = QApplication::focusWidget();
        if (!focused || !detail->widget()->isAncestorOf(focused)) return false;
        const QRect shown(focused->mapTo(detail->viewport(), QPoint()), focused->size());
        return detail->viewport()->rect().contains(shown);
    };

    bar->setValue(bar->maximum());
    t.list()->setFocus();
    QTest::keyClick(t.list(), Qt::Key_Tab);
    EXPECT_TRUE(inView()) << "Tab from the list";

    bar->setValue(0);
    auto* first = child<QWidget>(t.vault(), "toolbar.connect");
    first->setFocus();
    QTest::keyClick(first, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(inView()) << "Shift+Tab from the toolbar";
}

// Two items of one name read apart: each row's accessible name and tooltip say its group, and the
// row shows it; the name is whole in the tooltip however narrow the row.
TEST(KeyboardAccess, RowsOfOneNameReadApartByTheirGroup) {
    ShownRun t;
    const auto work = t.v.group("Work");
    const auto home = t.v.group("Home");
    const std::string longName = "Production database read replica for the reporting cluster in eu-west";
    t.v.item("GitHub", work);
    t.v.item("GitHub", home);
    t.v.item(longName, work);
    ASSERT_TRUE(spinUntil([&] { return t.vault() && t.vault()->window().rows().size() == 3; }));
    settle();
    std::set<QString> spoken;
    for (int i = 0; i < t.list()->model()->rowCount(); ++i)
        spoken.insert(t.list()->model()->index(i, 0).data(Qt::AccessibleTextRole).toString().section(", AI access", 0, 0));
    EXPECT_TRUE(spoken.contains("GitHub, password, in Work")) << spoken.begin()->toStdString();
    EXPECT_TRUE(spoken.contains("GitHub, password, in Home"));

    // The tooltip of the long name's row.
    t.vault()->resize(900, 600);
    for (int i = 0; i < t.list()->model()->rowCount(); ++i) {
        const auto index = t.list()->model()->index(i, 0);
        if (index.data().toString().toStdString() != longName) continue;
        const QPoint at = t.list()->visualRect(index).center();
        QHelpEvent help(QEvent::ToolTip, at, t.list()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(t.list()->viewport(), &help);
        ASSERT_TRUE(spinUntil([] { return QToolTip::isVisible(); }));
        EXPECT_TRUE(QToolTip::text().contains(QString::fromStdString(longName).toHtmlEscaped())) << QToolTip::text().toStdString();
        EXPECT_TRUE(QToolTip::text().contains("Work"));
        QToolTip::hideText();
    }
}

// The delete prompt is also the window's title: at 10 pt the box is as wide as the title needs, in
// the title bar's bold, so neither is cut.
TEST(KeyboardAccess, TheDeletePromptIsWideEnoughForItsTitle) {
    const QFont before = QApplication::font();
    QFont ten = before;
    ten.setPointSize(10);
    QApplication::setFont(ten);
    {
        ShownRun t;
        t.v.item("Example Login");
        ASSERT_TRUE(t.onVault());
        const auto row = t.vault()->window().rows().front();
        t.vault()->window().requestDelete(DeleteTarget::item(row.id, row.name));
        auto* dialog = child<QMessageBox>(t.vault(), "deleteConfirmation");
        ASSERT_TRUE(spinUntil([&] { return dialog->isVisible(); }));
        settle();
        auto* prompt = child<QLabel>(dialog, "qt_msgbox_label");
        EXPECT_EQ(prompt->text(), dialog->windowTitle());
        QFont bold = prompt->font();
        bold.setBold(true);
        EXPECT_GE(prompt->width(), QFontMetrics(bold).horizontalAdvance(dialog->windowTitle()))
            << dialog->windowTitle().toStdString();
        dialog->reject();
    }
    QApplication::setFont(before);
}

// An empty vault puts the keyboard on its Add Item. The first item an agent adds takes the keyboard
// only from that button, which goes, into the rows; from anywhere else the owner put it, it stays.
TEST(KeyboardAccess, AnAgentsFirstItemLeavesTheKeyboardWhereTheOwnerPutIt) {
    for (const bool movedAway : {false, true}) {
        ShownRun t;
        ASSERT_TRUE(spinUntil([&] { return t.vault() && t.vault()->isReady() && t.vault()->isVisible(); }));
        settle();
        auto* add = child<QPushButton>(t.vault(), "addFirstItemButton");
        EXPECT_EQ(QApplication::focusWidget(), add) << movedAway;
        auto* connect = child<QToolButton>(t.vault(), "toolbar.connect");
        if (movedAway) connect->setFocus(Qt::TabFocusReason);
        testing::StoreWrites{t.v}.create("first");
        ASSERT_TRUE(spinUntil([&] { return t.list()->isVisible() && t.rows()->rowCount() == 1; }));
        settle();
        EXPECT_EQ(QApplication::focusWidget(), movedAway ? static_cast<QWidget*>(connect) : t.list()) << movedAway;
    }
}

// Agents' items sorting above the current row push it out of sight while the keyboard is elsewhere;
// Tab back into the list brings it into view, so a screen reader reads the row, not just the list.
TEST(KeyboardAccess, TabBackIntoTheListShowsTheCurrentRow) {
    ShownRun t;
    const auto mine = t.v.item("zz mine");
    ASSERT_TRUE(t.onVault());
    t.click(mine);
    child<QToolButton>(t.vault(), "toolbar.connect")->setFocus(Qt::TabFocusReason);
    testing::StoreWrites writes{t.v};
    for (int i = 0; i < 40; ++i) writes.create("agent " + std::to_string(100 + i));
    ASSERT_TRUE(spinUntil([&] { return t.rows()->rowCount() == 41; }));
    settle();
    const auto at = t.rows()->indexOf(mine);
    ASSERT_TRUE(t.highlighted(mine));
    ASSERT_FALSE(t.list()->viewport()->rect().intersects(t.list()->visualRect(at)));

    t.list()->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(t.list()->viewport()->rect().contains(t.list()->visualRect(at)));
    auto* list = QAccessible::queryAccessibleInterface(t.list());
    ASSERT_TRUE(list && list->focusChild());
    EXPECT_TRUE(list->focusChild()->text(QAccessible::Name).startsWith("zz mine"));
}

}  // namespace
}  // namespace vael
