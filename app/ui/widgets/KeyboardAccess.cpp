#include "app/ui/widgets/KeyboardAccess.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

namespace vael {

namespace {

constexpr const char* kNoReturn = "vaelReturnPressesNoButton";

bool isReturn(const QKeyEvent* key) {
    const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
}

// Return on a focused button becomes Space on it: pressed on the key's press, clicked on its release,
// through the button's own key handling, so whatever guards Space on a button guards Return too.
class ReturnPressesButtons final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!button || !isReturn(key) || button != button->window()->focusWidget() || !button->isEnabled()) return false;
        // Check boxes and radio buttons keep Return for the dialog's default.
        if (!qobject_cast<QPushButton*>(button) && !qobject_cast<QToolButton*>(button)) return false;
        if (button->window()->property(kNoReturn).toBool()) return false;
        QKeyEvent space(key->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat());
        QCoreApplication::sendEvent(button, &space);
        return true;
    }
};

// A control Tab or Shift+Tab reaches inside a scroll area is scrolled into view. Qt does so only when
// focus moves within the area: arriving from outside it (from the list into the detail pane, from
// the toolbar back into it), focus could land on a control scrolled out of sight.
class KeyboardFocusInView final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType()) return false;
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason) return false;
        auto* focused = static_cast<QWidget*>(watched);
        for (QWidget* at = focused->parentWidget(); at && !at->isWindow(); at = at->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(at);
                area && area->widget() && area->widget()->isAncestorOf(focused))
                area->ensureWidgetVisible(focused);
        return false;
    }
};

// The application's node as Qt builds it, followed by the menus open on screen.
class ApplicationWithMenus final : public QAccessibleApplication {
public:
    int childCount() const override { return QAccessibleApplication::childCount() + int(openMenus().size()); }

    QAccessibleInterface* child(int index) const override {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows) return QAccessibleApplication::child(index);
        const auto menus = openMenus();
        index -= windows;
        return index < menus.size() ? QAccessible::queryAccessibleInterface(menus.at(index)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (const int at = QAccessibleApplication::indexOfChild(child); at >= 0) return at;
        if (!child) return -1;
        const int at = int(openMenus().indexOf(qobject_cast<QMenu*>(child->object())));
        return at < 0 ? -1 : QAccessibleApplication::childCount() + at;
    }

    QAccessibleInterface* focusChild() const override {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
            return QAccessible::queryAccessibleInterface(menu);
        return QAccessibleApplication::focusChild();
    }

private:
    // Submenus, and a split tool button's menu, Qt already lists under their entry or button.
    static bool listedByQt(QMenu* menu) {
        for (auto* owner : menu->menuAction()->associatedObjects()) {
            if (qobject_cast<QMenu*>(owner) || qobject_cast<QMenuBar*>(owner)) return true;
            if (auto* button = qobject_cast<QToolButton*>(owner); button && button->popupMode() == QToolButton::MenuButtonPopup)
                return true;
        }
        return false;
    }
    static QList<QMenu*> openMenus() {
        QList<QMenu*> menus;
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->isVisible() && !listedByQt(menu)) menus.append(menu);
        return menus;
    }
};

// A combo box named by its label, its choice as its value. Qt's own names it by its choice on this
// platform, so a screen reader heard "15 minutes" where the box is "Auto-lock". The bridge passes a
// value on only as text, so the choice is also the box's read-only text.
class LabelledComboBox final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LabelledComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {
        addControllingSignal(QStringLiteral("currentIndexChanged(int)"));
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return choice();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = box()->view()->isVisible();
        state.editable = box()->isEditable();
        return state;
    }
    // The list of choices, as Qt's own combo box gives it.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() == box()->view() ? 0 : -1;
    }
    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == showMenuAction() || action == pressAction()) box()->showPopup();
        else QAccessibleWidget::doAction(action);
    }

    // The choice as text: read only, no caret, no selection.
    QString text(int start, int end) const override { return choice().mid(start, end - start); }
    int characterCount() const override { return int(choice().size()); }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
    QString choice() const { return box()->isEditable() ? box()->lineEdit()->text() : box()->currentText(); }
};

QAccessibleInterface* applicationNode(const QString& className, QObject* object) {
    if (object && object == QCoreApplication::instance()) return new ApplicationWithMenus;
    if (auto* box = qobject_cast<QComboBox*>(object)) {
        // A new choice reaches a screen reader as the box's text changing.
        QObject::connect(box, &QComboBox::currentTextChanged, box,
                         [box, shown = box->currentText()](const QString& now) mutable {
                             QAccessibleTextUpdateEvent event(box, 0, shown, now);
                             QAccessible::updateAccessibility(&event);
                             shown = now;
                         });
        return new LabelledComboBox(box);
    }
    // A window made of a plain widget (the codes window) reads as a window, not an unnamed filler.
    if (className == QLatin1String("QWidget") && object && object->metaObject() == &QWidget::staticMetaObject)
        if (auto* widget = static_cast<QWidget*>(object); widget->isWindow() && !(widget->windowType() == Qt::Popup))
            return new QAccessibleWidget(widget, QAccessible::Window);
    return nullptr;
}

}  // namespace

void keepReturnFromButtons(QWidget* window) { window->setProperty(kNoReturn, true); }

void installKeyboardAccess() {
    auto* app = QCoreApplication::instance();
    static QObject* installedOn = nullptr;
    if (!app || installedOn == app) return;
    installedOn = app;
    app->installEventFilter(new ReturnPressesButtons(app));
    app->installEventFilter(new KeyboardFocusInView(app));
    QAccessible::installFactory(&applicationNode);
}

}  // namespace vael
