/*
 * Builds the vault window's context and add menus, the Delete-key shortcut and the delete
 * confirmation box. Each builder makes a parented QMenu, names it, and adds entries whose
 * triggered signals call VaultWindowModel to open a sheet, move something or ask for a delete. The
 * menu is the context object of those connections, so they end when it does. The lambdas hold the
 * window by reference, so it must outlive every menu. open shows a menu that deletes itself on
 * close, and deleteConfirmation returns a window-modal box that also deletes itself on close, with
 * Cancel as its default.
 */
#include "app/ui/window/VaultMenus.h"

#include <algorithm>

#include <QGuiApplication>
#include <QMenu>
#include <QLabel>
#include <QMessageBox>
#include <QFontMetrics>
#include <QPushButton>
#include <QScreen>

#include "app/model/window/DeleteTarget.h"
#include "app/model/window/VaultWindowModel.h"
#include "app/ui/widgets/Sheet.h"
#include "app/ui/design/SymbolCatalog.h"
#include "app/ui/design/VaelTheme.h"
#include "app/ui/widgets/DisplayText.h"

namespace vael::VaultMenus {

namespace {

// A stored name as a menu shows it.
QString menuName(const std::string& stored) { return withoutMnemonic(displayName(stored)); }

// Returns the new action so the caller can connect it or give it an icon.
QAction* entry(QMenu* menu, const QString& title, const char* objectName) {
    auto* action = menu->addAction(title);
    action->setObjectName(objectName);
    return action;
}

QMenu* newMenu(QWidget* parent, const char* objectName) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(objectName);
    return menu;
}

// The project node is copied into the lambda, so the request still has it after the caller's node
// is gone.
void addCredentialEntry(QMenu* menu, VaultWindowModel& window, const AppModel::ProjectNode& project) {
    QObject::connect(entry(menu, "New Credential…", "newCredentialAction"), &QAction::triggered, menu,
                     [&window, project] { window.requestAddItem(project); });
}

}  // namespace

QMenu* projectAdd(VaultWindowModel& window, const AppModel::ProjectNode& project, QWidget* parent) {
    auto* menu = newMenu(parent, "projectAddMenu");
    menu->setAccessibleName("Add to " + displayName(project.name));
    const QColor tint = VaelTheme::secondaryText(menu->palette());
    addCredentialEntry(menu, window, project);
    // addCredentialEntry has just appended its action, so back() is the New Credential entry.
    menu->actions().back()->setIcon(SymbolCatalog::icon("key.fill", tint));
    auto* folder = entry(menu, "New Folder…", "newFolderAction");
    folder->setIcon(SymbolCatalog::icon("folder.badge.plus", tint));
    QObject::connect(folder, &QAction::triggered, menu,
                     [&window, id = project.id] { window.requestStructure(StructureSheet::newGroup(id, std::nullopt)); });
    return menu;
}

QMenu* project(VaultWindowModel& window, const AppModel::ProjectNode& project, QWidget* parent) {
    auto* menu = newMenu(parent, "projectMenu");
    menu->setAccessibleName(displayName(project.name));
    QObject::connect(entry(menu, "Rename…", "renameProjectAction"), &QAction::triggered, menu,
                     [&window, project] { window.requestStructure(StructureSheet::renameProject(project.id, project.name)); });
    addCredentialEntry(menu, window, project);
    QObject::connect(entry(menu, "New Group…", "newGroupAction"), &QAction::triggered, menu, [&window, id = project.id] {
        window.requestStructure(StructureSheet::newGroup(id, std::nullopt));
    });
    // The delete entry appears only when canDeleteProject allows it, set apart from the rest by a
    // separator.
    if (VaultWindowModel::canDeleteProject(project)) {
        menu->addSeparator();
        QObject::connect(entry(menu, "Delete Project", "deleteProjectAction"), &QAction::triggered, menu,
                         [&window, project] { window.requestDelete(DeleteTarget::project(project.id, project.name)); });
    }
    return menu;
}

QMenu* group(VaultWindowModel& window, const AppModel::GroupNode& group, QWidget* parent) {
    auto* menu = newMenu(parent, "groupMenu");
    menu->setAccessibleName(displayName(group.name));
    QObject::connect(entry(menu, "Rename…", "renameGroupAction"), &QAction::triggered, menu,
                     [&window, group] { window.requestStructure(StructureSheet::renameGroup(group.id, group.name)); });
    QObject::connect(entry(menu, "New Subgroup…", "newSubgroupAction"), &QAction::triggered, menu, [&window, group] {
        window.requestStructure(StructureSheet::newGroup(group.projectID, group.id));
    });
    auto* moves = menu->addMenu("Move to…");
    moves->setObjectName("groupMoveMenu");
    // Adds one action per target, each holding its own copy of the target; an empty list leaves
    // the Move to submenu with no entries.
    for (const auto& target : window.groupMoveTargets(group)) {
        auto* action = moves->addAction(menuName(target.label));
        QObject::connect(action, &QAction::triggered, menu, [&window, id = group.id, target] {
            window.moveGroup(id, target.project, target.group);
        });
    }
    menu->addSeparator();
    QObject::connect(entry(menu, "Delete", "deleteGroupAction"), &QAction::triggered, menu,
                     [&window, group] { window.requestDelete(DeleteTarget::group(group.id, group.name)); });
    return menu;
}

