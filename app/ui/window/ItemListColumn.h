#pragma once

#include <cstdint>

#include <QWidget>

#include "core/Uuid.h"

class QLabel;
class QListView;
class QStackedWidget;

namespace vael {

class EmptyStateView;
class ItemListModel;
class ScreenFactory;
class VaultWindowModel;

// The middle column: the title over the codes, an empty state or the list of item rows.
class ItemListColumn final : public QWidget {
    Q_OBJECT
public:
    ItemListColumn(VaultWindowModel& window, ScreenFactory& screens, QWidget* parent = nullptr);
    QListView* list() const { return list_; }
    // Puts the keyboard in what the column shows: the selected row, else the first; the codes.
    void focusRows();
    // Selects the item and puts the keyboard on its row; all items show, unsearched, when the list hid it.
    void focusItem(const Uuid& id);
    // Where the keyboard lands in what the column shows now: the rows, the codes or the empty
    // state's Add Item; none on a page without a control.
    QWidget* keyboardHome() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void rebuildCodes();
    void showSelection();
    void contextMenu(const QPoint& at);

    VaultWindowModel& window_;
    ScreenFactory& screens_;
    ItemListModel* model_;
    QLabel* title_;
    QStackedWidget* pages_;
    QWidget* codesPage_;
    QWidget* codes_ = nullptr;
    std::uint64_t codesShown_ = 0;  // the listing's count of code changes when codes_ last took them
    EmptyStateView* noItems_;
    QWidget* addFirstItem_;
    EmptyStateView* nothingHere_;
    EmptyStateView* noResults_;
    QListView* list_;
    bool updatingCodes_ = false;
};

}  // namespace vael
