/*
 * Stands in for QListView's per-row layout by working out each row's place from its index, for a
 * list whose rows share one height. The delegate's size hint for the first row is cached in
 * rowSize_; doItemsLayout and the row insert and remove hooks clear it. Every question about
 * position first runs takeInChanges, which flushes any pending delayed layout so that the cache
 * and the scroll ranges are current. rowsIn turns a contents rectangle into a range of rows, and
 * hit testing, painting, page keys and selection are all built on it. hover_ is kept here because
 * the base class's hover index cannot be read by a subclass.
 */
#include "app/ui/widgets/UniformRowListView.h"

#include <QAccessible>
#include <QCursor>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStylePainter>

#include <algorithm>

namespace vael {

UniformRowListView::UniformRowListView(QWidget* parent) : QListView(parent) {
    // Tells QListView's own code that every row has the first row's size.
    setUniformItemSizes(true);
    // The offsets are pixels: by item, each row would be a scroll step of its own.
    setVerticalScrollMode(ScrollPerPixel);
}

int UniformRowListView::rowCount() const {
    const auto* rows = model();
    // A model with no columns under the root has no rows for this view to show.
    if (!rows || rows->columnCount(rootIndex()) <= 0) return 0;
    return rows->rowCount(rootIndex());
}

QSize UniformRowListView::rowSize() const {
    // The size is measured only once per invalidation, with the view's current item option, and is
    // then reused for every row.
    if (!rowSize_.isValid() && rowCount() > 0) {
        const QModelIndex first = rowIndex(0);
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        if (const auto* delegate = itemDelegateForIndex(first)) rowSize_ = delegate->sizeHint(option, first);
    }
    // With no rows the cache is ignored, so a size left over from before is never reported.
    return rowCount() > 0 ? rowSize_ : QSize();
}

// What QListView's layout of such rows comes to: as wide as a row and the spacing either side, as
// tall as the rows with their spacing.
QSize UniformRowListView::contentsExtent() const {
    const int rows = rowCount();
    if (rows == 0) return {};
    return {rowSize().width() + 2 * spacing(), rows * rowStep()};
}

// Rows added or removed in this turn are taken in before any answer about where rows stand, as
// QListView lays out first: a row scrolled to must find the scroll bars' new range.
void UniformRowListView::takeInChanges() const { const_cast<UniformRowListView*>(this)->executeDelayedItemsLayout(); }

UniformRowListView::Rows UniformRowListView::rowsIn(const QRect& area) const {
    takeInChanges();
    const int rows = rowCount(), step = rowStep(), space = spacing();
    // Empty when the area lies left of the rows, below the last band, or when there are no rows. A
    // step of zero or less would divide by zero below.
    if (rows == 0 || step <= 0 || area.right() < space || contentsExtent().height() < area.top()) return {};
    // Bands follow each other with no gap, so integer division finds them. With height 20 and
    // spacing 2 the step is 24; an area from 30 to 60 gives first (30-2)/24 = 1 and last (60-2)/24
    // = 2.
    const int first = area.top() < space ? 0 : std::min((area.top() - space) / step, rows - 1);
    // This only happens when the area lies wholly in the spacing above row 0. For example, with
    // spacing 2, an area from 0 to 1 ends before row 0's top at 2.
    if (rowTop(first) > area.bottom()) return {};
    return {first, std::min((area.bottom() - space) / step, rows - 1)};
}

QModelIndex UniformRowListView::rowIndex(int row) const {
    return model() ? model()->index(row, modelColumn(), rootIndex()) : QModelIndex();
}

bool UniformRowListView::isOurs(const QModelIndex& index) const {
    return index.isValid() && index.model() == model() && index.parent() == rootIndex() && index.column() == modelColumn();
}

bool UniformRowListView::isEnabledRow(int row) const { return model()->flags(rowIndex(row)) & Qt::ItemIsEnabled; }

QRect UniformRowListView::visualRect(const QModelIndex& index) const {
    // Indexes from another model, parent or column get an empty rectangle.
    if (!isOurs(index)) return {};
    takeInChanges();
    const QSize size = rowSize();
    // Every row is as wide as the viewport, never narrower than its own size.
    const int width = std::max(size.width(), viewport()->width() - 2 * spacing());
    const QRect row(spacing(), rowTop(index.row()), width, size.height());
    // An invalid rectangle, such as one from an empty row size, is returned without the scroll
    // offsets applied.
    if (!row.isValid()) return row;
    return row.translated(-horizontalOffset(), -verticalOffset());
}

QModelIndex UniformRowListView::indexAt(const QPoint& point) const {
    // The viewport point is shifted into contents coordinates. A 1×1 area meets exactly one band,
    // so first and last are the same.
    const Rows rows = rowsIn(QRect(point + QPoint(horizontalOffset(), verticalOffset()), QSize(1, 1)));
    if (rows.empty()) return {};
    const QModelIndex index = rowIndex(rows.last);
    // A point in the spacing around a row lies inside its band but outside its rectangle, so it
    // hits no row.
    return visualRect(index).contains(point) ? index : QModelIndex();
}

void UniformRowListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    // The model is not checked here, but visualRect rejects indexes from another model by
    // returning an invalid rectangle.
    if (index.parent() != rootIndex() || index.column() != modelColumn()) return;
    const QRect rect = visualRect(index);
    if (!rect.isValid()) return;
    const QRect area = viewport()->rect();
    if (hint == EnsureVisible && area.contains(rect)) {
        // A row already in full view is only repainted.
        viewport()->update(rect);
        return;
    }
    // EnsureVisible scrolls only as far as needed, to the edge the row overhangs. The rectangle is
    // in viewport coordinates, so its position is added to the current value.
    const bool above = hint == EnsureVisible && rect.top() < area.top();
    const bool below = hint == EnsureVisible && rect.bottom() > area.bottom();
    const QRect spaced = rect.adjusted(-spacing(), -spacing(), spacing(), spacing());
    int value = verticalScrollBar()->value();
    // The min keeps a row taller than the viewport aligned at its top. With a viewport of 100, a
    // row from 120 to 139 and spacing 2, the spaced rectangle is 118 to 141, and min(118,
    // 141-100+1) = 42 scrolls its bottom to 99.
    if (hint == PositionAtTop || above)
        value += spaced.top();
    else if (hint == PositionAtBottom || below)
        value += std::min(spaced.top(), spaced.bottom() - area.height() + 1);
    else if (hint == PositionAtCenter)
        value += spaced.top() - (area.height() - spaced.height()) / 2;
    verticalScrollBar()->setValue(value);
}

