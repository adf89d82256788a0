#include "app/model/window/ItemListModel.h"

#include <QMimeData>

#include <algorithm>

#include "app/model/window/DragPayloads.h"

namespace vael {

namespace {

QString qtext(const std::string& text) { return QString::fromStdString(text); }

// Places of rows that stayed through a part read, from before it to after it: each moves down past
// the rows that left before it and up past those that arrived before it.
template <class Place>
void renumber(std::vector<Place>& places, const std::vector<std::size_t>& left, const std::vector<std::size_t>& arrived) {
    if (left.empty() && arrived.empty()) return;
    std::size_t l = 0, a = 0;
    for (auto& place : places) {
        while (l < left.size() && left[l] < place) ++l;
        const std::size_t rank = place - l;  // among the rows that stayed
        while (a < arrived.size() && arrived[a] <= rank + a) ++a;
        place = static_cast<Place>(rank + a);
    }
}

}  // namespace

ItemListModel::ItemListModel(VaultWindowModel& window, QObject* parent)
    : QAbstractListModel(parent), window_(window), shown_(window_.visiblePlaces()) {
    connect(&window_, &VaultWindowModel::rowsChanged, this, [this](bool whole) { follow(whole); });
    connect(&window_, &VaultWindowModel::sidebarChanged, this, &ItemListModel::relayout);
    connect(&window_, &VaultWindowModel::searchChanged, this, &ItemListModel::relayout);
}

// Another choice or search: most rows come or go at once, so the list is laid out anew.
void ItemListModel::relayout() {
    if (auto next = window_.visiblePlaces(); next != shown_) layOut(std::move(next));
    emit rowsUpdated();
}

void ItemListModel::layOut(std::vector<Place> next) {
    changing_ = true;
    beginResetModel();
    shown_ = std::move(next);
    endResetModel();
    changing_ = false;
}

void ItemListModel::follow(bool whole) {
    if (whole) merge();
    else update();
    emit rowsUpdated();
}

void ItemListModel::takeOut(std::size_t first, std::size_t last) {
    changing_ = true;
    beginRemoveRows({}, static_cast<int>(first), static_cast<int>(last));
    shown_.erase(shown_.begin() + static_cast<std::ptrdiff_t>(first), shown_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    endRemoveRows();
    changing_ = false;
}

void ItemListModel::putIn(std::size_t at, const Place* from, const Place* to) {
    changing_ = true;
    beginInsertRows({}, static_cast<int>(at), static_cast<int>(at + static_cast<std::size_t>(to - from)) - 1);
    shown_.insert(shown_.begin() + static_cast<std::ptrdiff_t>(at), from, to);
    endInsertRows();
    changing_ = false;
}

// A part read: the listing says which places rows left, arrived at or changed in; only those are
// looked at, and the places of the rest are counted anew.
void ItemListModel::update() {
    const auto& shifts = window_.listing().shifts();
    const auto filter = window_.filterNow();
    const auto where = [this](std::size_t place) {
        return static_cast<std::size_t>(std::lower_bound(shown_.begin(), shown_.end(), place) - shown_.begin());
    };
    const auto listed = [this](std::size_t at, std::size_t place) { return at < shown_.size() && shown_[at] == place; };
    for (auto left = shifts.left.rbegin(); left != shifts.left.rend(); ++left)
        if (const auto at = where(*left); listed(at, *left)) takeOut(at, at);
    renumber(shown_, shifts.left, shifts.arrived);
    // Same name, same place: changed there, or in or out of the filter.
    for (const std::size_t place : shifts.changed) {
        const auto at = where(place);
        const bool kept = window_.shows(place, filter);
        const Place one = static_cast<Place>(place);
        if (listed(at, place) && kept) emit dataChanged(index(static_cast<int>(at)), index(static_cast<int>(at)));
        else if (listed(at, place)) takeOut(at, at);
        else if (kept) putIn(at, &one, &one + 1);
    }
    for (const std::size_t place : shifts.arrived) {
        const Place one = static_cast<Place>(place);
        if (window_.shows(place, filter)) putIn(where(place), &one, &one + 1);
    }
}

// A whole read: the rows shown before (places in the rows it replaced) and those shown now are both
// in the list's order, so one walk over the two finds the runs that went and came; rows that stay
// are matched by identifier and name alone, and the order is asked only where the two differ.
void ItemListModel::merge() {
    const auto before = window_.listing().replacedRows();
    const auto rows = window_.rows();
    auto next = window_.visiblePlaces();
    // Into an empty list the rows arrive as a new layout: a view takes that in one step, where it
    // would take an insertion of a whole vault row by row.
    if (shown_.empty() && !next.empty()) return layOut(std::move(next));
    const auto same = [&](const AppModel::ItemRow& a, const AppModel::ItemRow& b) { return a.id == b.id && a.name == b.name; };
    const auto earlier = [this](const AppModel::ItemRow& a, const AppModel::ItemRow& b) {
        return order_.before(a.name, a.id, b.name, b.id);
    };
    // Rows [0, k) of the list are the read's places; from k on, places in the rows it replaced.
    std::size_t k = 0, j = 0;
    while (k < shown_.size() || j < next.size()) {
        if (k < shown_.size() && j < next.size() && same(before[shown_[k]], rows[next[j]])) {
            const bool differs = !(before[shown_[k]] == rows[next[j]]);
            shown_[k] = next[j];
            if (differs) emit dataChanged(index(static_cast<int>(k)), index(static_cast<int>(k)));
            ++k;
            ++j;
            continue;
        }
        std::size_t last = k;
        while (last < shown_.size() && (j == next.size() || (!same(before[shown_[last]], rows[next[j]]) &&
                                                              earlier(before[shown_[last]], rows[next[j]]))))
            ++last;
        if (last > k) {
            takeOut(k, last - 1);
            continue;
        }
        const std::size_t from = j;
        while (j < next.size() && (k == shown_.size() || (!same(before[shown_[k]], rows[next[j]]) &&
                                                          earlier(rows[next[j]], before[shown_[k]]))))
            ++j;
        putIn(k, next.data() + from, next.data() + j);
        k += j - from;
    }
}

int ItemListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant ItemListModel::data(const QModelIndex& index, int role) const {
    const auto at = static_cast<std::size_t>(index.row());
    if (!index.isValid() || at >= shown_.size() || shown_[at] >= window_.rows().size()) return {};
    const auto& row = rowOf(at);
    switch (role) {
    case Qt::DisplayRole:
        return qtext(row.name);
    case Qt::AccessibleTextRole:
        return accessibleText_ ? accessibleText_(row) : qtext(row.name + ", " + row.fieldLabel);
    case SubtitleRole:
        return qtext(row.fieldLabel);
    case TierRole:
        return qtext(row.aiAccess);
    case IdRole:
        return qtext(row.id.text());
    default:
        return {};
    }
}

Qt::ItemFlags ItemListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

std::vector<AppModel::ItemRow> ItemListModel::rows() const {
    std::vector<AppModel::ItemRow> rows;
    rows.reserve(shown_.size());
    for (std::size_t at = 0; at < shown_.size(); ++at) rows.push_back(rowOf(at));
    return rows;
}

QStringList ItemListModel::mimeTypes() const { return {DraggedItem::mimeType()}; }

QMimeData* ItemListModel::mimeData(const QModelIndexList& indexes) const {
    for (const auto& index : indexes) {
        if (auto row = rowAt(index)) {
            auto* mime = new QMimeData;
            DraggedItem{row->id}.writeTo(*mime);
            return mime;
        }
    }
    return nullptr;
}

std::optional<AppModel::ItemRow> ItemListModel::rowAt(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= static_cast<int>(shown_.size())) return std::nullopt;
    return rowOf(static_cast<std::size_t>(index.row()));
}

QModelIndex ItemListModel::indexOf(const Uuid& id) const {
    const auto place = window_.listing().placeOf(id);
    if (!place) return {};
    const auto at = std::lower_bound(shown_.begin(), shown_.end(), *place);
    if (at == shown_.end() || *at != *place) return {};
    return index(static_cast<int>(at - shown_.begin()));
}

}  // namespace vael
