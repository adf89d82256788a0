// The vault window's sidebar: its "+" buttons as the keyboard and a screen reader reach them, and its
// disclosures.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include "app/model/window/VaultWindowModel.h"
#include "app/ui/window/SidebarColumn.h"
#include "model/ItemFixtures.h"
#include "ui/ItemUiFixtures.h"
#include "ui/UiFixtures.h"

namespace vael {
namespace {

using testing::await;
using testing::OpenVault;
using testing::settle;

// The sidebar's "+" are buttons: named, in the Tab chain after the tree, and a click on one leaves
// the row under it as it was.
TEST(SidebarColumn, PlusButtonsAreNamedFocusableAndLeaveTheRowAlone) {
    OpenVault v;
    ASSERT_TRUE(await(v.m.createProject("Acme & <b>Co</b>")).has_value());
    VaultWindowModel window(v.m);
    await(window.refresh());
    SidebarColumn column(window);
    column.resize(240, 500);
    column.show();
    column.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&column));
    settle();
    auto* newProject = testing::child<QToolButton>(&column, "sidebar.newProject");
    auto* addTo = testing::child<QToolButton>(&column, "sidebar.addToProject");
    ASSERT_TRUE(newProject && addTo);
    EXPECT_EQ(newProject->accessibleName(), "New project");
    EXPECT_EQ(addTo->accessibleName(), "Add to Acme & <b>Co</b>");
    EXPECT_EQ(addTo->toolTip(), "<qt>Add to Acme &amp; &lt;b&gt;Co&lt;/b&gt;</qt>");
    EXPECT_TRUE(newProject->isVisible());
    EXPECT_TRUE(addTo->isVisible());
    testing::snapshot(column, "sidebar-plus-buttons");
    // A screen reader finds both in the tree it walks, with their names.
    for (const char* name : {"New project", "Add to Acme & <b>Co</b>"}) {
        auto* found = testing::reachableAccessible(&column, name);
        ASSERT_TRUE(found) << name;
        EXPECT_EQ(found->role(), QAccessible::Button) << name;
    }

    column.tree()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(column.tree(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), newProject);
    QTest::keyClick(newProject, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), addTo);

    auto* delegate = static_cast<SidebarDelegate*>(column.tree()->itemDelegate());
    QSignalSpy asked(delegate, &SidebarDelegate::plusClicked);
    QModelIndex project;
    for (int row = 0; row < column.tree()->model()->rowCount(); ++row) {
        const auto section = column.tree()->model()->index(row, 0);
        for (int inner = 0; inner < column.tree()->model()->rowCount(section); ++inner) {
            const auto index = column.tree()->model()->index(inner, 0, section);
            if (index.data().toString() == "Acme & <b>Co</b>") project = index;
        }
    }
    ASSERT_TRUE(project.isValid());
    const bool open = column.tree()->isExpanded(project);
    QObject::connect(delegate, &SidebarDelegate::plusClicked, &column, [] {
        // The project's add menu pops up; close it so the test goes on.
        QTimer::singleShot(0, [] {
            if (auto* popup = QApplication::activePopupWidget()) popup->close();
        });
    });
    QTest::keyClick(addTo, Qt::Key_Space);
    settle();
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.front().front().value<QModelIndex>(), project);
    EXPECT_EQ(column.tree()->isExpanded(project), open);
}

// The sidebar over a vault's window model, shown and filled; rows are found by their text.
struct ShownSidebar {
    VaultWindowModel window;
    SidebarColumn column{window};
    QTreeView* tree = column.tree();
    explicit ShownSidebar(AppModel& app) : window(app) {
        column.resize(240, 500);
        column.show();
        await(window.refresh());
        settle();
    }
    QModelIndex find(const QString& text) const {
        auto* model = tree->model();
        const auto hits =
            model->match(model->index(0, 0), Qt::DisplayRole, text, 1, Qt::MatchRecursive | Qt::MatchExactly);
        return hits.isEmpty() ? QModelIndex() : hits.front();
    }
};

// Projects and groups start closed; what the user opens stays open through refreshes that rebuild
// the rows; the "+" opens its menu without toggling its project.
TEST(SidebarColumn, DisclosuresStartClosedAndKeepTheUsersChoice) {
    OpenVault v;
    const auto top = v.group("top");
    v.group("beta", AppModel::localOrgID(), top);
    ShownSidebar shown(v.m);
    auto& window = shown.window;
    auto& column = shown.column;
    auto* tree = shown.tree;
    const auto find = [&](const QString& text) { return shown.find(text); };
    const auto personal = find("Personal");
    ASSERT_TRUE(personal.isValid());
    EXPECT_TRUE(tree->isExpanded(personal.parent()));  // the section
    EXPECT_FALSE(tree->isExpanded(personal));
    EXPECT_FALSE(tree->isExpanded(find("top")));
    EXPECT_FALSE(window.isProjectExpanded(AppModel::localOrgID()));

    // A click on the name opens the project; the user opens "top".
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(personal).center() - QPoint(40, 0));
    EXPECT_TRUE(window.isProjectExpanded(AppModel::localOrgID()));
    tree->expand(find("top"));

    // A new group rebuilds the rows: the choices stay, the new group starts closed.
    const auto other = v.group("other");
    v.group("inner", AppModel::localOrgID(), other);
    await(window.refresh());
    settle();
    ASSERT_TRUE(find("other").isValid());
    EXPECT_TRUE(tree->isExpanded(find("Personal")));
    EXPECT_TRUE(tree->isExpanded(find("top")));
    EXPECT_FALSE(tree->isExpanded(find("other")));

    // The "+" only opens the add menu.
    const QRect row = tree->visualRect(find("Personal"));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, SidebarDelegate::plusRect(row).center());
    settle();
    EXPECT_TRUE(tree->isExpanded(find("Personal")));
    EXPECT_TRUE(window.isProjectExpanded(AppModel::localOrgID()));
    auto* menu = column.findChild<QMenu*>();
    ASSERT_TRUE(menu);
    menu->close();
}

// A group made in a closed project (or below a closed group) is shown: its path opens. Groups
// that arrive otherwise leave the disclosures as they are.
TEST(SidebarColumn, ANewGroupOpensItsWayIntoView) {
    OpenVault v;
    const auto top = v.group("top");
    ShownSidebar shown(v.m);
    auto& window = shown.window;
    auto* tree = shown.tree;
    const auto find = [&](const QString& text) { return shown.find(text); };
    const auto project = AppModel::localOrgID();
    ASSERT_FALSE(window.isProjectExpanded(project));

    v.group("synced elsewhere");
    await(window.refresh());
    settle();
    EXPECT_FALSE(window.isProjectExpanded(project));

    window.requestStructure(StructureSheet::newGroup(project, top));
    await(window.structureSheet()->save(v.m, "inner"));
    window.clearStructureSheet();
    await(window.refresh());
    settle();
    EXPECT_TRUE(window.isProjectExpanded(project));
    EXPECT_TRUE(tree->isExpanded(find("Personal")));
    EXPECT_TRUE(tree->isExpanded(find("top")));
    EXPECT_TRUE(tree->visualRect(find("inner")).isValid());
}

}  // namespace
}  // namespace vael
