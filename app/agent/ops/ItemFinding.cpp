// Finding items, groups and projects by reference, name or id, under their write locks for a write,
// and finding or making the group and project a write goes to.
#include "app/agent/PromptText.h"
#include "app/agent/ops/ItemSourceSupport.h"
#include "app/agent/ops/NameClashes.h"
#include "core/text/TextRules.h"

namespace vael {

using itemsource::fail;
using Case = VaultUDSManagementError::Case;

// --- finding ---

// Group, item and field compare by spelling (spelledAlike: a look-alike reaches nothing), and at most
// one item, and one field of it, may answer. Exact spellings of the names are tried first.
StoreVaultItemSource::Match StoreVaultItemSource::match(const VaultRef& ref) const {
    requireUnlocked();
    const auto view = snapshot(OnReadFailure::empty);
    // Taken before the name index is asked: it has followed the store at least this far.
    const auto mark = markOf(view);
    // A gated item's values are never kept while the owner is asked: it is opened again after the yes.
    ItemNameIndex::ValuesWanted values{
        [](const ItemRecord& row) { return itemsource::tierOf(row.aiAccess) == UDSAIAccess::injectable; }, {}};
    const auto groupKey = nameKey(ref.collection);
    for (const bool exactSpelling : {true, false}) {
        if (auto found = matchIn(view, ref, groupKey, exactSpelling, values)) {
            found->mark = mark;
            return std::move(*found);
        }
    }
    fail(Case::notFound);
}

std::optional<std::uint64_t> StoreVaultItemSource::markOf(const std::shared_ptr<const Snapshot>& view) const {
    std::shared_lock lock(currentMutex_);
    if (!view || current_.view != view) return std::nullopt;
    return current_.mark;
}

// The name index answers every item that looks like the name; only those spelled so are kept.
std::vector<StoreVaultItemSource::Answer> StoreVaultItemSource::answeringIn(const Snapshot& view,
                                                                            const std::string& groupKey,
                                                                            const std::string& group,
                                                                            const std::string& item,
                                                                            ItemNameIndex::ValuesWanted* values) const {
    std::vector<Answer> answers;
    for (std::size_t i = 0; i < view.collections.size(); ++i) {
        if (view.collectionNames[i] != groupKey) continue;
        const auto& context = view.collections[i];
        if (!spelledAlike(context.name, group)) continue;
        for (auto& entry : names_.find(context.record.id, {context.key, context.record.wrappedKey}, item,
                                       ItemNameIndex::OnReadFailure::empty, values)) {
            if (spelledAlike(entry->payload.name, item)) answers.push_back(Answer{i, std::move(entry)});
        }
    }
    return answers;
}

std::optional<StoreVaultItemSource::Match> StoreVaultItemSource::matchIn(const std::shared_ptr<const Snapshot>& view,
                                                                         const VaultRef& ref,
                                                                         const std::string& groupKey,
                                                                         bool exactSpelling,
                                                                         ItemNameIndex::ValuesWanted& values) const {
    std::optional<Match> found;
    std::optional<Uuid> answering;
    for (const auto& [i, entry] : answeringIn(*view, groupKey, ref.collection, ref.item, &values)) {
        const auto& context = view->collections[i];
        // Every item the name answers counts, whatever its spelling: a reference that two items
        // answer must reach neither, or another item could take it over.
        if (answering && *answering != entry->record.id) {
            throw VaultUDSManagementError::twoItemsAnswer(ref.collection + "/" + ref.item);
        }
        answering = entry->record.id;
        if (exactSpelling && (context.name != ref.collection || entry->payload.name != ref.item)) continue;
        const auto field = nameclash::fieldLabelled(entry->payload.fields, ref.field, ref.collection + "/" + ref.item);
        if (!field || found) continue;
        // A name the owner's prompts would cut could read there as another item's.
        if (!shownWhole(context.name) || !shownWhole(entry->payload.name)) {
            throw VaultUDSManagementError::notShownWhole(ref.collection + "/" + ref.item);
        }
        found = Match{view, i, entry, *field, std::nullopt, values.of(entry)};
    }
    return found;
}

std::vector<StoreVaultItemSource::Answering> StoreVaultItemSource::itemsAnswering(const VaultRef& ref) const {
    std::vector<Answering> answering;
    try {
        requireUnlocked();
        const auto view = snapshot(OnReadFailure::empty);
        for (const auto& found : answeringIn(*view, nameKey(ref.collection), ref.collection, ref.item))
            answering.push_back(Answering{found.entry->record.id, found.entry->payload.url});
    } catch (const std::exception&) {
        // Locked or unreadable: nothing is known to answer it, and the window shows no warning.
        return {};
    }
    return answering;
}

// The index keeps no values: the item is opened again, for this request only, unless its lookup
// opened that same row with them.
std::shared_ptr<const ItemPayload> StoreVaultItemSource::openedPayload(const Match& found) const {
    auto payload = found.opened;
    if (!payload) {
        if (auto opened = openPayload(found.entry->record, found.view->collections[found.collection].key))
            payload = std::make_shared<const ItemPayload>(std::move(*opened));
    }
    if (!payload || payload->fields.size() <= found.field) fail(Case::notFound);
    return payload;
}

StoreVaultItemSource::FoundItem StoreVaultItemSource::findItem(const VaultRef& ref) const {
    const auto found = match(ref);
    const auto payload = openedPayload(found);
    const auto& collection = found.view->collections[found.collection];
    return FoundItem{found.entry->record, *payload, payload->fields[found.field], found.field, collection,
                     found.view->collectionPlaces[found.collection]};
}

std::string StoreVaultItemSource::groupPlace(const CollectionContext& group, const Snapshot& view) const {
    std::optional<std::string_view> parent;
    if (group.parentId) {
        for (const auto& each : view.collections) {
            if (each.record.id == *group.parentId) parent = each.name;
        }
    }
    return vael::groupPlace(parent, shownProject(group));
}

std::optional<std::string_view> StoreVaultItemSource::shownProject(const CollectionContext& group) const {
    if (group.record.orgId == defaults_.projectID) return std::nullopt;
    return group.project;
}

std::optional<StoreVaultItemSource::CollectionContext> StoreVaultItemSource::groupNamed(const Snapshot& view,
                                                                                      const std::string& name,
                                                                                      const std::string& project) {
    const auto id = Uuid::parse(project);
    for (const auto& context : view.collections) {
        if (!context.parentId && spelledAlike(context.name, name) &&
            (spelledAlike(context.project, project) || id == std::optional(context.record.orgId))) {
            return context;
        }
    }
    return std::nullopt;
}

StoreVaultItemSource::CollectionContext StoreVaultItemSource::liveGroup(const Uuid& id) const {
    for (const auto& context : snapshot(OnReadFailure::raise)->collections) {
        if (context.record.id == id) return context;
    }
    fail(Case::conflict);
}

StoreVaultItemSource::LockedItem StoreVaultItemSource::findItemForWrite(const VaultRef& ref) const {
    auto found = findItem(ref);
    auto lock = store_->lockRecordForWrite(found.record.id);
    while (!unchangedSince(found.record)) {
        lock.unlock();
        found = findItem(ref);
        lock = store_->lockRecordForWrite(found.record.id);
    }
    return LockedItem{std::move(found), std::move(lock)};
}

bool StoreVaultItemSource::unchangedSince(const ItemRecord& seen) const {
    const auto row = store_->item(seen.id);
    return row && *row == seen;
}

std::optional<ResolvedItem> StoreVaultItemSource::lookup(const VaultRef& ref) {
    try {
        const auto found = match(ref);
        const auto payload = openedPayload(found);
        return itemsource::resolvedField(found.entry->record, *payload, payload->fields[found.field],
                                         found.view->collectionPlaces[found.collection]);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<StoreVaultItemSource::ProjectContext> StoreVaultItemSource::projectNamed(
    const std::vector<ProjectContext>& projects, const std::string& nameOrID) {
    if (auto id = Uuid::parse(nameOrID)) {
        for (const auto& project : projects) {
            if (project.record.id == *id) return project;
        }
    }
    for (const auto& project : projects) {
        if (spelledAlike(project.name, nameOrID)) return project;
    }
    return std::nullopt;
}

StoreVaultItemSource::ProjectContext StoreVaultItemSource::project(const std::string& nameOrID) const {
    if (auto found = projectNamed(snapshot(OnReadFailure::empty)->projects, nameOrID)) return *found;
    fail(Case::notFound);
}

StoreVaultItemSource::CollectionContext StoreVaultItemSource::group(const std::vector<CollectionContext>& contexts,
                                                                    const std::string& nameOrID) const {
    if (auto id = Uuid::parse(nameOrID)) {
        for (const auto& context : contexts) {
            if (context.record.id == *id) return context;
        }
    }
    for (const auto& context : contexts) {
        if (spelledAlike(context.name, nameOrID)) return context;
    }
    fail(Case::notFound);
}

StoreVaultItemSource::LockedGroup StoreVaultItemSource::findGroupForWrite(const std::string& nameOrID) const {
    for (;;) {
        auto view = snapshot(OnReadFailure::empty);
        auto found = group(view->collections, nameOrID);
        auto lock = store_->lockRecordForWrite(found.record.id);
        if (store_->collection(found.record.id) == std::optional(found.record)) {
            return LockedGroup{std::move(found), std::move(view), std::move(lock)};
        }
    }
}

StoreVaultItemSource::LockedProject StoreVaultItemSource::findProjectForWrite(const std::string& nameOrID) const {
    for (;;) {
        auto found = project(nameOrID);
        auto lock = store_->lockRecordForWrite(found.record.id);
        if (store_->project(found.record.id) == std::optional(found.record)) {
            return LockedProject{std::move(found), std::move(lock)};
        }
    }
}

// --- finding or creating ---

std::vector<RecordWriteLocks::Lock> StoreVaultItemSource::holdContainers(
    const std::string& project, const std::optional<std::string>& parent) const {
    const auto view = snapshot(OnReadFailure::raise);
    std::optional<ProjectContext> owner;
    for (const auto& candidate : view->projects) {
        if (candidate.record.id.text() == project) owner = candidate;
    }
    if (!owner) owner = projectNamed(view->projects, project);
    std::vector<RecordWriteLocks::Lock> held;
    if (owner) held.push_back(store_->lockRecordForWrite(owner->record.id));
    if (owner && parent && !parent->empty()) {
        for (const auto& context : view->collections) {
            if (context.record.orgId == owner->record.id &&
                (spelledAlike(context.name, *parent) || context.record.id.text() == *parent)) {
                held.push_back(store_->lockRecordForWrite(context.record.id));
                break;
            }
        }
    }
    return held;
}

StoreVaultItemSource::GroupPlace StoreVaultItemSource::placeGroup(const Snapshot& view, const std::string& name,
                                                                  const std::string& project,
                                                                  const std::optional<std::string>& parent) const {
    GroupPlace place;
    // A project named by its id stands for that project: compare by its name, create in it.
    if (auto id = Uuid::parse(project)) {
        for (const auto& candidate : view.projects) {
            if (candidate.record.id == *id) {
                place.project = candidate;
                break;
            }
        }
    }
    place.projectName = place.project ? place.project->name : project;
    if (parent && !parent->empty()) {
        for (const auto& context : view.collections) {
            if (spelledAlike(context.project, place.projectName) &&
                (spelledAlike(context.name, *parent) || context.record.id.text() == *parent)) {
                place.parentId = context.record.id;
                break;
            }
        }
        if (!place.parentId) fail(Case::notFound);
    }
    for (const auto& context : view.collections) {
        if (spelledAlike(context.name, name) && spelledAlike(context.project, place.projectName) &&
            context.parentId == place.parentId) {
            place.existing = context;
            break;
        }
    }
    return place;
}

std::optional<StoreVaultItemSource::CollectionContext> StoreVaultItemSource::existingTargetGroup(
    const Snapshot& view, const std::string& group) const {
    if (group.empty()) {
        for (const auto& context : view.collections) {
            if (context.record.id == defaults_.collectionID) return context;
        }
    }
    return placeGroup(view, group.empty() ? defaults_.collectionName : group, defaults_.projectID.text(), std::nullopt)
        .existing;
}

StoreVaultItemSource::CollectionContext StoreVaultItemSource::ensureGroup(const std::string& name,
                                                                          const std::string& project,
                                                                          const std::optional<std::string>& parent,
                                                                          NewGroup kind,
                                                                          const std::optional<ItemToPlace>& item) {
    requireUnlocked();
    SyncEngine::Holds holds;
    holds.add(holdContainers(project, parent));
    return ensureGroupHeld(name, project, parent, &holds, kind, item);
}

StoreVaultItemSource::CollectionContext StoreVaultItemSource::ensureGroupHeld(
    const std::string& name, const std::string& project, const std::optional<std::string>& parent,
    SyncEngine::Holds* holds, NewGroup kind, const std::optional<ItemToPlace>& item) {
    requireUnlocked();
    SyncEngine::Holds own;
    (holds ? *holds : own).add(store_->lockNamesForWrite());
    // A failed read here must not pass for "no such group": that would create a duplicate.
    const auto view = snapshot(OnReadFailure::raise);
    auto place = placeGroup(*view, name, project, parent);
    if (place.existing) return std::move(*place.existing);
    const auto& named = place.project;
    const auto& projectName = place.projectName;
    const auto& parentId = place.parentId;
    // Two groups of one name in a project are told apart by nothing an agent or a prompt shows: a group
    // named for its own sake takes no name of its project's groups, one made for an item none that only
    // looks like one.
    const auto projectId = named ? std::optional(named->record.id) : std::nullopt;
    std::vector<nameclash::Group> inProject;
    for (std::size_t i = 0; i < view->collections.size(); ++i) {
        const auto& context = view->collections[i];
        if (projectId ? context.record.orgId != *projectId : !spelledAlike(context.project, projectName)) continue;
        // All of one project here: the new group's, which may not be stored yet.
        inProject.push_back({context.record.id, Uuid{}, context.key, context.record.wrappedKey,
                             view->collectionNames[i], context.name});
    }
    nameclash::refuseNewGroupName(inProject, name, kind == NewGroup::named);
    // Under the hold taken above (the names hold is reentrant), before the project or group is written.
    if (item) (void)refuseItemNameClash(name, std::nullopt, item->name, item->except);

    // Every key step comes before the first write, so a crypto failure leaves nothing behind.
    const auto id = Uuid::random();
    auto key = vault_->newCollectionKey();
    auto wrappedKey = vault_->wrapCollectionKeyToSelf(key, id);
    auto sealed = sealName(name, id, key);
    const auto owner = named ? *named : ensureProject(project);
    std::int64_t sort = 0;
    try {
        sort = static_cast<std::int64_t>(store_->collections(owner.record.id).size());
    } catch (const std::exception&) {
        // The position only orders the listing: a failed count puts the new group first, nothing worse.
    }
    CollectionRecord record{
        .id = id,
        .orgId = owner.record.id,
        .parentId = parentId,
        .nameBlob = std::move(sealed.blob),
        .nameWrappedKey = std::move(sealed.wrappedKey),
        .sort = sort,
        .wrappedKey = std::move(wrappedKey),
        .updatedAt = now(),
        .deleted = false,
    };
    writeNewGroup(record, holds ? holds : &own);
    return CollectionContext{std::move(record), name, owner.name, std::move(key), parentId};
}

StoreVaultItemSource::ProjectContext StoreVaultItemSource::ensureProject(const std::string& name) {
    requireUnlocked();
    const auto names = store_->lockNamesForWrite();
    const auto view = snapshot(OnReadFailure::raise);
    if (auto found = projectNamed(view->projects, name)) return *found;
    nameclash::refuseProjectName(itemsource::namedProjects(*view), std::nullopt, name);
    const auto id = Uuid::random();
    auto sealed = sealName(name, id, defaultCollectionKey());
    std::int64_t sort = 0;
    try {
        sort = static_cast<std::int64_t>(store_->projects().size());
    } catch (const std::exception&) {
        // The position only orders the listing: a failed count puts the new project first, nothing worse.
    }
    ProjectRecord record{
        .id = id,
        .nameBlob = std::move(sealed.blob),
        .nameWrappedKey = std::move(sealed.wrappedKey),
        .sort = sort,
        .updatedAt = now(),
        .deleted = false,
    };
    store_->upsertProject(record);
    return ProjectContext{std::move(record), name};
}

}  // namespace vael
