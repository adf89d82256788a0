#pragma once

#include <QAccessible>
#include <QListView>
#include <QPersistentModelIndex>

namespace vael {

// A one-column list of rows of one height, top to bottom, with no wrapping, grid or hidden rows.
// Where each row stands is arithmetic (row r's top is spacing + r * (height + 2 * spacing), as
// QListView lays such rows out), so adding, removing or resetting rows does nothing per row:
// QListView would lay every row out again after each change. It stays a QListView so that screen
// readers get the same list and list items, and selection, dragging out and type-ahead are
// QListView's; the keys land where QListView's do. The row height is the delegate's size hint for the
// first row; it scrolls by pixel. It takes no drops: no drop indicator is drawn.
class UniformRowListView : public QListView {
    Q_OBJECT
public:
    explicit UniformRowListView(QWidget* parent = nullptr);

    QRect visualRect(const QModelIndex& index) const override;
    QModelIndex indexAt(const QPoint& point) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void doItemsLayout() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void verticalScrollbarValueChanged(int value) override;
    void horizontalScrollbarValueChanged(int value) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    void updateGeometries() override;
    QSize viewportSizeHint() const override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    void scrollContentsBy(int dx, int dy) override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles = {}) override;

private:
    struct Rows {
        int first = 0, last = -1;
        bool empty() const { return last < first; }
    };

    void takeInChanges() const;
    int rowCount() const;
    QSize rowSize() const;  // the delegate's size for every row; empty while there are none
    int rowStep() const { return rowSize().height() + 2 * spacing(); }
    int rowTop(int row) const { return spacing() + row * rowStep(); }
    QSize contentsExtent() const;
    // The rows whose band (a row and the spacing under it) meets `area`, in contents coordinates.
    Rows rowsIn(const QRect& area) const;
    QModelIndex rowIndex(int row) const;
    bool isOurs(const QModelIndex& index) const;
    bool isEnabledRow(int row) const;
    // The page keys step by pixels from the current row to the last row that still fits a page.
    QModelIndex pageUp(const QModelIndex& current) const;
    QModelIndex pageDown(const QModelIndex& current) const;
    QModelIndex closestTo(int row, Rows rows) const;
    void hoverUnderPointer();
    void notifyAccessibility(QAccessible::Event type, const QModelIndex& index);

    mutable QSize rowSize_;  // invalid until asked for after a change of rows, font or style
    QPersistentModelIndex hover_;
};

}  // namespace vael
