/*
 * Builds the vault window's toolbar and turns each control into one of its request signals; only
 * Lock acts by itself, through the model. addButton and menuEntry create the actions and record
 * each one's symbol name in symbols_, so retint can redraw every icon in the palette's button-text
 * colour, at construction and on each palette change. followConnection and followSync copy the
 * model's connection and sync state into the pill and into which buttons show. The constructor
 * connects them to the model's change signals and then calls each once, so the first state shows
 * before any signal fires.
 */
#include "app/ui/window/VaultToolbar.h"

#include <QAction>
#include <QEvent>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

#include "app/model/AppModel.h"
#include "app/model/window/SyncPillText.h"
#include "app/ui/window/SyncStatusPill.h"
#include "app/ui/design/SymbolCatalog.h"
#include "app/ui/widgets/Sheet.h"

namespace vael {

namespace {

// A toolbar control: named by its visible label, the longer help as its description, and in the
// Tab chain (a toolbar's own buttons take no focus).
void name(QWidget* widget, const char* objectName, const QString& label, const QString& help = {}) {
    // The object name comes in as a Latin-1 C string, which is why it is converted here.
    widget->setObjectName(QString::fromLatin1(objectName));
    widget->setAccessibleName(label);
    // With no help text the description is left untouched; the search field passes none.
    if (!help.isEmpty()) widget->setAccessibleDescription(help);
    // The search field calls this and then raises its own policy to StrongFocus.
    widget->setFocusPolicy(Qt::TabFocus);
}

}  // namespace

VaultToolbar::VaultToolbar(AppModel& app, QWidget* page) : QToolBar(page), app_(app) {
    setObjectName("toolbar");
    setAccessibleName("Vault toolbar");
    // Not movable and not floatable: the toolbar stays where the page's layout puts it.
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize({16, 16});

    pill_ = new SyncStatusPill(this);
    // The returned action is kept because a widget inside a QToolBar is shown and hidden through
    // its action; followConnection toggles the pill that way.
    pillAction_ = addWidget(pill_);
    auto* spacer = new QWidget(this);
    // The expanding spacer pushes every later control to the toolbar's right end.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(spacer);

    connect_ = addButton("toolbar.connect", "Connect", "antenna.radiowaves.left.and.right",
                         "Connect this vault to the Vael server");
    sharing_ = addButton("toolbar.sharing", "Sharing", "person.2.fill", "Manage members & invites");
    newProject_ = addButton("toolbar.newProject", "New Project", "folder.badge.plus", "New project");
    QObject::connect(connect_, &QAction::triggered, this, &VaultToolbar::connectRequested);
    QObject::connect(sharing_, &QAction::triggered, this, &VaultToolbar::sharingRequested);
    QObject::connect(newProject_, &QAction::triggered, this, &VaultToolbar::newProjectRequested);

    // The add control: a click is a new item, the arrow opens the menu.
    auto* menu = new QMenu(this);
    menu->setObjectName("toolbar.addMenu");
    menu->setAccessibleName("Add");
    // Menu entries only create actions; they are placed in the add menu below and never directly
    // on the toolbar.
    newItem_ = menuEntry("toolbar.newItem", "New Item", "key.fill");
    // The shortcut's context is set further down, where the action is also added to the page so it
    // can fire outside the menu.
    newItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    auto* newCode = menuEntry("toolbar.newCode", "New 2FA Code\u2026", "timer");
    auto* newKey = menuEntry("toolbar.newSSHKey", "New SSH Key\u2026", "key.horizontal.fill");
    auto* import = menuEntry("toolbar.import", "Import Passwords\u2026", "square.and.arrow.down");
    menu->addAction(newItem_);
    menu->addAction(newCode);
    menu->addAction(newKey);
    menu->addSeparator();
    menu->addAction(import);
    QObject::connect(newItem_, &QAction::triggered, this, &VaultToolbar::newItemRequested);
    QObject::connect(newCode, &QAction::triggered, this, &VaultToolbar::newCodeRequested);
    QObject::connect(newKey, &QAction::triggered, this, &VaultToolbar::newSSHKeyRequested);
    QObject::connect(import, &QAction::triggered, this, &VaultToolbar::importRequested);

    const QString addHelp = "Add item (Ctrl+N) \u2014 more in the menu";
    // A plain QToolButton rather than addButton, because it needs a split button: a click on the
    // main part and a separate arrow for the menu.
    addItem_ = new QToolButton(this);
    name(addItem_, "toolbar.addItem", "Add Item", addHelp);
    addItem_->setText("Add Item");
    addItem_->setToolTip(addHelp);
    addItem_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addItem_->setPopupMode(QToolButton::MenuButtonPopup);
    addItem_->setMenu(menu);
    addItem_->setAutoRaise(true);
    // The button's click and the menu's "New Item" entry lead to the same signal, so both paths
    // ask for the same thing.
    QObject::connect(addItem_, &QToolButton::clicked, this, &VaultToolbar::newItemRequested);
    // Space is the click; the menu needs a key of its own, or its entries are mouse-only. Down
    // opens it, as on a combo box.
    addKeyAction(addItem_, "toolbar.addMenuKey", {QKeySequence(Qt::Key_Down)}, Qt::WidgetShortcut,
                 [button = addItem_] { button->showMenu(); });
    addWidget(addItem_);
    // Room after the add control, so its menu arrow reads as its own and not as Lock's.
    auto* gap = new QWidget(this);
    gap->setObjectName("toolbar.addGap");
    // The gap is two average character widths of the button's font, so it scales with the font
    // size.
    gap->setFixedWidth(addItem_->fontMetrics().averageCharWidth() * 2);
    addWidget(gap);

    lock_ = addButton("toolbar.lock", "Lock", "lock.fill", "Lock the vault (Ctrl+L)");
    lock_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    // The model ends the session and the root view replaces the window; nothing here runs after.
    QObject::connect(lock_, &QAction::triggered, this, [this] { app_.lock(); });

    // Both shortcuts belong to the page, so they act only while the vault window shows.
    for (auto* action : {newItem_, lock_}) {
        // A shortcut fires only on an action that belongs to a widget; newItem_ sits in the menu
        // and lock_ on the toolbar, so adding both to the page with this context makes them work
        // while focus is anywhere in the page.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        page->addAction(action);
    }

    search_ = new QLineEdit(this);
    name(search_, "toolbar.search", "Search items");
    // StrongFocus replaces the TabFocus set by name, so a click also puts the caret in the field.
    search_->setFocusPolicy(Qt::StrongFocus);
    search_->setPlaceholderText("Search items");
    search_->setClearButtonEnabled(true);
    search_->setFixedWidth(200);
    QObject::connect(search_, &QLineEdit::textChanged, this, &VaultToolbar::searchTextChanged);
    // Clearing the field emits textChanged, so Escape also sends an empty searchTextChanged. Both
    // keys here are WidgetShortcut and fire only while the field has focus.
    addKeyAction(search_, "toolbar.clearSearch", {QKeySequence(Qt::Key_Escape)}, Qt::WidgetShortcut,
                 [search = search_] { search->clear(); });
    addKeyAction(search_, "toolbar.toResults", {QKeySequence(Qt::Key_Down)}, Qt::WidgetShortcut,
                 [this] { emit resultsRequested(); });
    // Ctrl+F, anywhere in the vault window, is the search.
    addKeyAction(page, "toolbar.find", {QKeySequence(Qt::CTRL | Qt::Key_F)}, Qt::WidgetWithChildrenShortcut,
                 [search = search_] {
                     // selectAll after the focus change means the first typed key replaces the old
                     // search instead of appending to it.
                     search->setFocus(Qt::ShortcutFocusReason);
                     search->selectAll();
                 });
    addWidget(search_);

    QObject::connect(&app_, &AppModel::isServerConnectedChanged, this, &VaultToolbar::followConnection);
    // Each of these four model signals refreshes the whole pill, because its text combines all of
    // these values.
    for (auto signal : {&AppModel::syncStatusChanged, &AppModel::conflictCountChanged, &AppModel::unopenedCountChanged,
                        &AppModel::syncFailureReasonChanged}) {
        QObject::connect(&app_, signal, this, &VaultToolbar::followSync);
    }
    // The initial calls are needed because the signals only report later changes.
    followConnection();
    followSync();
    retint();
}

QAction* VaultToolbar::addButton(const char* objectName, const QString& label, const char* symbol,
                                 const QString& help) {
    auto* action = addAction(label);
    action->setObjectName(QString::fromLatin1(objectName));
    action->setToolTip(help);
    // The symbol is stored as a raw pointer and read again on every retint, so it must outlive the
    // toolbar; every caller here passes a string literal.
    symbols_.emplace_back(action, symbol);
    // widgetForAction gives the button the toolbar made for the action, so the button itself gets
    // the name, Tab focus and the tooltip.
    name(widgetForAction(action), objectName, label, help);
    widgetForAction(action)->setToolTip(help);
    return action;
}

QAction* VaultToolbar::menuEntry(const char* objectName, const QString& label, const char* symbol) {
    auto* action = new QAction(label, this);
    action->setObjectName(QString::fromLatin1(objectName));
    symbols_.emplace_back(action, symbol);
    return action;
}

void VaultToolbar::followConnection() {
    const bool connected = app_.isServerConnected();
    // Exactly one of Connect and Sharing shows at a time; the pill shows only together with
    // Sharing.
    pillAction_->setVisible(connected);
    connect_->setVisible(!connected);
    sharing_->setVisible(connected);
}

void VaultToolbar::followSync() {
    pill_->setContent(syncPillText(app_.syncStatus(), app_.conflictCount(), app_.syncFailureReason(),
                                   serverHost(app_.serverEndpoint()), app_.unopenedCount()));
}

void VaultToolbar::changeEvent(QEvent* event) {
    // The base handler runs first, so the palette is already updated when retint reads it.
    QToolBar::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) retint();
}

void VaultToolbar::retint() {
    const QColor tint = palette().color(QPalette::ButtonText);
    for (const auto& [action, symbol] : symbols_) action->setIcon(SymbolCatalog::icon(symbol, tint));
    // The add button is a widget, not an action, so it is missing from symbols_ and gets its icon
    // here.
    addItem_->setIcon(SymbolCatalog::icon("plus", tint));
}

}  // namespace vael
