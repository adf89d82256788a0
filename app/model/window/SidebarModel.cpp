/*
 * Builds the sidebar as a flat vector of nodes and serves it to Qt views as a tree, where each
 * index's internal id is the node's position in that vector and each node lists its parent's
 * position and its children's positions. build() lays out the Vault and AI Access sections, and a
 * Projects section with nested groups when the window has projects; top_ holds the positions of
 * nodes without a parent. When the window's lists change, rebuild() either refreshes the badges in
 * place or resets the model. Group rows can be dragged, drops onto projects and groups are handed
 * to the window model, and choosable rows map to a SidebarSelection.
 */
#include "app/model/window/SidebarModel.h"

#include "core/text/UnicodeText.h"

#include <QMimeData>

#include "app/model/window/DragPayloads.h"

namespace vael {

namespace {

QString qtext(const std::string& text) { return QString::fromStdString(text); }
QString idText(const Uuid& id) { return QString::fromStdString(id.text()); }

}  // namespace

SidebarModel::SidebarModel(VaultWindowModel& window, std::vector<Tier> tiers, QObject* parent)
    : QAbstractItemModel(parent), window_(window), tiers_(std::move(tiers)) {
    // top_ is filled from nodes_, so it must come after build(); index() and rowCount() read it
    // for the top level.
    nodes_ = build();
    for (int i = 0; i < static_cast<int>(nodes_.size()); ++i)
        if (nodes_[i].parent < 0) top_.push_back(i);
    connect(&window_, &VaultWindowModel::listsChanged, this, &SidebarModel::rebuild);
}

SidebarModel::Node SidebarModel::row(Kind kind, QString title, QString symbol, QString tier, std::optional<Uuid> id,
                                     int parent, int badge) {
    // The children start empty; they are filled as later nodes naming this one as parent are
    // appended.
    return Node{kind, std::move(title), std::move(symbol), std::move(tier), id, parent, badge, {}};
}

// Positions grow in the order nodes are added, and a parent is always added before its children.
// For example, with two tiers: 0 Vault, 1 All Items, 2 Codes, 3 AI Access, 4 and 5 the tiers, then
// 6 Projects if the tree is not empty.
std::vector<SidebarModel::Node> SidebarModel::build() const {
    std::vector<Node> nodes;
    const auto add = [&](Node node) {
        // The position is taken before the push, so the parent's children list names the node
        // about to be appended.
        const int at = static_cast<int>(nodes.size());
        if (node.parent >= 0) nodes[node.parent].children.push_back(at);
        nodes.push_back(std::move(node));
        return at;
    };
    const int vault = add(row(Kind::section, "Vault", {}, {}, {}));
    add(row(Kind::all, "All Items", "tray.full.fill", {}, {}, vault, static_cast<int>(window_.rows().size())));
    add(row(Kind::codes, "Codes", "timer", {}, {}, vault, static_cast<int>(window_.codes().size())));
    const int access = add(row(Kind::section, "AI Access", {}, {}, {}));
    for (const auto& tier : tiers_)
        add(row(Kind::tier, tier.title, tier.symbol, tier.id, {}, access, window_.count(tier.id.toStdString())));
    if (window_.tree().empty()) return nodes;
    const int projects = add(row(Kind::section, "Projects", {}, {}, {}));
    for (const auto& project : window_.tree()) {
        const int header = add(row(Kind::project, qtext(project.name), "folder.fill", {}, project.id, projects));
        // Tracks the groups already placed in this project, so a group reached twice through a
        // parent loop or a repeated id is added once. Only groups without a parentID start the
        // walk, so a group whose parent is not among the project's groups is never reached.
        std::set<Uuid> placed;
        for (const auto& group : project.groups)
            if (!group.parentID) addGroup(nodes, header, group, project.groups, placed);
    }
    return nodes;
}

void SidebarModel::addGroup(std::vector<Node>& nodes, int parent, const AppModel::GroupNode& group,
                            const std::vector<AppModel::GroupNode>& groups, std::set<Uuid>& placed) const {
    // A group already placed ends this branch, which also stops a parent cycle from recursing
    // without end.
    if (!placed.insert(group.id).second) return;
    const int at = static_cast<int>(nodes.size());
    nodes[parent].children.push_back(at);
    nodes.push_back(row(Kind::group, qtext(group.name), "folder", {}, group.id, parent, window_.groupCount(group.id)));
    // Depth first: each group is followed by its subtree, with siblings in the name order that
    // children() sorts them into.
    for (const auto& child : VaultWindowModel::children(group, groups)) addGroup(nodes, at, child, groups, placed);
}

// When the new nodes match the old ones row by row through sameRow, positions are unchanged and
// the views' indexes stay valid. Only the badge and accessible text roles are then reported as
// changed. Any other difference resets the model, recomputes top_ and emits rowsRebuilt.
void SidebarModel::rebuild() {
    auto nodes = build();
    bool sameRows = nodes.size() == nodes_.size();
    for (std::size_t i = 0; sameRows && i < nodes.size(); ++i) sameRows = nodes[i].sameRow(nodes_[i]);
    if (sameRows) {
        nodes_ = std::move(nodes);
        for (int i = 0; i < static_cast<int>(nodes_.size()); ++i) {
            const auto at = indexFor(i);
            emit dataChanged(at, at, {BadgeRole, Qt::AccessibleTextRole});
        }
        return;
    }
    beginResetModel();
    nodes_ = std::move(nodes);
    top_.clear();
    for (int i = 0; i < static_cast<int>(nodes_.size()); ++i)
        if (nodes_[i].parent < 0) top_.push_back(i);
    endResetModel();
    emit rowsRebuilt();
}

const SidebarModel::Node* SidebarModel::nodeAt(const QModelIndex& index) const {
    // The internal id is the node's position; an index from before a rebuild that points past the
    // end gives null.
    if (!index.isValid() || index.internalId() >= nodes_.size()) return nullptr;
    return &nodes_[index.internalId()];
}

// The row is the node's place among its siblings, found by a linear search. The node must be a
// valid position.
QModelIndex SidebarModel::indexFor(int node) const {
    const auto& siblings = nodes_[node].parent < 0 ? top_ : nodes_[nodes_[node].parent].children;
    const auto row = std::find(siblings.begin(), siblings.end(), node) - siblings.begin();
    return createIndex(static_cast<int>(row), 0, static_cast<quintptr>(node));
}

QModelIndex SidebarModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    // An invalid parent means the top level. A valid parent that names no node gives no index.
    const auto* owner = nodeAt(parent);
    if (parent.isValid() && !owner) return {};
    const auto& siblings = owner ? owner->children : top_;
    if (row >= static_cast<int>(siblings.size())) return {};
    return createIndex(row, 0, static_cast<quintptr>(siblings[row]));
}

