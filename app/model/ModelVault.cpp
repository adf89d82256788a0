/*
 * Reads and writes vault records for the window. Reads go through the store and the vault's
 * crypto, and most turn a failure into nothing. Writes go to the sync engine when one is given,
 * otherwise straight to the store, each under a pass from the default group's gate that carries
 * the epoch captured when the vault was made. The name checks take the store's names lock first,
 * then compare against the agents' name index and the open groups. They return that hold, so the
 * caller keeps names locked until its own write.
 */
#include "app/model/ModelVault.h"

#include "app/agent/VaultUDSAnswers.h"
#include "app/agent/ops/ItemLayout.h"
#include "app/agent/ops/ItemNameIndex.h"
#include "app/agent/ops/NameClashes.h"
#include "app/model/AppModel.h"
#include "app/model/DefaultRecords.h"
#include "core/text/TextRules.h"

namespace vael {

ModelVault::ModelVault(std::shared_ptr<VaelStore> store, std::shared_ptr<VaultCrypto> vault, CollectionKey defaultKey,
                       std::shared_ptr<SyncEngine> engine, std::shared_ptr<const Clock> clock,
                       std::shared_ptr<DefaultGroupGate> gate)
    : store_(std::move(store)),
      vault_(std::move(vault)),
      defaultKey_(std::move(defaultKey)),
      engine_(std::move(engine)),
      clock_(std::move(clock)),
      gate_(std::move(gate)),
      keyEpoch_(gate_ ? gate_->epoch() : 0) {}

DefaultGroupGate::Pass ModelVault::enterWrite() const {
    // Without a gate, a default-made pass is returned and nothing here waits.
    if (!gate_) return {};
    return gate_->enter(keyEpoch_);
}

std::optional<CollectionKey> ModelVault::collectionKey(const CollectionRecord& group) const {
    // The default group opens with the key held since construction; its stored wrapped key is not
    // unwrapped.
    if (group.id == AppModel::localCollectionID()) return defaultKey_;
    try {
        return vault_->unwrapCollectionKey(group.wrappedKey);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<ModelVault::Located> ModelVault::locateItem(const Uuid& id) const {
    try {
        auto row = store_->item(id);
        // A missing or deleted item, a missing or deleted group, a key that does not unwrap and a
        // store exception all give nothing.
        if (!row || row->deleted) return std::nullopt;
        auto group = store_->collection(row->collectionId);
        if (!group || group->deleted) return std::nullopt;
        auto key = collectionKey(*group);
        if (!key) return std::nullopt;
        return Located{std::move(*row), std::move(*key)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<ItemPayload> ModelVault::loadPayload(const Located& item) const {
    try {
        return itemlayout::openPayload(*vault_, item.record, item.key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<ItemPayload> ModelVault::loadPayload(const Uuid& id) const {
    auto located = locateItem(id);
    if (!located) return std::nullopt;
    return loadPayload(*located);
}

std::vector<ModelVault::OpenGroup> ModelVault::openGroups() const {
    std::vector<OpenGroup> open;
    for (auto& row : store_->collections()) {
        if (row.deleted) continue;
        auto key = collectionKey(row);
        // A group whose key does not unwrap is left out, not reported.
        if (!key) continue;
        auto name = groupName(row, *key);
        open.push_back(OpenGroup{std::move(row), std::move(*key), std::move(name)});
    }
    return open;
}

ItemNameIndex ModelVault::nameIndex() const {
    // The agents' own name lookup, so that the window and the agents refuse the same names.
    return ItemNameIndex(store_, vault_, [this](const ItemRecord& row, const CollectionKey& groupKey) {
        return loadPayload(Located{row, groupKey});
    });
}

namespace {

// The open groups, but for `except`.
std::vector<nameclash::Group> namedGroups(const auto& open, const std::optional<Uuid>& except) {
    return nameclash::namedGroups(
        open, [&](std::size_t i) { return nameKey(open[i].name); }, except);
}

}  // namespace

VaelStore::NameHold ModelVault::refuseNameTaken(const Uuid& group, const std::string& groupName,
                                                const CollectionKey& key, const std::string& name,
                                                const std::optional<Uuid>& except) const {
    // The hold comes before any name is read, so the names checked are the names the caller's
    // write will meet.
    auto hold = store_->lockNamesForWrite();
    auto names = nameIndex();
    const auto open = openGroups();
    // The target under the key given, stored yet or not.
    static const Bytes kNoWrappedKey;
    // The stored row of `group` is left out of the open groups and added back with an empty
    // wrapped key under the key given, so a group not yet stored is checked too and none is
    // counted twice.
    const auto groupNameKey = nameKey(groupName);
    auto groups = namedGroups(open, group);
    groups.push_back({group, {}, key, kNoWrappedKey, groupNameKey, groupName});
    nameclash::refuseItemName(names, groups, group, groupNameKey, name, except);
    return hold;
}

VaelStore::NameHold ModelVault::refuseGroupNameTaken(const CollectionRecord& group, const CollectionKey& key,
                                                     const std::string& name) const {
    auto hold = store_->lockNamesForWrite();
    auto names = nameIndex();
    const auto open = openGroups();
    // The group's item names load only when the check asks for them; items whose payload does not
    // open are left out.
    nameclash::refuseGroupName(names, namedGroups(open, std::nullopt), group.id, group.orgId, name, [&] {
        std::vector<std::string> itemNames;
        for (const auto& row : store_->items(group.id)) {
            if (row.deleted) continue;
            if (auto payload = loadPayload(Located{row, key})) itemNames.push_back(std::move(payload->name));
        }
        return itemNames;
    });
    return hold;
}

VaelStore::NameHold ModelVault::refuseProjectNameTaken(const std::optional<Uuid>& renamed,
                                                       const std::string& name) const {
    auto hold = store_->lockNamesForWrite();
    std::vector<ProjectRecord> rows = store_->projects();
    std::vector<std::string> names;
    // The reservation keeps push_back from reallocating, which would leave the projects' views
    // dangling.
    names.reserve(rows.size());  // never moved: the projects' names are views of them
    std::vector<nameclash::Project> projects;
    for (const auto& row : rows) {
        if (row.deleted) continue;
        try {
            names.push_back(itemlayout::openName(*vault_, row.nameBlob, row.id, row.nameWrappedKey, defaultKey_));
        } catch (const VaelCryptoError& error) {
            // A locked vault stops the whole check; any other crypto error skips only that
            // project.
            if (error.code() == VaelCryptoError::Code::Locked) throw;
            continue;  // a name that does not open is no name a new one could look like
        }
        projects.push_back({row.id, names.back()});
    }
    nameclash::refuseProjectName(projects, renamed, name);
    return hold;
}

std::optional<SealedBlob> ModelVault::encryptLabel(std::string_view name, const Uuid& id,
                                                   const CollectionKey& key) const {
    try {
        return itemlayout::sealName(*vault_, name, id, key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string ModelVault::groupName(const CollectionRecord& group, const CollectionKey& key) const {
    if (group.nameWrappedKey) {
        try {
            return itemlayout::openName(*vault_, group.nameBlob, group.id, *group.nameWrappedKey, key);
        } catch (const std::exception&) {
            // A name that does not open shows as the start of the group's id.
        }
    }
    if (group.id == AppModel::localCollectionID()) return std::string(kDefaultCollectionName);
    // Absent or unopenable names fall back to the default group's fixed name, or else to the first
    // eight characters of the id's text.
    return group.id.text().substr(0, 8);
}

std::string ModelVault::projectName(const ProjectRecord& project) const {
    try {
        return itemlayout::openName(*vault_, project.nameBlob, project.id, project.nameWrappedKey, defaultKey_);
    } catch (const std::exception&) {
        // Project names open under the default group's key; when opening fails, the local project
        // shows its default name.
        if (project.id == AppModel::localOrgID()) return std::string(kDefaultProjectName);
        return project.id.text().substr(0, 8);
    }
}

std::optional<std::unordered_set<Uuid>> ModelVault::descendants(const Uuid& id) const {
    std::vector<CollectionRecord> groups;
    try {
        groups = store_->collections();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The walk reads one snapshot of the groups. The set includes `id` itself, and an id already
    // found is not pushed again, so a parent cycle (A under B, B under A) ends with both found.
    std::unordered_set<Uuid> found{id};
    std::vector<Uuid> stack{id};
    while (!stack.empty()) {
        const auto parent = stack.back();
        stack.pop_back();
        for (const auto& group : groups) {
            if (group.parentId == parent && found.insert(group.id).second) stack.push_back(group.id);
        }
    }
    return found;
}

Bytes ModelVault::nameTag(const CollectionKey& key, const std::string& name) const {
    return vault_->nameTag(key, nameKey(name));
}

void ModelVault::writeNewItem(const ItemBody& body, const Bytes& nameTag, SyncEngine::Holds* holds) const {
    auto pass = enterWrite();
    if (engine_) {
        engine_->create(body, nameTag, holds);
    } else {
        store_->upsertItem(body.toRecord(false), nameTag);
    }
}

void ModelVault::writeNewItems(const std::vector<SyncEngine::TaggedBody>& items) const {
    auto pass = enterWrite();
    if (engine_) {
        engine_->createAll(items);
    } else {
        // Untagged here: a later lookup tags them as it opens them.
        std::vector<ItemRecord> records;
        records.reserve(items.size());
        for (const auto& item : items) records.push_back(item.body.toRecord(false));
        store_->upsertGroupWithContents(std::nullopt, records, {});
    }
}

void ModelVault::writeChangedItem(const ItemBody& body, const Bytes& nameTag, SyncEngine::Holds* holds) const {
    auto pass = enterWrite();
    if (engine_) {
        engine_->write(body, nameTag, holds);
    } else {
        auto record = body.toRecord(false);
        // Without an engine the revision is raised here: a body at revision 4 is stored as 5.
        record.revision = body.revision + 1;
        store_->upsertItem(record, nameTag);
    }
}

void ModelVault::tombstoneItem(const ItemRecord& row) const {
    // A writer that read the item before this deletion writes first, so it cannot put the item back.
    SyncEngine::Holds holds(lockRecordForWrite(row.id));
    // The pass is taken after the record's hold, so the hold is taken before waiting on the gate.
    auto pass = enterWrite();
    if (engine_) {
        engine_->deleteItem(row.id, &holds);
        return;
    }
    auto record = row;
    record.deleted = true;
    record.updatedAt = now();
    store_->upsertItem(record);
}

void ModelVault::writeNewGroup(const CollectionRecord& record, SyncEngine::Holds* holds) const {
    auto pass = enterWrite();
    if (engine_) {
        engine_->createCollection(record, holds);
    } else {
        store_->upsertCollection(record);
    }
}

void ModelVault::writeGroupChange(const CollectionRecord& record, SyncEngine::Holds* holds) const {
    auto pass = enterWrite();
    if (engine_) {
        engine_->patchCollection(record, holds);
    } else {
        store_->upsertCollection(record);
    }
}

void ModelVault::tombstoneGroup(const Uuid& id) const {
    // A rename or move that read the group before this deletion writes first, so it cannot put it back.
    SyncEngine::Holds holds(lockRecordForWrite(id));
    tombstoneHeldGroup(id, holds);
}

bool ModelVault::tombstoneGroupIfEmpty(const Uuid& id) const {
    // The group's hold, then the names': every write that puts an item or a group in it holds the
    // names from its check to its write, so seeing it empty and deleting it are one step.
    SyncEngine::Holds holds(lockRecordForWrite(id));
    // The record's hold comes first, then the names lock, the order the comment above requires.
    holds.add(store_->lockNamesForWrite());
    // Any live item, or any live group whose parent is this one, leaves the group in place and
    // gives false.
    for (const auto& item : store_->items(id))
        if (!item.deleted) return false;
    for (const auto& group : store_->collections())
        if (group.parentId == id && !group.deleted) return false;
    tombstoneHeldGroup(id, holds);
    return true;
}

void ModelVault::tombstoneHeldGroup(const Uuid& id, SyncEngine::Holds& holds) const {
    auto pass = enterWrite();
    if (engine_) {
        engine_->deleteCollection(id, &holds);
        return;
    }
    // Without an engine the row is read again under the holds, and a missing row is left as it is.
    auto record = store_->collection(id);
    if (!record) return;
    record->deleted = true;
    record->updatedAt = now();
    store_->upsertCollection(*record);
}

}  // namespace vael
