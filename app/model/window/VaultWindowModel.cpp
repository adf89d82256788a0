/*
 * Holds the window's state and its copy of the vault listing. The state covers the sidebar choice,
 * the search, the selected item and row, expanded projects, and the pending add, code, structure
 * and delete requests, and each setter emits its signal only when the value actually changes.
 * refresh() reads the listing from AppModel, joining a read already under way, and then emits
 * rowsChanged and listsChanged, which the item list and sidebar models follow. It then looks up
 * the selected row again and reloads or rechecks its detail. The derived queries compute visible
 * places, counts, titles, paths and move targets from the rows and the project tree.
 */
#include "app/model/window/VaultWindowModel.h"

#include "app/model/DisplayOrder.h"
#include "core/InParallel.h"

#include <QPointer>

#include <qcoro/qcorofuture.h>

#include <algorithm>

#include "app/agent/PromptText.h"
#include "core/text/TextRules.h"

namespace vael {

namespace {

QString qtext(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

VaultWindowModel::VaultWindowModel(AppModel& app, QObject* parent) : QObject(parent), app_(app) {}

// The page goes at a lock: its rows are freed off the main thread, which a large vault would hold.
VaultWindowModel::~VaultWindowModel() { listing_.releaseAll(); }

// ---- state ----

void VaultWindowModel::setSidebar(std::optional<SidebarSelection> selection) {
    // A new choice clears the selected item after sidebarChanged is emitted; the same choice does
    // nothing.
    if (selection == sidebar_) return;
    sidebar_ = std::move(selection);
    emit sidebarChanged();
    setSelectedItemID(std::nullopt);
}

void VaultWindowModel::setSelectedItemID(std::optional<Uuid> id) {
    if (id == selectedItemID_) return;
    selectedItemID_ = id;
    emit selectedItemIDChanged();
}

void VaultWindowModel::setSelectedRow(std::optional<ItemRow> row) {
    if (row == selectedRow_) return;
    selectedRow_ = std::move(row);
    emit selectedRowChanged();
}

void VaultWindowModel::setSearch(std::string text) {
    if (text == search_) return;
    search_ = std::move(text);
    emit searchChanged();
}

void VaultWindowModel::setProjectExpanded(const Uuid& project, bool open) {
    // insert and erase report whether the set changed, so opening an open project emits nothing.
    const bool changed = open ? expandedProjects_.insert(project).second : expandedProjects_.erase(project) > 0;
    if (changed) emit expandedProjectsChanged();
}

void VaultWindowModel::requestAddItem(std::optional<ProjectNode> project) {
    // Each request gets a fresh random id, so a second request for the same project is still a new
    // request.
    addRequest_ = AddItemRequest{Uuid::random(), std::move(project)};
    emit addRequestChanged();
}

void VaultWindowModel::clearAddRequest() {
    if (!addRequest_) return;
    addRequest_.reset();
    emit addRequestChanged();
}

void VaultWindowModel::requestAddTOTP(std::optional<ItemRow> target) {
    totpRequest_ = AddTOTPRequest{Uuid::random(), std::move(target)};
    emit totpRequestChanged();
}

void VaultWindowModel::clearTOTPRequest() {
    if (!totpRequest_) return;
    totpRequest_.reset();
    emit totpRequestChanged();
}

void VaultWindowModel::requestStructure(StructureSheet request) {
    structureSheet_ = std::move(request);
    emit structureSheetChanged();
}

void VaultWindowModel::clearStructureSheet() {
    if (!structureSheet_) return;
    structureSheet_.reset();
    emit structureSheetChanged();
}

void VaultWindowModel::requestDelete(DeleteTarget target) {
    deleteTarget_ = std::move(target);
    emit deleteTargetChanged();
}

void VaultWindowModel::clearDeleteTarget() {
    if (!deleteTarget_) return;
    deleteTarget_.reset();
    emit deleteTargetChanged();
}

std::optional<VaultWindowModel::ItemRow> VaultWindowModel::findRow(const Uuid& id) const {
    if (const auto* found = listing_.row(id)) return *found;
    return std::nullopt;
}

// ---- loading ----

QCoro::Task<> VaultWindowModel::refresh() {
    // self tells whether the model still exists after each suspension. Each call takes a new run
    // number, so an older call that is still waiting stops once a newer call has started.
    QPointer self(this);
    const auto run = ++refreshRun_;
    // A read begun after every commit and reported change so far shows them all: waiting for it is
    // enough. (An add's sheet asks for a read just after its write's own report started one.)
    const bool covered =
        reading_ && readingFrom_ == app_.contentWriteCount() && readingRevision_ == app_.vaultRevision();
    // A loop rather than a single wait, because another read may have started by the time this one
    // finishes.
    while (reading_) {
        auto done = reading_->future();
        co_await done;
        if (!self || run != refreshRun_) co_return;
    }
    if (covered) co_return;
    // Later callers wait on this promise's future; it is finished only at the end, after the
    // selection is updated.
    auto reading = std::make_shared<QPromise<void>>();
    reading->start();
    reading_ = reading;
    readingFrom_ = app_.contentWriteCount();
    readingRevision_ = app_.vaultRevision();
    bool changed = false;
    // Reads from the listing's basis; a result the listing does not accept makes it forget its
    // basis, and the next pass reads the whole listing.
    for (;;) {
        auto read = app_.readListing(listing_.basis());
        auto found = co_await read;
        if (!self) co_return;
        if (!listing_.accepts(found)) {
            listing_.forget();  // not where this listing stands: read it whole
            continue;
        }
        // A whole read comes taken apart, its search keys made, on the worker that read it: the main
        // thread only swaps it in.
        changed = listing_.apply(std::move(found)) || changed;
        break;
    }
    // Cleared before the signals, so a refresh started from a slot begins its own read instead of
    // waiting on this one.
    reading_.reset();
    if (changed) {
        // rowsChanged is emitted only for a whole read or when rows were touched; listsChanged
        // follows any change.
        if (listing_.lastWasWhole() || !listing_.rowsTouched().empty())
            emit rowsChanged(listing_.lastWasWhole(), listing_.rowsTouched());
        emit listsChanged();
    }
    // The replaced rows are released only after the signals, because the list model's merge reads
    // them while handling rowsChanged.
    listing_.releaseReplaced();
    // A vanished item keeps its selection but loses its row, and with it the detail.
    if (selectedItemID_) {
        const auto before = selectedRow_;
        setSelectedRow(findRow(*selectedItemID_));
        // The shown item was written: its detail is read again, so the pane shows it as it is now.
        const auto& written = listing_.itemsWritten();
        // After a whole read, the selected row is compared before and after; after a part read,
        // the selected id is looked up among the items written.
        const bool rewritten = listing_.lastWasWhole()
                                   ? before != selectedRow_
                                   : std::find(written.begin(), written.end(), *selectedItemID_) != written.end();
        // Only a detail already loaded for the selected item is reloaded or rechecked.
        if (selectedRow_ && detailFor_ == selectedItemID_) {
            // Another item may have taken or given up its name: what the references reach is asked again.
            if (rewritten)
                loadDetail();
            else if (changed)
                recheckShadow();
        }
    }
    // Wakes every refresh that is waiting on this read.
    reading->finish();
}

// ---- derived ----

std::vector<VaultWindowModel::GroupNode> VaultWindowModel::allGroups() const {
    std::vector<GroupNode> groups;
    for (const auto& project : tree()) groups.insert(groups.end(), project.groups.begin(), project.groups.end());
    return groups;
}

std::vector<VaultWindowModel::Place> VaultWindowModel::visiblePlaces() const {
    const Filter filter = filterNow();
    const auto all = rows();
    std::vector<Place> shown;
    shown.reserve(all.size());
    // Without a search, one serial pass over all rows gives places in ascending order.
    if (!filter.searching()) {
        for (std::size_t i = 0; i < all.size(); ++i)
            if (filter.selects(all[i])) shown.push_back(static_cast<Place>(i));
        return shown;
    }
    // Searching a large vault is the window's longest pass: a run of rows per thread, joined in order.
    const auto keys = listing_.searchKeys();
    const std::size_t threads = threadsFor(all.size());
    std::vector<std::vector<Place>> found(threads);
    onThreads(threads, [&](std::size_t t) {
        std::vector<Place> run;  // filled apart from its neighbours', which share a cache line
        // Each thread takes a contiguous run: with 10 rows and 3 threads, the runs are [0,3),
        // [3,6) and [6,10). Joining the runs in thread order keeps the places ascending, which the
        // item list's binary searches rely on.
        for (std::size_t i = all.size() * t / threads, end = all.size() * (t + 1) / threads; i < end; ++i)
            if (filter.keeps(all[i], keys[i])) run.push_back(static_cast<Place>(i));
        found[t] = std::move(run);
    });
    for (const auto& run : found) shown.insert(shown.end(), run.begin(), run.end());
    return shown;
}

bool VaultWindowModel::shows(std::size_t place, const Filter& filter) const {
    // place must lie within both the rows and the search keys; it is not checked here.
    return filter.keeps(rows()[place], listing_.searchKeys()[place]);
}

std::vector<VaultWindowModel::ItemRow> VaultWindowModel::visibleRows() const {
    std::vector<ItemRow> shown;
    for (const auto place : visiblePlaces()) shown.push_back(rows()[place]);
    return shown;
}

VaultWindowModel::Content VaultWindowModel::content(bool anyVisible) const {
    // Codes wins even over an empty vault. Then no rows gives noItems, and nothing visible gives
    // noResults while searching or nothingHere otherwise.
    if (sidebar_ && sidebar_->kind == SidebarSelection::Kind::codes) return Content::codes;
    if (rows().empty()) return Content::noItems;
    if (!anyVisible) return search_.empty() ? Content::nothingHere : Content::noResults;
    return Content::list;
}

VaultWindowModel::Detail VaultWindowModel::detail() const {
    // The payload must be the selected row's: between a new selection and its load it is not.
    if (detailPayload_ && selectedRow_ && detailFor_ == selectedRow_->id) return Detail::item;
    return rows().empty() ? Detail::empty : Detail::placeholder;
}

QString VaultWindowModel::contentTitle(const std::function<QString(const QString&)>& tierTitle) const {
    if (!sidebar_) return QStringLiteral("All Items");
    switch (sidebar_->kind) {
    case SidebarSelection::Kind::all:
        return QStringLiteral("All Items");
    case SidebarSelection::Kind::codes:
        return QStringLiteral("Codes");
    case SidebarSelection::Kind::tier:
        return tierTitle(qtext(sidebar_->tier));
    case SidebarSelection::Kind::group:
        for (const auto& group : allGroups())
            if (group.id == sidebar_->group) return qtext(group.name);
        // A chosen group that is no longer in the tree is titled "Group".
        return QStringLiteral("Group");
    }
    return {};
}

int VaultWindowModel::count(const std::string& tier) const { return listing_.tierCount(tier); }

int VaultWindowModel::groupCount(const Uuid& group) const {
    int rows = 0;
    // Counts the rows of the group and of every group under it, the group itself included.
    for (const auto& inside : descendantGroupIDs(group, allGroups())) rows += listing_.groupRowCount(inside);
    return rows;
}

std::string VaultWindowModel::groupName(const Uuid& group) const {
    for (const auto& node : allGroups())
        if (node.id == group) return node.name;
    return {};
}

std::string VaultWindowModel::placeWords(const Uuid& group) const {
    for (const auto& project : tree())
        for (const auto& node : project.groups) {
            if (node.id != group) continue;
            // The parent's name is used only when the parent lies in the same project.
            std::optional<std::string_view> parent;
            for (const auto& other : project.groups)
                if (node.parentID && other.id == *node.parentID) parent = other.name;
            std::optional<std::string_view> inProject;
            // The project name is left out for the local organisation's project.
            if (project.id != AppModel::localOrgID()) inProject = project.name;
            return itemPlace(node.name, parent, inProject);
        }
    return {};
}

const VaultWindowModel::ProjectNode* VaultWindowModel::projectOf(const Uuid& project) const {
    for (const auto& node : tree())
        if (node.id == project) return &node;
    return nullptr;
}

std::vector<VaultWindowModel::MoveTarget> VaultWindowModel::itemMoveTargets(const ItemRow& row) const {
    std::vector<MoveTarget> targets;
    for (const auto& project : tree())
        for (const auto& group : project.groups)
            if (group.id != row.groupID) targets.push_back({groupPath(group, project), project.id, group.id});
    return targets;
}

std::vector<VaultWindowModel::MoveTarget> VaultWindowModel::groupMoveTargets(const GroupNode& group) const {
    std::vector<MoveTarget> targets;
    const auto* own = projectOf(group.projectID);
    // The group itself and its descendants within its own project are left out, so a group can't
    // be moved into its own subtree. An unknown project excludes only the group itself.
    const auto excluded = descendantGroupIDs(group.id, own ? own->groups : std::vector<GroupNode>{});
    for (const auto& project : tree()) {
        // Each project also offers its top level as a target.
        targets.push_back({project.name + " \u2014 top level", project.id, std::nullopt});
        for (const auto& candidate : project.groups)
            if (!excluded.contains(candidate.id))
                targets.push_back({groupPath(candidate, project), project.id, candidate.id});
    }
    return targets;
}

std::vector<VaultWindowModel::GroupNode> VaultWindowModel::children(const GroupNode& group,
                                                                    const std::vector<GroupNode>& groups) {
    std::vector<GroupNode> found;
    for (const auto& candidate : groups)
        if (candidate.parentID == group.id) found.push_back(candidate);
    // stable_sort keeps groups with equal names in their stored order.
    std::stable_sort(found.begin(), found.end(),
                     [](const GroupNode& a, const GroupNode& b) { return canonicallyLess(a.name, b.name); });
    return found;
}

// ---- pure functions ----

void VaultWindowModel::sortForList(std::vector<ItemRow>& rows) { DisplayOrder().sort(rows); }

std::unordered_set<Uuid> VaultWindowModel::descendantGroupIDs(const Uuid& root, const std::vector<GroupNode>& groups) {
    std::unordered_set<Uuid> result{root};
    std::vector<Uuid> pending{root};
    while (!pending.empty()) {
        const Uuid next = pending.back();
        pending.pop_back();
        for (const auto& group : groups) {
            // Ids already in the result are skipped, so a parent loop ends instead of cycling. The
            // root is in the result from the start.
            if (group.parentID != next || result.contains(group.id)) continue;
            result.insert(group.id);
            pending.push_back(group.id);
        }
    }
    return result;
}

// Builds the path up from the group through its parents: group B under A in project Work gives
// "Work / A / B". The walk stops at a parent that is missing or already seen.
std::string VaultWindowModel::groupPath(const GroupNode& group, const ProjectNode& project) {
    std::vector<std::string> names{group.name};
    std::unordered_set<Uuid> seen{group.id};
    auto next = group.parentID;
    while (next) {
        auto parent = std::find_if(project.groups.begin(), project.groups.end(),
                                   [&](const GroupNode& candidate) { return candidate.id == *next; });
        if (parent == project.groups.end() || !seen.insert(parent->id).second) break;
        names.push_back(parent->name);
        next = parent->parentID;
    }
    std::string path = project.name;
    for (auto name = names.rbegin(); name != names.rend(); ++name) path += " / " + *name;
    return path;
}

}  // namespace vael
