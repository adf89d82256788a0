#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTest>

#include <vector>

#include "app/ui/widgets/UniformRowListView.h"

namespace vael {
namespace {

// Rows of one size that draw their state and text, so two views drawing alike show the same rows
// in the same places with the same states.
class StateRows : public QStyledItemDelegate {
public:
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {150, 23}; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QColor fill(Qt::white);
        if (option.state & QStyle::State_Selected) fill = Qt::blue;
        if (option.state & QStyle::State_MouseOver) fill = fill.darker(120);
        painter->fillRect(option.rect, fill);
        if (option.state & QStyle::State_HasFocus) painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        painter->drawText(option.rect, Qt::AlignCenter, index.data().toString());
    }
};

struct ListCase {
    int rows;
    int spacing;
    int height;
    Qt::LayoutDirection direction = Qt::LeftToRight;
};

void PrintTo(const ListCase& s, std::ostream* out) {
    *out << s.rows << " rows, spacing " << s.spacing << ", " << s.height << " px" << (s.direction == Qt::RightToLeft ? ", RTL" : "");
}

// Qt's own list view, laid out row by row, beside ours over the same rows: ours must put, find,
// draw and move between rows exactly where Qt's does.
class BesideQListView : public ::testing::TestWithParam<ListCase> {
protected:
    void SetUp() override {
        const ListCase& s = GetParam();
        for (int i = 0; i < s.rows; ++i) model_.appendRow(new QStandardItem(QStringLiteral("Row %1").arg(i)));
        for (QListView* view : {static_cast<QListView*>(&theirs_), static_cast<QListView*>(&ours_)}) {
            view->setLayoutDirection(s.direction);
            view->setItemDelegate(&rows_);
            view->setModel(&model_);
            view->setUniformItemSizes(true);
            view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
            view->setSpacing(s.spacing);
            view->setFrameShape(QFrame::NoFrame);
            view->setGeometry(100, 100, 260, s.height);
            // The pointer is the test's: wherever the platform's is, it would hover one view only.
            view->viewport()->setAttribute(Qt::WA_Hover, false);
            view->show();
        }
        QCoreApplication::processEvents();
    }

    // Both views as they stand: scroll bars, each row's place, the row under every few pixels and
    // the pixels drawn.
    void expectAlike() {
        QCoreApplication::processEvents();
        ASSERT_EQ(ours_.viewport()->size(), theirs_.viewport()->size());
        EXPECT_EQ(ours_.verticalScrollBar()->maximum(), theirs_.verticalScrollBar()->maximum());
        EXPECT_EQ(ours_.verticalScrollBar()->value(), theirs_.verticalScrollBar()->value());
        EXPECT_EQ(ours_.verticalScrollBar()->singleStep(), theirs_.verticalScrollBar()->singleStep());
        EXPECT_EQ(ours_.horizontalScrollBar()->maximum(), theirs_.horizontalScrollBar()->maximum());
        const int rows = model_.rowCount();
        for (int row : {0, 1, rows / 2, rows - 2, rows - 1}) {
            if (row < 0 || row >= rows) continue;
            EXPECT_EQ(ours_.visualRect(model_.index(row, 0)), theirs_.visualRect(model_.index(row, 0))) << "row " << row;
        }
        const QSize room = ours_.viewport()->size();
        for (int y = -2; y < room.height() + 2; y += 1)
            for (int x : {0, 1, 2, room.width() / 2, room.width() - 2, room.width() - 1})
                ASSERT_EQ(ours_.indexAt({x, y}), theirs_.indexAt({x, y})) << x << "," << y;
        EXPECT_EQ(drawn(ours_), drawn(theirs_));
    }

    // The viewport as drawn with the keyboard in it, so the current row shows its focus.
    static QImage drawn(QListView& view) {
        QApplication::setActiveWindow(&view);
        view.setFocus();
        QCoreApplication::processEvents();
        return view.viewport()->grab().toImage();
    }

    void hover(QPoint at) {
        for (QListView* view : {static_cast<QListView*>(&theirs_), static_cast<QListView*>(&ours_)}) {
            QHoverEvent move(QEvent::HoverMove, at, view->viewport()->mapToGlobal(at), at);
            QCoreApplication::sendEvent(view->viewport(), &move);
        }
    }

    void press(int key) {
        for (QListView* view : {static_cast<QListView*>(&theirs_), static_cast<QListView*>(&ours_)}) QTest::keyClick(view, Qt::Key(key));
    }