QModelIndex SidebarModel::parent(const QModelIndex& child) const {
    const auto* node = nodeAt(child);
    if (!node || node->parent < 0) return {};
    return indexFor(node->parent);
}

int SidebarModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(top_.size());
    const auto* node = nodeAt(parent);
    return node ? static_cast<int>(node->children.size()) : 0;
}

int SidebarModel::columnCount(const QModelIndex&) const { return 1; }

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
    const auto* node = nodeAt(index);
    if (!node) return {};
    switch (role) {
    case Qt::DisplayRole:
        return node->title;
    // A badge of 0 or less reads the title alone; 1 gives "Work, 1 item" and 3 gives "Work, 3
    // items".
    case Qt::AccessibleTextRole: {
        // Read out as shown: a stored name's bidirectional and control characters never reach the reader.
        const auto title = QString::fromStdString(displayLine(node->title.toStdString()));
        if (node->badge <= 0) return title;
        if (node->badge == 1) return QStringLiteral("%1, 1 item").arg(title);
        return QStringLiteral("%1, %2 items").arg(title).arg(node->badge);
    }
    case SymbolRole:
        return node->symbol;
    case TierRole:
        return node->tier;
    case BadgeRole:
        return node->badge;
    case KindRole:
        return QVariant::fromValue(node->kind);
    case IdRole:
        return node->id ? idText(*node->id) : QString();
    default:
        return {};
    }
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const {
    const auto* node = nodeAt(index);
    if (!node) return Qt::NoItemFlags;
    switch (node->kind) {
    // Section headers can't be selected, so keyboard navigation passes over them.
    case Kind::section:
        return Qt::ItemIsEnabled;
    case Kind::project:
        // Selectable so that the keyboard, and a screen reader with it, can stop on it; it chooses nothing.
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    case Kind::group:
        // Only groups can be dragged. Both groups and projects accept drops, and canDropMimeData
        // narrows what each takes.
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    default:
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }
}

QStringList SidebarModel::mimeTypes() const { return {DraggedItem::mimeType(), DraggedGroup::mimeType()}; }

