#include "app/ui/items/CodesList.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QListWidget>
#include <QStackedLayout>
#include <QElapsedTimer>
#include <QStyle>
#include <QTimer>

#include <algorithm>

#include "app/ui/items/CodeRowView.h"
#include "app/ui/widgets/CopyButton.h"
#include "app/ui/widgets/EmptyStateView.h"

namespace vael {

namespace {

constexpr int kIdRole = Qt::UserRole;

// The rows are widgets inside the item view, whose accessible children would be its cells (the
// rows' texts without their buttons) besides the rows under an unnamed viewport. The view offers
// its rows as its children instead, each once, and each row names the view as its parent, so the
// tree reads the same both ways and a row's copy button is reached.
class CodeRowsAccessible final : public QAccessibleWidget {
public:
    explicit CodeRowsAccessible(QListWidget* view) : QAccessibleWidget(view, QAccessible::List) {}
    int childCount() const override { return static_cast<int>(rows().size()); }
    QAccessibleInterface* child(int index) const override {
        const auto shown = rows();
        if (index < 0 || index >= static_cast<int>(shown.size())) return nullptr;
        return QAccessible::queryAccessibleInterface(shown[static_cast<std::size_t>(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto shown = rows();
        const auto at = std::find(shown.begin(), shown.end(), child ? child->object() : nullptr);
        return at == shown.end() ? -1 : static_cast<int>(at - shown.begin());
    }
    QAccessibleInterface* focusChild() const override {
        auto* view = static_cast<QListWidget*>(widget());
        if (!view->hasFocus() || !view->currentItem()) return nullptr;
        return child(view->currentRow());
    }

private:
    std::vector<QObject*> rows() const {
        std::vector<QObject*> shown;
        auto* view = static_cast<QListWidget*>(widget());
        for (auto* up = view->parentWidget(); up; up = up->parentWidget()) {
            if (auto* list = qobject_cast<CodesList*>(up)) {
                if (list->isVisible())
                    for (auto* row : list->shownRows()) shown.push_back(row);
                break;
            }
        }
        return shown;
    }
};

class CodeRowAccessible final : public QAccessibleWidget {
public:
    explicit CodeRowAccessible(CodeRowView* row) : QAccessibleWidget(row, QAccessible::ListItem) {}
    QAccessibleInterface* parent() const override {
        if (auto* view = this->view()) return QAccessible::queryAccessibleInterface(view);
        return QAccessibleWidget::parent();
    }
    // Current and selected as the view's item under it is.
    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        auto* view = this->view();
        if (!view) return state;
        for (int i = 0; i < view->count(); ++i) {
            if (view->itemWidget(view->item(i)) != widget()) continue;
            state.selectable = view->selectionMode() != QAbstractItemView::NoSelection;
            state.selected = view->item(i)->isSelected();
            state.focusable = true;
            state.focused = view->hasFocus() && view->currentRow() == i;
        }
        return state;
    }

private:
    QListWidget* view() const {
        for (QWidget* up = widget()->parentWidget(); up; up = up->parentWidget())
            if (auto* view = qobject_cast<QListWidget*>(up); view && view->objectName() == QLatin1String("codesList.rows"))
                return view;
        return nullptr;
    }
};

QAccessibleInterface* codesAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("QListWidget") && object->objectName() == QLatin1String("codesList.rows") &&
        qobject_cast<CodesList*>(object->parent()))
        return new CodeRowsAccessible(static_cast<QListWidget*>(object));
    // A row has no meta-object of its own.
    if (className == QLatin1String("QWidget"))
        if (auto* row = dynamic_cast<CodeRowView*>(object)) return new CodeRowAccessible(row);
    return nullptr;
}

}  // namespace

CodesList::CodesList(AppModel::CodeRows codes, bool compact, bool selectable, TimerSource& timers, const Clock& clock,
                     QWidget* parent)
    : QWidget(parent),
      compact_(compact),
      selectable_(selectable),
      timers_(timers),
      clock_(clock),
      ticker_(timers, [this] { tick(); }),
      stack_(new QStackedLayout(this)),
      empty_(new EmptyStateView("timer", "No codes yet",
                                "Add a 2FA seed to an item \u2014 paste an otpauth:// link or scan a QR code.")),
      list_(new QListWidget) {
    static const bool accessible = [] {
        QAccessible::installFactory(codesAccessible);
        return true;
    }();
    (void)accessible;
    setObjectName("codesList");
    list_->setObjectName("codesList.rows");
    list_->setAccessibleName("Codes");
    list_->setSelectionMode(selectable ? QAbstractItemView::SingleSelection : QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setUniformItemSizes(false);
    // Rows take the column's width and shorten their names to fit it; nothing scrolls sideways.
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setResizeMode(QListView::Adjust);
    list_->installEventFilter(this);
    list_->viewport()->installEventFilter(this);
    if (compact) list_->setFrameShape(QFrame::NoFrame);
    stack_->addWidget(empty_);
    stack_->addWidget(list_);
    // A screen reader may have asked for the view before it was named and placed here: it gets the
    // rows' node from now on.
    if (auto* early = QAccessible::queryAccessibleInterface(list_); early && !dynamic_cast<CodeRowsAccessible*>(early))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(early));
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] { syncSelectionFromList(); });
    setCodes(std::move(codes));
}