    QStandardItemModel model_;
    StateRows rows_;
    QListView theirs_;
    UniformRowListView ours_;
};

TEST_P(BesideQListView, RowsStandAndDrawWhereQListViewPutsThem) {
    expectAlike();
    hover({20, 30});
    expectAlike();
    // Scrolling moves the rows under a still pointer.
    QCursor::setPos(ours_.viewport()->mapToGlobal(QPoint(20, 40)));
    ASSERT_EQ(ours_.viewport()->mapToGlobal(QPoint(20, 40)), theirs_.viewport()->mapToGlobal(QPoint(20, 40)));
    ours_.verticalScrollBar()->setValue(ours_.verticalScrollBar()->maximum() / 3);
    theirs_.verticalScrollBar()->setValue(theirs_.verticalScrollBar()->maximum() / 3);
    hover({20, 5});
    expectAlike();
    for (QListView* view : {static_cast<QListView*>(&theirs_), static_cast<QListView*>(&ours_)}) {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(view->viewport(), &leave);
    }
    expectAlike();
}

// The keys land on the same rows and scroll them into view by the same amount, from either end and
// from the middle, pages longer than the list included.
TEST_P(BesideQListView, KeysMoveToTheSameRowsAndScrollAlike) {
    for (QListView* view : {static_cast<QListView*>(&theirs_), static_cast<QListView*>(&ours_)})
        view->setCurrentIndex(model_.index(model_.rowCount() / 2, 0));
    const int keys[] = {Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_Up,     Qt::Key_End,  Qt::Key_PageDown, Qt::Key_PageUp,
                        Qt::Key_PageUp,   Qt::Key_Down,     Qt::Key_Home,   Qt::Key_Up,   Qt::Key_PageUp,   Qt::Key_PageDown,
                        Qt::Key_Down,     Qt::Key_Right,    Qt::Key_Left,   Qt::Key_End,  Qt::Key_Down,     Qt::Key_PageUp};
    for (int key : keys) {
        press(key);
        ASSERT_EQ(ours_.currentIndex().row(), theirs_.currentIndex().row()) << QKeySequence(key).toString().toStdString();
        ASSERT_EQ(ours_.verticalScrollBar()->value(), theirs_.verticalScrollBar()->value())
            << QKeySequence(key).toString().toStdString();
    }
    expectAlike();
}

// Rows come and go above and below the current one, the last row and all of them: nothing is laid
// out again, yet every row stands where Qt's layout puts it and the current row stays selected.
TEST_P(BesideQListView, RowsAddedAndRemovedAroundTheCurrentRow) {
    const auto add = [&](int at, int count) {
        for (int i = 0; i < count; ++i) model_.insertRow(at, new QStandardItem(QStringLiteral("New %1 at %2").arg(i).arg(at)));
    };
    if (model_.rowCount() > 0) {
        for (QListView* view : {static_cast<QListView*>(&theirs_), static_cast<QListView*>(&ours_)})
            view->setCurrentIndex(model_.index(model_.rowCount() / 2, 0));
        press(Qt::Key_PageDown);
    }
    const int current = std::max(0, theirs_.currentIndex().row());
    add(current, 3);
    expectAlike();
    // A row added and made current in one turn is scrolled to as the list then stands.
    add(model_.rowCount(), 2);
    for (QListView* view : {static_cast<QListView*>(&theirs_), static_cast<QListView*>(&ours_)})
        view->setCurrentIndex(model_.index(model_.rowCount() - 1, 0));
    expectAlike();
    model_.removeRows(0, std::min(4, model_.rowCount()));
    expectAlike();
    model_.removeRows(model_.rowCount() - 1, 1);
    expectAlike();
    EXPECT_EQ(ours_.currentIndex(), theirs_.currentIndex());
    model_.removeRows(0, model_.rowCount());
    expectAlike();
    add(0, 4);
    expectAlike();
}

INSTANTIATE_TEST_SUITE_P(Layouts, BesideQListView,
                         ::testing::Values(ListCase{0, 1, 300}, ListCase{1, 1, 300}, ListCase{6, 1, 300}, ListCase{500, 1, 300},
                                           ListCase{500, 0, 97}, ListCase{400, 3, 61}, ListCase{300, 1, 20},
                                           ListCase{500, 1, 300, Qt::RightToLeft}));

// A screen reader sees a list whose children are its rows, read by their accessible text, and the
// row the keyboard moved to as the focused, selected and visible one.
TEST(UniformRowListView, ScreenReadersSeeTheRowsAndFollowTheKeys) {
    QStandardItemModel model;
    for (int i = 0; i < 50; ++i) {
        auto* item = new QStandardItem(QStringLiteral("Row %1").arg(i));
        item->setData(QStringLiteral("Item %1, password").arg(i), Qt::AccessibleTextRole);
        model.appendRow(item);
    }
    StateRows rows;
    UniformRowListView view;
    view.setItemDelegate(&rows);
    view.setModel(&model);
    view.setAccessibleName("Items");
    view.resize(260, 200);
    view.show();
    view.setFocus();
    QCoreApplication::processEvents();

    auto* list = QAccessible::queryAccessibleInterface(&view);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), "Items");
    ASSERT_EQ(list->childCount(), 50);
    for (int i : {0, 7, 49}) {
        EXPECT_EQ(list->child(i)->role(), QAccessible::ListItem);
        EXPECT_EQ(list->child(i)->text(QAccessible::Name), QStringLiteral("Item %1, password").arg(i));
    }

    view.setCurrentIndex(model.index(10, 0));
    QTest::keyClick(&view, Qt::Key_End);
    QTest::keyClick(&view, Qt::Key_Up);
    auto* focused = list->focusChild();
    ASSERT_TRUE(focused);
    EXPECT_EQ(list->indexOfChild(focused), 48);
    EXPECT_EQ(focused->text(QAccessible::Name), "Item 48, password");
    EXPECT_TRUE(list->child(48)->state().focused);
    EXPECT_TRUE(list->child(48)->state().selected);
    EXPECT_FALSE(list->child(48)->state().invisible);
    EXPECT_TRUE(list->child(0)->state().invisible);  // scrolled out of sight
}

}  // namespace
}  // namespace vael