// Nothing to lay out: the rows' size is taken again, as the font or style may have changed it.
void UniformRowListView::doItemsLayout() {
    rowSize_ = QSize();
    // QListView's own item layout is skipped.
    QAbstractItemView::doItemsLayout();
}

void UniformRowListView::paintEvent(QPaintEvent* event) {
    const auto* delegate = itemDelegate();
    // With no delegate nothing is painted, not even the row panels.
    if (!delegate) return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QStylePainter painter(viewport());

    // The dirty rectangle is moved into contents coordinates, so only the rows it meets are
    // painted.
    const Rows rows = rowsIn(event->rect().translated(horizontalOffset(), verticalOffset()));
    const QModelIndex current = currentIndex();
    const auto* selections = selectionModel();
    // Both the view and its viewport count as having focus, but only when there is a current row.
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const QStyle::State state = option.state;
    const bool enabled = state & QStyle::State_Enabled;
    // Each row is painted no wider than the wider of the viewport and the contents, less the
    // spacing on both sides.
    const int maxWidth = std::max(viewport()->width(), contentsExtent().width()) - 2 * spacing();

    for (int row = rows.first; row <= rows.last; ++row) {
        const QModelIndex index = rowIndex(row);
        option.rect = visualRect(index);
        option.rect.setWidth(std::min(maxWidth, option.rect.width()));
        // Each row starts again from the view's own state, so flags set for one row never carry
        // over to the next.
        option.state = state;
        if (selections && selections->isSelected(index)) option.state |= QStyle::State_Selected;
        // Rows are greyed out according to their own flags only while the view itself is enabled.
        // A disabled view keeps its disabled state for every row.
        if (enabled) {
            const bool rowEnabled = model()->flags(index) & Qt::ItemIsEnabled;
            option.state.setFlag(QStyle::State_Enabled, rowEnabled);
            option.palette.setCurrentColorGroup(rowEnabled ? QPalette::Normal : QPalette::Disabled);
        }
        if (focus && current == index) {
            option.state |= QStyle::State_HasFocus;
            if (this->state() == EditingState) option.state |= QStyle::State_Editing;
        }
        option.state.setFlag(QStyle::State_MouseOver, index == hover_);
        if (alternatingRowColors()) {
            option.features.setFlag(QStyleOptionViewItem::Alternate, row & 1);
            QStyleOptionViewItem panel = option;
            // The row panel is drawn without the selected state, leaving the selection for the
            // delegate to paint.
            panel.state &= ~QStyle::State_Selected;
            painter.drawPrimitive(QStyle::PE_PanelItemViewRow, panel);
        }
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

// The row under the pointer, kept where and as QAbstractItemView keeps its own (which a subclass
// cannot read): on hover events, on a move with a button down, and when the rows scroll under it.
bool UniformRowListView::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::HoverMove:
    case QEvent::HoverEnter:
        // Hover events are in viewport coordinates, which is what indexAt expects.
        hover_ = indexAt(static_cast<QHoverEvent*>(event)->position().toPoint());
        break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
        hover_ = QPersistentModelIndex();
        break;
    default:
        break;
    }
    return QListView::viewportEvent(event);
}

