#pragma once

#include <QStyledItemDelegate>

#include <functional>
#include <memory>

#include "app/model/AppModel.h"

namespace vael {

class ItemGlyph;
class TierBadge;

// Paints one item of the vault list: the glyph of its field label in its tier's tint, the name and
// the field label one line each, and the compact tier badge. Never a secret value.
//
// The list model gives the name as Qt::DisplayRole and the two roles below; rowAccessibleText() is
// what it answers for Qt::AccessibleTextRole, so the badge's tier is read out too.
class VaultItemRowDelegate : public QStyledItemDelegate {
public:
    enum Role { FieldLabelRole = Qt::UserRole + 200, TierRole };

    static constexpr int kGlyphSize = 30;
    static constexpr int kSpacing = 12;
    static constexpr int kVerticalPadding = 3;

    explicit VaultItemRowDelegate(QObject* parent = nullptr);
    ~VaultItemRowDelegate() override;

    // Where a row's item lives, for telling apart items of the same name: its group, and whether
    // another item of the vault has its name (then the row shows the group too).
    struct Place {
        QString group;
        bool nameShared = false;
    };
    using PlaceOf = std::function<Place(const QModelIndex&)>;
    void setPlaceOf(PlaceOf placeOf) { placeOf_ = std::move(placeOf); }

    // Name, field label, group (when known) and tier, so two rows of the same name read apart.
    static QString rowAccessibleText(const AppModel::ItemRow& row, const QString& group = {});

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The tooltip: the whole name, however narrow the row, with its field label and group.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    // The design system's own views, drawn once per look into pictures the rows then copy.
    std::unique_ptr<ItemGlyph> glyph_;
    std::unique_ptr<TierBadge> badge_;
    PlaceOf placeOf_;
};

}  // namespace vael