QMimeData* SidebarModel::mimeData(const QModelIndexList& indexes) const {
    // One record per drag: the first group among the dragged rows.
    for (const auto& index : indexes) {
        // Rows that are not groups are skipped; with no group among them, nullptr is returned and
        // no drag starts.
        if (const auto* node = nodeAt(index); node && node->kind == Kind::group) {
            auto* mime = new QMimeData;
            DraggedGroup{*node->id}.writeTo(*mime);
            return mime;
        }
    }
    return nullptr;
}

bool SidebarModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int column,
                                   const QModelIndex& parent) const {
    const auto* node = nodeAt(parent);
    // A drop with a row or column set would land between rows, so it is refused.
    if (!data || !node || row != -1 || column != -1) return false;  // only onto a row, never between rows
    const bool group = data->hasFormat(DraggedGroup::mimeType());
    const bool item = data->hasFormat(DraggedItem::mimeType());
    // A project takes only dragged groups; a group takes either groups or items.
    if (node->kind == Kind::project) return group;
    return node->kind == Kind::group && (group || item);
}

bool SidebarModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                const QModelIndex& parent) {
    // The same check guards the drop, so parent is known to be a valid node from here on.
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    const auto& node = nodes_[parent.internalId()];
    // Reads the one reference of the given type; when it can't be read, an empty list goes to the
    // window model.
    const auto dropped = [&]<class Reference>() {
        std::vector<Uuid> ids;
        if (auto reference = Reference::readFrom(*data)) ids.push_back(reference->id);
        return ids;
    };
    if (node.kind == Kind::project) return window_.dropGroupsOnProject(dropped.template operator()<DraggedGroup>(), *node.id);
    // The group can be gone from the window's groups even while its node is still shown; the drop
    // then fails.
    const auto target = groupAt(parent);
    if (!target) return false;
    // When the data carries both formats, it is treated as a group drop.
    if (data->hasFormat(DraggedGroup::mimeType()))
        return window_.dropGroupsOnGroup(dropped.template operator()<DraggedGroup>(), *target);
    return window_.dropItemsOnGroup(dropped.template operator()<DraggedItem>(), target->id);
}

SidebarModel::Kind SidebarModel::kind(const QModelIndex& index) const {
    const auto* node = nodeAt(index);
    // An invalid index reports section, the kind that can't be chosen.
    return node ? node->kind : Kind::section;
}

std::optional<SidebarSelection> SidebarModel::selectionAt(const QModelIndex& index) const {
    const auto* node = nodeAt(index);
    if (!node) return std::nullopt;
    switch (node->kind) {
    case Kind::all:
        return SidebarSelection::all();
    case Kind::codes:
        return SidebarSelection::codes();
    case Kind::tier:
        return SidebarSelection::forTier(node->tier.toStdString());
    case Kind::group:
        return SidebarSelection::forGroup(*node->id);
    // Sections and projects choose nothing.
    default:
        return std::nullopt;
    }
}

QModelIndex SidebarModel::indexOf(const SidebarSelection& selection) const {
    // Linear scan in node order; the first node whose selection matches wins.
    for (int i = 0; i < static_cast<int>(nodes_.size()); ++i) {
        const auto at = indexFor(i);
        if (selectionAt(at) == selection) return at;
    }
    return {};
}

const AppModel::ProjectNode* SidebarModel::projectAt(const QModelIndex& index) const {
    const auto* node = nodeAt(index);
    if (!node || node->kind != Kind::project) return nullptr;
    return window_.projectOf(*node->id);
}

std::optional<AppModel::GroupNode> SidebarModel::groupAt(const QModelIndex& index) const {
    const auto* node = nodeAt(index);
    if (!node || node->kind != Kind::group) return std::nullopt;
    // The group is copied from the window's current groups by id, not from the node.
    for (const auto& group : window_.allGroups())
        if (group.id == *node->id) return group;
    return std::nullopt;
}

std::vector<QModelIndex> SidebarModel::headerIndexes() const {
    std::vector<QModelIndex> found;
    for (int i = 0; i < static_cast<int>(nodes_.size()); ++i)
        if (nodes_[i].kind == Kind::project || nodes_[i].kind == Kind::group) found.push_back(indexFor(i));
    return found;
}

// Records the open state only; nothing is emitted and no rows change.
void SidebarModel::setGroupOpen(const Uuid& group, bool open) {
    if (open)
        openGroups_.insert(group);
    else
        openGroups_.erase(group);
}

}  // namespace vael