void UniformRowListView::mouseMoveEvent(QMouseEvent* event) {
    // While dragging out, the hovered row stays where the drag began.
    if (isVisible() && state() != DraggingState) hover_ = indexAt(event->position().toPoint());
    QListView::mouseMoveEvent(event);
}

void UniformRowListView::verticalScrollbarValueChanged(int value) {
    QListView::verticalScrollbarValueChanged(value);
    // The rows have moved under a pointer that stayed still, so the row under it is found again.
    hoverUnderPointer();
}

void UniformRowListView::horizontalScrollbarValueChanged(int value) {
    QListView::horizontalScrollbarValueChanged(value);
    hoverUnderPointer();
}

void UniformRowListView::hoverUnderPointer() {
    const QPoint at = viewport()->mapFromGlobal(QCursor::pos());
    // A pointer outside the viewport leaves hover_ as it was.
    if (viewport()->rect().contains(at)) hover_ = indexAt(at);
}

QModelIndex UniformRowListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const int rows = rowCount();
    const auto enabledFrom = [&](int row, int step) {
        while (row >= 0 && row < rows && !isEnabledRow(row)) row += step;
        return row >= 0 && row < rows ? row : -1;
    };
    const QModelIndex current = currentIndex();
    // With no current row, the first enabled row is chosen. If no row is enabled, rowIndex(-1)
    // gives an invalid index.
    if (!current.isValid()) return rowIndex(enabledFrom(0, 1));
    const auto stepTo = [&](int step) {
        const int row = enabledFrom(current.row() + step, step);
        // When no enabled row lies that way, the cursor stays on the current row.
        return row < 0 ? current : rowIndex(row);
    };
    if (action == MoveUp || action == MovePrevious) return stepTo(-1);
    if (action == MoveDown || action == MoveNext) return stepTo(1);
    // With an empty row size, the pixel probes below would have no row height to work with.
    if (rowSize().isEmpty()) return rowIndex(0);
    // A row as tall as the page could never be passed by a page probe, so the page keys step one
    // row instead.
    const bool rowFillsPage = rowSize().height() >= viewport()->height();
    switch (action) {
    case MoveHome:
        // Home and End go to the first and last rows even when those rows are disabled.
        return rowIndex(0);
    case MoveEnd:
        return rowIndex(rows - 1);
    case MovePageUp:
        return rowFillsPage ? moveCursor(MoveUp, modifiers) : pageUp(current);
    case MovePageDown:
        return rowFillsPage ? moveCursor(MoveDown, modifiers) : pageDown(current);
    default:
        return current;  // one column: nothing to the left or right
    }
}

