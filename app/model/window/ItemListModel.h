#pragma once

#include <QAbstractListModel>

#include <functional>
#include <optional>
#include <vector>

#include "app/model/DisplayOrder.h"
#include "app/model/window/VaultWindowModel.h"

namespace vael {

// The middle column's rows: the window's visible rows, in the listing's order, read where the
// listing keeps them. A store change takes out, puts in or changes the rows of the items written; a
// whole read is merged in the same way; a new sidebar choice or search text lays the list out anew.
class ItemListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        // The item row delegate reads these two.
        SubtitleRole = Qt::UserRole + 200,  // the first field's label
        TierRole,                         // the tier identifier as stored
        IdRole,                           // the item identifier's text
    };

    explicit ItemListModel(VaultWindowModel& window, QObject* parent = nullptr);

    // What a screen reader hears for a row (Qt::AccessibleTextRole); the screen names the tier as
    // its badge shows it. Without one: the name and the field label.
    using AccessibleText = std::function<QString(const AppModel::ItemRow&)>;
    void setAccessibleText(AccessibleText text) { accessibleText_ = std::move(text); }

    int rowCount(const QModelIndex& parent = {}) const override;
    // A list view lays out by asking each row's index: without the base's checks through virtual calls.
    QModelIndex index(int row, int column = 0, const QModelIndex& parent = {}) const override {
        return !parent.isValid() && column == 0 && row >= 0 && static_cast<std::size_t>(row) < shown_.size()
                   ? createIndex(row, 0)
                   : QModelIndex();
    }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A dragged row carries only its item reference.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }

    std::vector<AppModel::ItemRow> rows() const;
    std::optional<AppModel::ItemRow> rowAt(const QModelIndex& index) const;
    QModelIndex indexOf(const Uuid& id) const;
    // True while the rows are being changed: a view's current row moving then is not the user's choice.
    bool changing() const { return changing_; }

signals:
    // After each change of the rows, whatever its kind.
    void rowsUpdated();

private:
    using Place = VaultWindowModel::Place;
    void relayout();
    // Shows these places in one step, as a new layout.
    void layOut(std::vector<Place> next);
    void follow(bool whole);
    void merge();
    void update();
    void takeOut(std::size_t first, std::size_t last);
    // Puts the places of [from, to) in at `at`.
    void putIn(std::size_t at, const Place* from, const Place* to);
    const AppModel::ItemRow& rowOf(std::size_t at) const { return window_.rows()[shown_[at]]; }

    VaultWindowModel& window_;
    DisplayOrder order_;
    // Where each row stands in the window's rows, ascending.
    std::vector<Place> shown_;
    AccessibleText accessibleText_;
    bool changing_ = false;
};

}  // namespace vael