QMenu* item(VaultWindowModel& window, const AppModel::ItemRow& row, QWidget* parent) {
    auto* menu = newMenu(parent, "itemMenu");
    menu->setAccessibleName(displayName(row.name));
    QObject::connect(entry(menu, "Add 2FA Code…", "addCodeAction"), &QAction::triggered, menu,
                     [&window, row] { window.requestAddTOTP(row); });
    auto* moves = menu->addMenu("Move to…");
    moves->setObjectName("itemMoveMenu");
    for (const auto& target : window.itemMoveTargets(row)) {
        auto* action = moves->addAction(menuName(target.label));
        QObject::connect(action, &QAction::triggered, menu,
                         [&window, id = row.id, group = *target.group] { window.moveItem(id, group); });
    }
    menu->addSeparator();
    QObject::connect(entry(menu, "Delete", "deleteItemAction"), &QAction::triggered, menu,
                     [&window, row] { window.requestDelete(DeleteTarget::item(row.id, row.name)); });
    return menu;
}

void open(QMenu* menu, const QPoint& globalPos) {
    // With WA_DeleteOnClose the menu frees itself once it closes, so callers need not keep it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
    // While a mouse button is still held nothing is preselected; otherwise the first enabled entry
    // that is not a separator becomes active, so Return picks it at once.
    if (QGuiApplication::mouseButtons() != Qt::NoButton) return;
    const auto entries = menu->actions();
    const auto first = std::find_if(entries.begin(), entries.end(), [](QAction* a) { return !a->isSeparator() && a->isEnabled(); });
    if (first != entries.end()) menu->setActiveAction(*first);
}

QAction* deleteSelectedItemKey(VaultWindowModel& window, QWidget* view) {
    // A widget shortcut fires only while the view has focus, and it does nothing when no row is
    // selected.
    return addKeyAction(view, "deleteSelectedItemKey", {QKeySequence(QKeySequence::Delete)},
                        Qt::WidgetShortcut, [&window] {
                            if (const auto& row = window.selectedRow())
                                window.requestDelete(DeleteTarget::item(row->id, row->name));
                        });
}

QMessageBox* deleteConfirmation(const DeleteTarget& target, QWidget* parent) {
    auto* dialog = new QMessageBox(parent);
    dialog->setObjectName("deleteConfirmation");
    useDialogTitleBar(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(displayName(target.prompt()));
    dialog->setIconPixmap(SymbolCatalog::pixmap("exclamationmark.triangle.fill",
                                                systemColor(SystemColor::orange, dialog->palette()), 48,
                                                dialog->devicePixelRatioF()));
    // Plain text keeps a stored name that looks like markup from being rendered as markup.
    dialog->setTextFormat(Qt::PlainText);
    dialog->setText(displayName(target.prompt()));
    // A long name wraps; the box makes plain text one line however long. The prompt is also the
    // window's title: the box is as wide as the title bar needs to show it whole (in its bold, with
    // room for the close button), up to half the screen.
    if (auto* prompt = dialog->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        prompt->setWordWrap(true);
        QFont bold = prompt->font();
        bold.setBold(true);
        const QFontMetrics metrics(bold);
        // Title width in bold plus two line heights for the close button. A 400-point title with
        // 16-point lines asks for 432, which a 1440-wide screen caps only at 720.
        const int wanted = metrics.horizontalAdvance(dialog->windowTitle()) + 2 * metrics.height();
        const auto* screen = parent ? parent->screen() : dialog->screen();
        prompt->setMinimumWidth(screen ? std::min(wanted, screen->availableGeometry().width() / 2) : wanted);
    }
    dialog->setInformativeText(QString::fromStdString(target.message()));
    auto* cancel = dialog->addButton(QMessageBox::Cancel);
    cancel->setObjectName("deleteCancel");
    cancel->setIcon(QIcon());
    // The accessible name drops any & mnemonic marker from the button text.
    cancel->setAccessibleName(cancel->text().remove('&'));
    auto* destroy = dialog->addButton(QString::fromStdString(target.actionTitle()), QMessageBox::DestructiveRole);
    destroy->setObjectName("deleteConfirm");
    destroy->setAccessibleName(destroy->text());
    destroy->setIcon(QIcon());
    QPalette red = destroy->palette();
    red.setColor(QPalette::ButtonText, systemColor(SystemColor::red, red));
    destroy->setPalette(red);
    // The destructive button never becomes default, and Cancel is made default, so pressing Return
    // cancels rather than deletes.
    destroy->setAutoDefault(false);
    dialog->setDefaultButton(cancel);
    return dialog;
}

}  // namespace vael::VaultMenus