QModelIndex UniformRowListView::closestTo(int row, Rows rows) const {
    if (rows.empty()) return {};
    // Of the rows a probe meets, this picks the one nearest the starting row.
    return rowIndex(std::clamp(row, rows.first, rows.last));
}

// Both page keys probe a pixel at a time from a page away back towards the current row, as
// QListView's do, so that they land on the same rows.
QModelIndex UniformRowListView::pageUp(const QModelIndex& current) const {
    const int height = rowSize().height(), page = viewport()->height(), row = current.row();
    const int currentBottom = rowTop(row) + height - 1;
    QRect probe(spacing(), rowTop(row) - page + 1, 1, height);
    // Near the top of the contents, the probe starts at pixel 0 instead.
    if (probe.top() < height) probe = QRect(spacing(), 0, 1, 2);
    QModelIndex found = current;
    Rows rows;
    const auto topOf = [&](const QModelIndex& index) { return index.isValid() ? rowTop(index.row()) : 0; };
    // The search stops at the first row whose top lies below the current row's bottom minus a
    // page, so that both rows fit on one page.
    while (rows.empty() || topOf(found) <= currentBottom - page || probe.top() <= 0) {
        probe.translate(0, 1);
        // If the probe ever lies wholly above the contents, the current row is kept.
        if (probe.bottom() <= 0) return current;
        rows = rowsIn(probe);
        found = closestTo(row, rows);
    }
    return found;
}

QModelIndex UniformRowListView::pageDown(const QModelIndex& current) const {
    const int height = rowSize().height(), page = viewport()->height(), row = current.row();
    const int contents = contentsExtent().height();
    QRect probe(spacing(), rowTop(row) + page - 1, 1, height);
    // Near the end of the contents, the probe starts on the last pixel instead.
    if (probe.bottom() > contents - height) probe = QRect(spacing(), contents - 1, 1, 2);
    QModelIndex found = current;
    Rows rows;
    const auto bottomOf = [&](const QModelIndex& index) { return index.isValid() ? rowTop(index.row()) + height - 1 : -1; };
    // Example: height 20, spacing 2, viewport 100, from row 0 (top 2). The probe starts at 101 and
    // moves up; at 97 it meets rows 3 and 4, and row 3's bottom of 93 lies within 2 + 100, so it
    // is chosen.
    while (rows.empty() || bottomOf(found) >= page + rowTop(row) || probe.bottom() > contents) {
        probe.translate(0, -1);
        // If the probe ever lies wholly below the contents, the current row is kept.
        if (probe.top() >= contents) return current;
        rows = rowsIn(probe);
        found = closestTo(row, rows);
    }
    return found;
}

void UniformRowListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    if (!selectionModel()) return;
    const QRect area = rect.translated(horizontalOffset(), verticalOffset());
    // A point picks the row whose band it is in, the spacing under a row included.
    const auto rowAt = [&](QPoint point) { return rowsIn(QRect(point, QSize(1, 1))).last; };
    // Drag selection takes every band the rectangle meets, while clicks and shift-clicks take the
    // rows at its two corners. A corner outside every band gives -1.
    Rows rows = state() == DragSelectingState ? rowsIn(area) : Rows{rowAt(area.topLeft()), rowAt(area.bottomRight())};
    if (rows.first > rows.last) std::swap(rows.first, rows.last);
    QItemSelection selection;
    // When either end is disabled or outside the rows, the selection is empty, but the command is
    // still sent, so any clearing it asks for still happens.
    if (rows.first >= 0 && isEnabledRow(rows.first) && isEnabledRow(rows.last))
        selection.select(rowIndex(rows.first), rowIndex(rows.last));
    selectionModel()->select(selection, command);
}

