// Which rows the window shows: the sidebar's selection and the search.

#include "app/model/window/VaultWindowModel.h"

#include <algorithm>
#include <iterator>

namespace vael {

namespace {

// Qt's trimmed() removes surrounding whitespace, so "  mail " searches for "mail" and a search of
// only spaces leaves searching() false.
std::string trimmedSearch(const std::string& search) { return QString::fromStdString(search).trimmed().toStdString(); }

}  // namespace

VaultWindowModel::Filter::Filter(const std::optional<SidebarSelection>& sidebar, const std::string& search,
                                 const std::vector<GroupNode>& groups)
    : search_(trimmedSearch(search)) {
    // With no sidebar choice, "all" or "codes", by_ stays all and selects() keeps every row.
    if (!sidebar || sidebar->kind == SidebarSelection::Kind::all || sidebar->kind == SidebarSelection::Kind::codes)
        return;
    if (sidebar->kind == SidebarSelection::Kind::tier) {
        by_ = By::tier;
        tier_ = sidebar->tier;
    } else {
        by_ = By::group;
        // The chosen group counts together with its nested groups, so a row in any subgroup is
        // selected too.
        groups_ = descendantGroupIDs(sidebar->group, groups);
    }
}

bool VaultWindowModel::Filter::selects(const ItemRow& row) const {
    switch (by_) {
        case By::all: return true;
        case By::tier: return row.aiAccess == tier_;
        case By::group: return groups_.contains(row.groupID);
    }
    // Reached only if by_ holds none of the listed values; such a row is not selected.
    return false;
}

bool VaultWindowModel::Filter::keeps(const ItemRow& row) const {
    // The sidebar test runs first; a search must then match the name or the field label, and no
    // other field is searched.
    return selects(row) && (!searching() || search_.foundIn(row.name) || search_.foundIn(row.fieldLabel));
}

bool VaultWindowModel::Filter::keeps(const ItemRow& row, const VaultListing::SearchKeys& keys) const {
    // Gives the same answer as keeps(row), but matches against keys made beforehand, so a pass
    // over many rows does not rebuild them for each row.
    return selects(row) && (!searching() || search_.foundInKey(keys.name) || search_.foundInKey(keys.fieldLabel));
}

std::vector<VaultWindowModel::ItemRow> VaultWindowModel::filter(const std::vector<ItemRow>& rows,
                                                                const std::optional<SidebarSelection>& sidebar,
                                                                const std::string& search,
                                                                const std::vector<GroupNode>& groups) {
    // The filter is built once, so the trim and the group subtree are computed once for all rows;
    // kept rows stay in their input order.
    const Filter keep(sidebar, search, groups);
    std::vector<ItemRow> shown;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(shown),
                 [&](const ItemRow& row) { return keep.keeps(row); });
    return shown;
}

}  // namespace vael