CodeRowView* CodesList::rowAt(int at) const { return static_cast<CodeRowView*>(list_->itemWidget(list_->item(at))); }

std::vector<CodeRowView*> CodesList::rows() const {
    buildRows(std::nullopt);
    std::vector<CodeRowView*> rows;
    for (int i = 0; i < list_->count(); ++i) rows.push_back(rowAt(i));
    return rows;
}

std::vector<CodeRowView*> CodesList::shownRows() const {
    std::vector<CodeRowView*> rows;
    if (rowsStale_ || stack_->currentWidget() != list_) return rows;
    for (int i = 0; i < list_->count(); ++i)
        if (auto* row = rowAt(i)) rows.push_back(row);
    return rows;
}

void CodesList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    buildRows(kTurnBudget);
}

void CodesList::setCodes(AppModel::CodeRows codes) {
    if (codes_ && codes == codes_) return;
    codes_ = codes ? std::move(codes) : std::make_shared<const std::vector<AppModel::CodeRow>>();
    rowsStale_ = true;
    idsCurrent_ = false;
    // A lock's empty list drops the rows (and the seeds they hold) even while hidden.
    if (isVisible() || codes_->empty()) buildRows(kTurnBudget);
    stack_->setCurrentWidget(codes_->empty() ? static_cast<QWidget*>(empty_) : list_);
    if (codes_->empty()) {
        ticker_.stop();
    } else {
        ticker_.start();
    }
    syncSelectionFromList();
}

void CodesList::insertRow(int at, const AppModel::CodeRow& code) const {
    auto* item = new QListWidgetItem;
    item->setData(kIdRole, QString::fromStdString(code.id.text()));
    list_->insertItem(at, item);
    auto* view = new CodeRowView(code, clock_.now(), compact_, timers_, clock_);
    list_->setItemWidget(item, view);
    view->copyButton()->installEventFilter(const_cast<CodesList*>(this));
    if (!stacked_ && view->sideBySideWidth() > list_->viewport()->width()) {
        stacked_ = true;
        for (int i = 0; i < list_->count(); ++i)
            if (i != at) arrangeRow(i);
    }
    arrangeRow(at);
    widest_ = std::max(widest_, view->narrowestWidth());
    item->setData(Qt::AccessibleTextRole, view->accessibleText());
    QWidget::setTabOrder(at == 0 ? static_cast<QWidget*>(list_) : rowAt(at - 1)->copyButton(), view->copyButton());
}

void CodesList::dropRow(int at) const {
    // Deleted now rather than by the view later, so a lock's rows never wait on the event loop.
    delete rowAt(at);
    delete list_->takeItem(at);
}

void CodesList::buildRowsLater() const {
    if (buildQueued_) return;
    buildQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        buildQueued_ = false;
        if (isVisible() || codes_->empty()) buildRows(kTurnBudget);
    });
}

