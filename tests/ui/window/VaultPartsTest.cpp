/*
 * Tests the vault window's parts (the structure and new-item sheets, the toolbar, the item list
 * column, the sync pill and the row delegate) against a vault opened by the OpenVault fixture.
 * Each test builds a widget over the live model and drives it with QTest key and mouse events. It
 * then waits with settle, await or spinUntil before it reads back widget state or what the store
 * now holds. Sheets are held through QPointer, so a test can tell a sheet that deleted itself from
 * one that is only hidden.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/ItemUiFixtures.h"
#include "app/ui/window/AddItemSheet.h"
#include "app/ui/widgets/ErrorLabel.h"
#include "app/ui/window/SidebarColumn.h"
#include "app/ui/window/StructureEditSheet.h"
#include "app/ui/window/ItemListColumn.h"
#include "app/ui/window/SidebarColumn.h"
#include "app/ui/ScreenFactory.h"
#include "app/ui/window/SyncStatusPill.h"
#include "app/model/window/SidebarModel.h"
#include "app/model/window/VaultWindowModel.h"
#include "app/ui/window/VaultItemRowDelegate.h"
#include "app/ui/window/VaultToolbar.h"
#include "app/ui/design/SymbolCatalog.h"
#include "app/ui/design/TierViews.h"
#include "app/ui/design/VaelTheme.h"
#include "app/model/window/VaultWindowModel.h"
#include "model/ItemFixtures.h"

namespace vael {
namespace {

using testing::await;
using testing::child;
using testing::OpenVault;
using testing::settle;

// The sheets open over this, as they do over the vault window.
struct Host {
    QWidget window;
    // The window is sized and shown before any sheet opens, so each sheet has a visible parent and
    // its geometry and visibility can be checked.
    Host() {
        window.resize(900, 640);
        window.show();
    }
};

// MARK: - structure sheet

TEST(StructureEditSheet, BlankNameKeepsSaveOffAndReturnThenWritesNothing) {
    // Each test builds its own OpenVault, so what one test writes is not seen by the next.
    OpenVault v;
    Host host;
    // The QPointer turns null once the sheet deletes itself; that is how the test later tells
    // "closed and deleted" from "hidden".
    QPointer<StructureEditSheet> sheet = new StructureEditSheet(StructureSheet::newProject(), v.m, &host.window);
    sheet->open();
    EXPECT_EQ(sheet->width(), 380);
    auto* field = child<QLineEdit>(sheet, "structureSheet.name");
    auto* save = child<QPushButton>(sheet, "structureSheet.save");
    EXPECT_EQ(field->placeholderText(), "Project name");
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(save->isEnabled());
    // Spaces and a tab count as a blank name, so Save must stay off.
    QTest::keyClicks(field, "  \t");
    EXPECT_FALSE(save->isEnabled());

    // Return on a blank name still closes the sheet. The checks below show nothing was written:
    // the tree keeps its single node and no error message is set.
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_TRUE(sheet.isNull());  // closed at once and deleted
    EXPECT_EQ(await(v.m.vaultTree()).size(), 1u);
    EXPECT_FALSE(v.m.errorMessage());
}

TEST(StructureEditSheet, RenameOpensWithTheNameAndSavesTheTrimmedText) {
    OpenVault v;
    Host host;
    const auto group = v.group("Work");
    QPointer<StructureEditSheet> sheet =
        new StructureEditSheet(StructureSheet::renameGroup(group, "Work"), v.m, &host.window);
    sheet->open();
    EXPECT_EQ(child<QLabel>(sheet, "structureSheet.title")->text(), "Rename Group");
    auto* field = child<QLineEdit>(sheet, "structureSheet.name");
    EXPECT_EQ(field->text(), "Work");
    EXPECT_EQ(field->placeholderText(), "Group name");
    // The padded text must be trimmed before it is stored, so " Office " is saved as "Office".
    field->setText(" Office ");
    QTest::mouseClick(child<QPushButton>(sheet, "structureSheet.save"), Qt::LeftButton);
    // Either a deleted or a hidden sheet passes here; settle then lets the pending rename finish
    // before the tree is read.
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
    settle();
    const auto tree = await(v.m.vaultTree());
    // Only the renamed group under the first project node is checked; the other groups are left
    // alone.
    for (const auto& node : tree.at(0).groups) {
        if (node.id == group) {
            EXPECT_EQ(node.name, "Office");
        }
    }
}

// MARK: - new-item sheet

const char* const kPaste =
    "https://github.com/login\n"
    "username: alice@example.org\n"
    "password: hunter2secret\n";

TEST(AddItemSheet, PasteThenAddStoresTheItemAndCloses) {
    OpenVault v;
    Host host;
    const auto project = *await(v.m.createProject("Client"));
    // B is made before A and Sub sits under B, so the combo must sort by name and join nested
    // names: A, B, "B / Sub", three entries in all.
    const auto b = v.group("B", project);
    const auto a = v.group("A", project);
    v.group("Sub", project, b);
    // The sheet is given the same ProjectNode the vault tree reports, found by matching the
    // project id.
    AppModel::ProjectNode node;
    for (auto& p : await(v.m.vaultTree()))
        if (p.id == project) node = p;
    int reloads = 0;
    // The reload callback is a coroutine that only counts its calls; a successful add must run it
    // exactly once.
    QPointer<AddItemSheet> sheet = new AddItemSheet(v.m, node, [&]() -> QCoro::Task<> {
        ++reloads;
        co_return;
    }, &host.window);
    sheet->open();
    // With a location section and no pasted rows the sheet is 460×580.
    EXPECT_EQ(sheet->size(), QSize(460, 580));
    auto* folder = child<QComboBox>(sheet, "addItem.folder");
    ASSERT_EQ(folder->count(), 3);
    EXPECT_EQ(folder->itemText(0), "A");
    EXPECT_EQ(folder->itemText(2), "B / Sub");
    EXPECT_EQ(sheet->model().targetGroupID(), a);
    EXPECT_FALSE(child<QPushButton>(sheet, "addItem.add")->isEnabled());

    // Setting the paste text parses it at once. The name comes from the URL's host, the website is
    // the first line, and two draft rows appear, which grows the sheet by 76 px to 656.
    child<QPlainTextEdit>(sheet, "addItem.smartPaste")->setPlainText(kPaste);
    EXPECT_EQ(sheet->size(), QSize(460, 656));
    EXPECT_EQ(child<QLineEdit>(sheet, "addItem.name")->text(), "github.com");
    EXPECT_EQ(child<QLineEdit>(sheet, "addItem.website")->text(), "https://github.com/login");
    const auto values = sheet->findChildren<QLineEdit*>("addItem.draftValue");
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(values[0]->echoMode(), QLineEdit::Normal);    // the username
    EXPECT_EQ(values[1]->echoMode(), QLineEdit::Password);  // the password, masked
    // The second reveal button belongs to the password row; clicking it unmasks that value.
    QTest::mouseClick(sheet->findChildren<QToolButton*>("addItem.draftReveal")[1], Qt::LeftButton);
    EXPECT_EQ(values[1]->echoMode(), QLineEdit::Normal);
    // Draft labels keep a fixed width of 110 px.
    EXPECT_EQ(child<QLineEdit>(sheet, "addItem.draftLabel")->width(), 110);

    // Index 1 is "B", so the item must land in B rather than in the default folder A, as the store
    // check below confirms.
    folder->setCurrentIndex(1);
    QTest::mouseClick(child<QPushButton>(sheet, "addItem.add"), Qt::LeftButton);
    // While the add runs, the busy indicator shows and Add is disabled, so a second click cannot
    // submit twice.
    EXPECT_TRUE(child<QWidget>(sheet, "addItem.busy")->isVisible());
    EXPECT_FALSE(child<QPushButton>(sheet, "addItem.add")->isEnabled());
    // A successful add closes and deletes the sheet; the test spins until the QPointer goes null.
    ASSERT_TRUE(testing::spinUntil([&] { return sheet.isNull(); }));
    settle();
    EXPECT_EQ(reloads, 1);
    const auto stored = v.peek->items(b);
    ASSERT_EQ(stored.size(), 1u);
    const auto payload = v.payloadOf(stored[0].id);
    EXPECT_EQ(payload.name, "github.com");
    EXPECT_EQ(payload.fields.size(), 2u);
    // The password was revealed in the sheet before adding, so it is stored as not concealed.
    EXPECT_FALSE(payload.fields[1].concealed);
}

TEST(AddItemSheet, AFailedAddShowsTheSentenceAndKeepsTheEntries) {
    OpenVault v;
    Host host;
    // No project node and no reload callback: the location section is left out, which makes the
    // sheet 56 px shorter (524 against 580), and the item goes to the local collection.
    QPointer<AddItemSheet> sheet = new AddItemSheet(v.m, std::nullopt, {}, &host.window);
    sheet->open();
    EXPECT_EQ(sheet->size(), QSize(460, 524));
    EXPECT_EQ(sheet->findChild<QWidget*>("addItem.locationSection"), nullptr);
    QTest::keyClicks(child<QLineEdit>(sheet, "addItem.name"), "Mail");
    QTest::keyClicks(child<QLineEdit>(sheet, "addItem.value"), "pw");
    EXPECT_EQ(child<QLineEdit>(sheet, "addItem.value")->echoMode(), QLineEdit::Password);
    // This trigger aborts every insert into items, so the add fails inside the store.
    v.sql("CREATE TRIGGER refuse_items BEFORE INSERT ON items BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    QTest::keyClick(child<QLineEdit>(sheet, "addItem.value"), Qt::Key_Return);  // the default action
    // A failed add keeps the sheet open, so the wait is for busy to clear rather than for the
    // sheet to vanish.
    ASSERT_TRUE(testing::spinUntil([&] { return !sheet->model().busy(); }));
    ASSERT_FALSE(sheet.isNull());
    // The failure shows a fixed sentence, keeps what was typed and enables Add again for a retry.
    EXPECT_EQ(child<ErrorLabel>(sheet, "addItem.error")->message(), "Couldn't add item. Please try again.");
    EXPECT_EQ(child<QLineEdit>(sheet, "addItem.name")->text(), "Mail");
    EXPECT_EQ(child<QLineEdit>(sheet, "addItem.value")->text(), "pw");
    EXPECT_TRUE(child<QPushButton>(sheet, "addItem.add")->isEnabled());

    // Cancel while an add runs: the add ends in the model, the sheet is gone at once.
    v.sql("DROP TRIGGER refuse_items;");
    // Add starts with the trigger gone, and Cancel comes straight after it while the add is still
    // running.
    QTest::mouseClick(child<QPushButton>(sheet, "addItem.add"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(sheet, "addItem.cancel"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(sheet.isNull());
    // The sheet is gone, yet the add still completes in the model: exactly one item reaches the
    // local collection.
    EXPECT_EQ(v.peek->items(AppModel::localCollectionID()).size(), 1u);
}

// The rows Smart Paste adds come in the Tab order after the website above them, before the tier and
// the footer, however often the paste changes.
TEST(AddItemSheet, PastedRowsComeInTheTabOrderWhereTheyStand) {
    OpenVault v;
    Host host;
    QPointer<AddItemSheet> sheet = new AddItemSheet(v.m, std::nullopt, {}, &host.window);
    sheet->open();
    auto* paste = child<QPlainTextEdit>(sheet, "addItem.smartPaste");
    // The first paste yields one row and the second yields two, so the rows are rebuilt before the
    // order is read.
    paste->setPlainText("https://github.com/login\nusername: alice");
    paste->setPlainText(kPaste);
    settle();
    std::vector<QString> order;
    // The walk follows the focus chain from the website field. It keeps only visible, enabled,
    // Tab-focusable widgets and stops at Cancel; the cap of 20 ends the loop if Cancel is never
    // reached.
    for (QWidget* at = child<QLineEdit>(sheet, "addItem.website"); order.size() < 20; at = at->nextInFocusChain()) {
        if (!at->isVisibleTo(sheet) || !(at->focusPolicy() & Qt::TabFocus) || !at->isEnabled()) continue;
        order.push_back(at->objectName());
        if (at->objectName() == "addItem.cancel") break;
    }
    const std::vector<QString> row{"addItem.draftLabel", "addItem.draftValue", "addItem.draftReveal",
                                   "addItem.draftRemove"};
    std::vector<QString> expected{"addItem.website"};
    // There are two pasted rows (username, password) with four Tab stops each.
    for (int i = 0; i < 2; ++i) expected.insert(expected.end(), row.begin(), row.end());
    // The tiers are one stop, at the choice.
    expected.push_back("tierChip." + child<TierChipPicker>(sheet, "addItem.tier")->tierID());
    expected.push_back("addItem.cancel");
    EXPECT_EQ(order, expected);
    delete sheet;
}

// Names an agent or another member wrote may hold bidirectional controls: the sheet's lists, captions
// and sentences show them without.
TEST(AddItemSheet, StoredNamesShowWithoutWhatCouldReorderTheirLine) {
    OpenVault v;
    Host host;
    // U+202E is the right-to-left override that could reverse how the rest of a line displays.
    const QChar override(0x202E);
    const auto nodeOf = [&](const Uuid& project) {
        for (auto& node : await(v.m.vaultTree()))
            if (node.id == project) return node;
        return AppModel::ProjectNode{};
    };
    const auto empty = v.storedProject("Cli\u202Eent");
    QPointer<AddItemSheet> sheet = new AddItemSheet(v.m, nodeOf(empty), {}, &host.window);
    EXPECT_EQ(child<QLabel>(sheet, "addItem.newFolder")->text(), "Saved to a new \u201CGeneral\u201D folder in Client");
    delete sheet;

    const auto project = *await(v.m.createProject("Ops"));
    v.storedGroup("Deploy\u202Etset", project);
    sheet = new AddItemSheet(v.m, nodeOf(project), {}, &host.window);
    EXPECT_EQ(child<QComboBox>(sheet, "addItem.folder")->itemText(0), "Deploytset");
    auto* error = child<ErrorLabel>(sheet, "addItem.error");
    // Even a message set straight on the label has the control removed, both on screen and in the
    // accessible name.
    error->setMessage(
        std::optional<std::string>("An item named \u201Cx\u201D already exists in \u201CDeploy\u202Etset\u201D."));
    EXPECT_FALSE(error->message().contains(override));
    EXPECT_FALSE(error->accessibleName().contains(override));
    delete sheet;
}

// MARK: - toolbar

TEST(VaultToolbar, SwapsOnTheConnectionAndTakesItsShortcutsOnlyInsideThePage) {
    OpenVault v;
    // The page sits in a window beside other widgets, as the vault page sits in the main window.
    QWidget window;
    // The page holds the toolbar and a body field, and the window adds a field outside the page,
    // so shortcut scope can be tested from both sides.
    auto* page = new QWidget(&window);
    auto* outside = new QLineEdit(&window);
    auto* toolbar = new VaultToolbar(v.m, page);
    auto* body = new QLineEdit(page);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->addWidget(toolbar);
    pageLayout->addWidget(body);
    auto* windowLayout = new QVBoxLayout(&window);
    windowLayout->addWidget(page);
    windowLayout->addWidget(outside);
    window.resize(1000, 160);
    window.show();
    window.activateWindow();
    // Focus and shortcuts only act in an active window, so the test waits for activation first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    auto* connect = child<QWidget>(toolbar, "toolbar.connect");
    auto* sharing = child<QWidget>(toolbar, "toolbar.sharing");
    // Disconnected: Connect shows, while Sharing and the sync pill stay hidden.
    EXPECT_TRUE(connect->isVisible());
    EXPECT_FALSE(sharing->isVisible());
    EXPECT_FALSE(toolbar->syncPill()->isVisible());
    EXPECT_EQ(connect->toolTip(), "Connect this vault to the Vael server");
    EXPECT_EQ(child<QToolButton>(toolbar, "toolbar.addItem")->toolTip(), "Add item (Ctrl+N) \u2014 more in the menu");
    EXPECT_EQ(child<QToolButton>(toolbar, "toolbar.addItem")->popupMode(), QToolButton::MenuButtonPopup);
    EXPECT_EQ(child<QWidget>(toolbar, "toolbar.lock")->accessibleName(), "Lock");
    EXPECT_EQ(child<QWidget>(toolbar, "toolbar.lock")->accessibleDescription(), "Lock the vault (Ctrl+L)");
    EXPECT_EQ(child<QLineEdit>(toolbar, "toolbar.search")->placeholderText(), "Search items");

    // Connecting swaps Connect for Sharing and shows the pill; settle lets the toolbar redo its
    // layout.
    v.m.setServerConnected(true);
    settle();  // the toolbar lays its buttons out again
    EXPECT_FALSE(connect->isVisible());
    EXPECT_TRUE(sharing->isVisible());
    EXPECT_TRUE(toolbar->syncPill()->isVisible());
    EXPECT_EQ(toolbar->syncPill()->toolTip().toStdString(), "Vault sync with " + serverHost(v.m.serverEndpoint()));

    QSignalSpy newItem(toolbar, &VaultToolbar::newItemRequested);
    QSignalSpy sharingAsked(toolbar, &VaultToolbar::sharingRequested);
    // A click at (8, 8) lands on the button part of the MenuButtonPopup, not on its arrow, so it
    // emits newItemRequested instead of opening the menu.
    QTest::mouseClick(child<QToolButton>(toolbar, "toolbar.addItem"), Qt::LeftButton, {}, QPoint(8, 8));
    QTest::mouseClick(sharing, Qt::LeftButton);
    EXPECT_EQ(newItem.count(), 1);
    EXPECT_EQ(sharingAsked.count(), 1);
    const auto entries = child<QToolButton>(toolbar, "toolbar.addItem")->menu()->actions();
    // The add menu holds five entries, with a separator at index 3.
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(entries[1]->text(), "New 2FA Code\u2026");
    EXPECT_TRUE(entries[3]->isSeparator());

    // Outside the page the shortcuts do nothing.
    outside->setFocus();
    // Ctrl+N and Ctrl+L sent from outside the page must emit nothing and must keep the session.
    QTest::keyClick(outside, Qt::Key_N, Qt::ControlModifier);
    QTest::keyClick(outside, Qt::Key_L, Qt::ControlModifier);
    settle();
    EXPECT_EQ(newItem.count(), 1);
    EXPECT_TRUE(v.m.hasSession());

    body->setFocus();
    QTest::keyClick(body, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(newItem.count(), 2);
    // Locking finishes asynchronously, so the test spins until the phase reads locked.
    QTest::keyClick(body, Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(testing::spinUntil([&] { return v.m.phase() == AppModel::Phase::locked; }));
    EXPECT_FALSE(v.m.hasSession());
    settle();
    EXPECT_FALSE(toolbar->syncPill()->isVisible());  // the lock ends the connection
}

// A toolbar alone on an active page.
class VaultToolbarPage : public ::testing::Test {
protected:
    void SetUp() override {
        (new QVBoxLayout(&page))->addWidget(toolbar);
        page.resize(1000, 80);
        page.show();
        page.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    }

    // The member order matters: v and page are built before toolbar, which needs v.m and &page.
    // The page owns and deletes the toolbar before v is destroyed.
    OpenVault v;
    QWidget page;
    VaultToolbar* toolbar = new VaultToolbar(v.m, &page);
};

// Each toolbar button is named by its label, described by its help, and reached by Tab in the
// order it shows.
TEST_F(VaultToolbarPage, ButtonsAreNamedByTheirLabelAndTakeTabInOrder) {
    // Search has no help text, so its expected description is empty.
    const struct {
        const char* object;
        QString name;
        QString description;
    } buttons[] = {
        {"toolbar.connect", "Connect", "Connect this vault to the Vael server"},
        {"toolbar.newProject", "New Project", "New project"},
        {"toolbar.addItem", "Add Item", "Add item (Ctrl+N) \u2014 more in the menu"},
        {"toolbar.lock", "Lock", "Lock the vault (Ctrl+L)"},
        {"toolbar.search", "Search items", ""},
    };
    // Focus starts on the first button. Each Tab must land on the next entry in the table, which
    // proves the Tab order matches the shown order.
    child<QWidget>(toolbar, buttons[0].object)->setFocus(Qt::TabFocusReason);
    for (const auto& b : buttons) {
        auto* widget = child<QWidget>(toolbar, b.object);
        EXPECT_EQ(widget->accessibleName(), b.name);
        EXPECT_EQ(widget->accessibleDescription(), b.description) << b.object;
        EXPECT_EQ(QApplication::focusWidget(), widget) << b.object;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
}

// The add menu's entries are reachable without a mouse: Down on the focused control opens the menu,
// whose last entry imports; Space stays the control's own click.
TEST_F(VaultToolbarPage, AddMenuOpensFromTheKeyboard) {
    auto* add = child<QToolButton>(toolbar, "toolbar.addItem");
    add->setFocus(Qt::TabFocusReason);
    QSignalSpy newItem(toolbar, &VaultToolbar::newItemRequested);
    QSignalSpy import(toolbar, &VaultToolbar::importRequested);

    // Space is the button's own click, so it requests a new item instead of opening the menu.
    QTest::keyClick(add, Qt::Key_Space);
    EXPECT_EQ(newItem.count(), 1);
    bool shown = false;
    // The menu runs its own loop: the keys that pick its last entry come from inside it.
    QTimer::singleShot(0, add, [&] {
        auto* menu = add->menu();
        shown = menu->isVisible();
        QTest::keyClick(menu, Qt::Key_Up);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // Down opens the menu without clicking the button.
    QTest::keyClick(add, Qt::Key_Down);
    settle();
    EXPECT_TRUE(shown);
    EXPECT_EQ(import.count(), 1);
    // The count is still one: opening the menu did not request a new item.
    EXPECT_EQ(newItem.count(), 1);
}

// The list reads each row out with its tier, in the locale's name order.
TEST(ItemListColumn, RowsReadOutTheirTierInNameOrder) {
    OpenVault v;
    v.item("zeta");
    // This item is stored with the human_gated tier, which reads out as "Gated" below.
    v.item("Bank", std::nullopt, {{"password", ItemField::Kind::password, "x", true}}, "human_gated");
    v.item("alpha");
    VaultWindowModel window(v.m);
    ScreenFactory screens(v.m);
    ItemListColumn column(window, screens);
    await(window.refresh());
    auto* list = column.findChild<QListView*>("itemList");
    ASSERT_TRUE(list);
    auto* model = list->model();
    ASSERT_EQ(model->rowCount(), 3);
    // The list uses locale order, not code-point order, so "alpha" comes before "Bank" even though
    // 'B' < 'a' in ASCII.
    EXPECT_EQ(model->index(0, 0).data().toString(), "alpha");
    EXPECT_EQ(model->index(1, 0).data().toString(), "Bank");
    EXPECT_EQ(model->index(2, 0).data().toString(), "zeta");
    // The readout joins the name, field label, collection and tier, separated by commas.
    EXPECT_EQ(model->index(1, 0).data(Qt::AccessibleTextRole).toString(), "Bank, password, in local, AI access: Gated");
}

// A new row in a long list is laid out with all the others in the next turn, so it is drawn then: the
// list is never laid out again a part a turn after each insert.
TEST(ItemListColumn, ARowAddedToALongListIsLaidOutInTheNextTurn) {
    OpenVault v;
    std::vector<ItemPayload> payloads(12000);
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        // The suffixes run from 10000 to 21999, so every name has the same width and name order
        // matches index order.
        payloads[i].name = "Item " + std::to_string(10000 + i);
        payloads[i].fields = {{"password", ItemField::Kind::password, "x", true}};
    }
    await(v.m.addItems(std::move(payloads), "login", "injectable"));
    VaultWindowModel window(v.m);
    ScreenFactory screens(v.m);
    ItemListColumn column(window, screens);
    column.resize(320, 600);
    column.show();
    await(window.refresh());
    settle();
    auto* list = column.list();
    // This lambda recomputes the last row's rectangle from the model's current row count each time
    // it is called.
    const auto lastRect = [&] { return list->visualRect(list->model()->index(list->model()->rowCount() - 1, 0)); };
    ASSERT_TRUE(lastRect().isValid());
    // "Zulu" sorts after every "Item …" name, so it becomes row 12000.
    v.item("Zulu");
    await(window.refresh());
    // Only one event-loop turn runs here; the new row must already have a valid rectangle after
    // it.
    QCoreApplication::processEvents();
    ASSERT_EQ(list->model()->rowCount(), 12001);
    EXPECT_EQ(list->model()->index(12000, 0).data().toString(), "Zulu");
    EXPECT_TRUE(lastRect().isValid());
    list->scrollTo(list->model()->index(12000, 0));
    // After scrolling, the new row must lie fully inside the viewport, which shows it was laid out
    // with real geometry.
    EXPECT_TRUE(list->viewport()->rect().contains(lastRect()));
}

// A misspelt symbol would draw the theme's missing-image icon.
TEST(SyncStatusPill, EveryMarkIsInTheCatalogue) {
    for (const auto& status : {AppSyncStatus::synced({}), AppSyncStatus::idle(), AppSyncStatus::offline()}) {
        // Each of these statuses is expected to carry a symbol, and its name must exist in the
        // catalogue.
        EXPECT_TRUE(SymbolCatalog::knows(*syncPillText(status, 0, std::nullopt, "").symbol));
    }
}

// A server's reason reaches the tooltip and the screen reader on one line, in its own order, and
// of a readable length.
TEST(SyncStatusPill, AServersReasonShowsOnOneLine) {
    SyncStatusPill pill;
    // The reason holds a newline, a right-to-left override and a zero-width space. The expected
    // text turns the newline into a space and drops both controls.
    pill.setContent(syncPillText(AppSyncStatus::offline(), 0, "down\nfor \u202Erepairs\u200B", ""));
    const QString expected = QString::fromUtf8("Last sync failed: down for repairs \u2014 retrying automatically.");
    EXPECT_EQ(pill.toolTip(), expected);
    EXPECT_EQ(pill.accessibleDescription(), expected);
    // A 5000-character reason is cut to under 300 characters and ends with an ellipsis.
    pill.setContent(syncPillText(AppSyncStatus::offline(), 0, std::string(5000, 'x'), ""));
    EXPECT_LT(pill.toolTip().size(), 300);
    EXPECT_TRUE(pill.toolTip().endsWith(QChar(0x2026)));
}

// MARK: - item row

TEST(VaultItemRowDelegate, RowShowsOneLineEachAndReadsOutTheTier) {
    QStandardItemModel model;
    // A 300-character name checks that the row stays a single line instead of wrapping.
    auto* item = new QStandardItem(QString(300, QChar(u'M')));
    item->setData("username", VaultItemRowDelegate::FieldLabelRole);
    // An unrecognised tier value must not stop the row from painting.
    item->setData("not a tier", VaultItemRowDelegate::TierRole);
    model.appendRow(item);
    QListView list;
    VaultItemRowDelegate delegate;
    list.setItemDelegate(&delegate);
    list.setModel(&model);
    list.resize(320, 200);
    list.show();
    const auto rowHeight = list.visualRect(model.index(0, 0)).height();
    // A row is at least as tall as the glyph plus vertical padding above and below it.
    EXPECT_GE(rowHeight, VaultItemRowDelegate::kGlyphSize + 2 * VaultItemRowDelegate::kVerticalPadding);
    EXPECT_LT(rowHeight, 60);  // a long name does not wrap
    EXPECT_FALSE(list.grab().isNull());

    // Selected, on the brand colour: the glyph keeps the base colour under it, light and dark.
    for (const QPalette& base : {testing::lightPalette(), testing::darkPalette()}) {
        QPalette branded = base;
        branded.setColor(QPalette::Highlight, VaelTheme::brand());
        branded.setColor(QPalette::HighlightedText, Qt::white);
        list.setPalette(branded);
        list.setCurrentIndex(model.index(0, 0));
        const QRect rowRect = list.visualRect(model.index(0, 0));
        const QImage shot = list.viewport()->grab().toImage();
        // This point is 9 px in from the row's left edge at its vertical centre, taken to fall on
        // the glyph.
        const QPoint glyphCorner(rowRect.left() + 6 + 3, rowRect.center().y());
        // The grab is in device pixels, so the logical point is scaled by the image's pixel ratio.
        const QColor seen = shot.pixelColor(glyphCorner * shot.devicePixelRatio());
        const auto distance = [&](const QColor& c) {
            // The squared RGB distance between the sampled pixel and a colour.
            return std::pow(seen.red() - c.red(), 2) + std::pow(seen.green() - c.green(), 2) + std::pow(seen.blue() - c.blue(), 2);
        };
        // On the brand highlight, the glyph's pixel must sit closer to the palette's base colour
        // than to the brand colour.
        EXPECT_LT(distance(base.color(QPalette::Base)), distance(VaelTheme::brand()));
        testing::snapshot(list, VaelTheme::isDark(base) ? "item-row-selected-dark" : "item-row-selected-light");
    }

    const AppModel::ItemRow row{Uuid::random(), "Mail", "password", "unknown", Uuid::random()};
    // The unrecognised tier "unknown" reads out as "Gated", and the text joins the name, the field
    // label and the tier.
    EXPECT_EQ(VaultItemRowDelegate::rowAccessibleText(row), "Mail, password, AI access: Gated");
}

}  // namespace
}  // namespace vael