void UniformRowListView::updateGeometries() {
    auto* horizontal = horizontalScrollBar();
    auto* vertical = verticalScrollBar();
    // An empty view or a view with no rows has nothing to scroll.
    if (geometry().isEmpty() || rowCount() <= 0) {
        horizontal->setRange(0, 0);
        vertical->setRange(0, 0);
    } else {
        const QSize step = rowSize(), contents = contentsExtent();
        const QSize room = contentsRect().marginsRemoved(viewportMargins()).size();
        // Two scroll bars that are each only wanted for the room the other takes show neither.
        const bool bothAsNeeded =
            verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded && horizontalScrollBarPolicy() == Qt::ScrollBarAsNeeded;
        const bool tall = contents.height() > room.height();
        // The list counts as wide when the contents are wider than the room left beside a vertical
        // bar, if one is needed.
        const bool wide = contents.width() > room.width() - (tall ? vertical->width() : 0);
        // The list counts as tall when the contents are taller than the room left above a
        // horizontal bar, if the contents already overflow the width.
        const bool tallBeside = contents.height() > room.height() - (contents.width() > room.width() ? horizontal->height() : 0);

        // One arrow step moves one row plus a single spacing.
        horizontal->setSingleStep(step.width() + spacing());
        horizontal->setPageStep(viewport()->width());
        horizontal->setRange(0, bothAsNeeded && !wide ? 0 : contents.width() - viewport()->width());
        vertical->setSingleStep(step.height() + spacing());
        vertical->setPageStep(viewport()->height());
        vertical->setRange(0, bothAsNeeded && !tallBeside ? 0 : contents.height() - viewport()->height());
    }
    QAbstractItemView::updateGeometries();
    // Shows or hides the scroll bars now rather than a turn later, as QListView does.
    setViewportMargins(viewportMargins());
}

QSize UniformRowListView::viewportSizeHint() const {
    const int rows = rowCount();
    if (rows == 0) return QAbstractItemView::viewportSizeHint();
    // Unlike contentsExtent, this hint leaves out the spacing.
    return {rowSize().width(), rows * rowSize().height()};
}

int UniformRowListView::horizontalOffset() const {
    const auto* bar = horizontalScrollBar();
    // In right-to-left layouts, the offset is measured from the bar's maximum.
    return isRightToLeft() ? bar->maximum() - bar->value() : bar->value();
}

int UniformRowListView::verticalOffset() const { return verticalScrollBar()->value(); }

// The horizontal scroll is mirrored to match the mirrored offset.
void UniformRowListView::scrollContentsBy(int dx, int dy) { viewport()->scroll(isRightToLeft() ? -dx : dx, dy); }

// Rows are never hidden.
bool UniformRowListView::isIndexHidden(const QModelIndex&) const { return false; }

// QListView's own send these with a row it reads from its layout: here a row is its position.
void UniformRowListView::notifyAccessibility(QAccessible::Event type, const QModelIndex& index) {
    if (!index.isValid()) return;
    QAccessibleEvent event(this, type);
    // Indexes that are not this view's are reported with child -1.
    event.setChild(isOurs(index) ? index.row() : -1);
    QAccessible::updateAccessibility(&event);
}

void UniformRowListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QAbstractItemView::currentChanged(current, previous);
    // Focus moves are announced only while the view has focus.
    if (QAccessible::isActive() && hasFocus()) notifyAccessibility(QAccessible::Focus, current);
}

void UniformRowListView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    if (QAccessible::isActive()) {
        // Only the first index of each change is announced. An empty change gives an invalid
        // index, which sends nothing.
        notifyAccessibility(QAccessible::SelectionAdd, selected.indexes().value(0));
        notifyAccessibility(QAccessible::SelectionRemove, deselected.indexes().value(0));
    }
    QAbstractItemView::selectionChanged(selected, deselected);
}

void UniformRowListView::rowsInserted(const QModelIndex& parent, int start, int end) {
    // The cached size is dropped, because the first row may now be a different one.
    rowSize_ = QSize();
    scheduleDelayedItemsLayout();
    QAbstractItemView::rowsInserted(parent, start, end);
}

void UniformRowListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    rowSize_ = QSize();
    scheduleDelayedItemsLayout();
}

// QListView lays every row out again when any row's data changes; here a row's size never does.
void UniformRowListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
    // QListView's handler is skipped; the base class only updates the changed rows.
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

}  // namespace vael