void CodesList::buildRows(std::optional<std::chrono::milliseconds> budget) const {
    if (!rowsStale_) return;
    QElapsedTimer spent;
    spent.start();
    const auto date = clock_.now();
    const QSignalBlocker quiet(list_);
    // Rows of codes no longer listed go first; the rest keep their widgets (and a copy button's
    // feedback) unless they moved. Making and dropping rows stops at the turn's budget and goes on
    // in the next turn, so thousands of codes never hold the main thread.
    const auto overBudget = [&] { return budget && spent.elapsed() >= budget->count(); };
    if (!idsCurrent_) {
        listedIds_.clear();
        for (const auto& code : *codes_) listedIds_.insert(code.id);
        idsCurrent_ = true;
    }
    for (int i = list_->count() - 1; i >= 0; --i) {
        if (listedIds_.contains(rowAt(i)->row().id)) continue;
        dropRow(i);
        if (overBudget()) return buildRowsLater();
    }
    int at = 0;
    for (; at < static_cast<int>(codes_->size()); ++at) {
        const auto& code = (*codes_)[static_cast<std::size_t>(at)];
        if (at < list_->count() && rowAt(at)->row().id == code.id) {
            if (rowAt(at)->row() != code) {
                rowAt(at)->setRow(code);
                rowAt(at)->setDate(date);
                list_->item(at)->setData(Qt::AccessibleTextRole, rowAt(at)->accessibleText());
            }
            continue;
        }
        if (overBudget()) return buildRowsLater();
        for (int later = at + 1; later < list_->count(); ++later) {
            if (rowAt(later)->row().id != code.id) continue;
            dropRow(later);  // moved: made again where it now belongs
            break;
        }
        insertRow(at, code);
    }
    while (list_->count() > static_cast<int>(codes_->size())) dropRow(list_->count() - 1);
    rowsStale_ = false;
    if (codes_->empty()) {
        widest_ = 0;
        stacked_ = false;
    }
    // The column is never narrower than a row needs stacked: code, ring and copy button never clip.
    list_->setMinimumWidth(widest_ + 2 * list_->frameWidth() +
                           list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_));
    if (!selectable_) return;
    list_->clearSelection();
    for (int i = 0; i < list_->count(); ++i) {
        const bool selected = selection_ && rowAt(i)->row().id == *selection_;
        rowAt(i)->setHighlighted(selected);
        if (!selected) continue;
        list_->item(i)->setSelected(true);
        list_->setCurrentItem(list_->item(i));
    }
}

void CodesList::arrangeRow(int at) const {
    auto* row = rowAt(at);
    if (!row) return;
    row->setStacked(stacked_);
    const QSize wanted{row->narrowestWidth(), row->sizeHint().height()};
    if (list_->item(at)->sizeHint() != wanted) list_->item(at)->setSizeHint(wanted);
}

void CodesList::arrangeRows() const {
    const int width = list_->viewport()->width();
    // One arrangement for every row, so the codes stay in one column.
    // A row being inserted has no widget yet when the list's first scroll bar resizes the viewport.
    stacked_ = false;
    for (int i = 0; i < list_->count(); ++i)
        if (const auto* row = rowAt(i)) stacked_ = stacked_ || row->sideBySideWidth() > width;
    for (int i = 0; i < list_->count(); ++i) arrangeRow(i);
}

bool CodesList::listed(const Uuid& id) const {
    return std::any_of(codes_->begin(), codes_->end(), [&](const AppModel::CodeRow& code) { return code.id == id; });
}

void CodesList::setSelection(std::optional<Uuid> id) {
    if (!selectable_) return;
    if (rowsStale_) {
        const auto now = id && listed(*id) ? id : std::nullopt;
        if (now == selection_) return;
        selection_ = now;
        emit selectionChanged(selection_);
        return;
    }
    const QSignalBlocker quiet(list_);
    list_->clearSelection();
    for (int i = 0; i < list_->count(); ++i) {
        auto* item = list_->item(i);
        if (id && item->data(kIdRole).toString().toStdString() == id->text()) {
            item->setSelected(true);
            list_->setCurrentItem(item);
        }
    }
    syncSelectionFromList();
}

void CodesList::syncSelectionFromList() {
    std::optional<Uuid> now;
    const auto selected = list_->selectedItems();
    if (rowsStale_) {
        // The rows, when made, select the selection's row if it is still listed.
        if (selection_ && listed(*selection_)) now = selection_;
    } else if (!selected.isEmpty()) {
        const auto id = selected.front()->data(kIdRole).toString().toStdString();
        for (const auto& code : *codes_)
            if (code.id.text() == id) now = code.id;
    }
    for (int i = 0; i < list_->count(); ++i) {
        if (auto* row = static_cast<CodeRowView*>(list_->itemWidget(list_->item(i))))
            row->setHighlighted(list_->item(i)->isSelected());
    }
    if (now == selection_) return;
    selection_ = now;
    emit selectionChanged(selection_);
}

void CodesList::tick() {
    if (rowsStale_) return;  // rows made later start at their own time
    const auto date = clock_.now();
    for (int i = 0; i < list_->count(); ++i) {
        auto* row = rowAt(i);
        row->setDate(date);
        list_->item(i)->setData(Qt::AccessibleTextRole, row->accessibleText());
    }
}

bool CodesList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::Resize && !rowsStale_) arrangeRows();
    if (watched == list_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        if (auto* item = list_->currentItem()) {
            if (auto* row = static_cast<CodeRowView*>(list_->itemWidget(item))) row->copyCode();
        }
        return true;
    }
    // A copy button reached by Tab brings its row into view.
    if (event->type() == QEvent::FocusIn && watched != list_) {
        for (int i = 0; i < list_->count(); ++i) {
            auto* row = static_cast<CodeRowView*>(list_->itemWidget(list_->item(i)));
            if (row && row->copyButton() == watched) list_->scrollToItem(list_->item(i));
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vael
