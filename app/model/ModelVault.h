#pragma once

// The application model's blocking vault work: opening group keys, items and names, sealing, and the
// writes of items, groups and projects. Runs on a worker; plain C++ over the session's objects.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/agent/ops/ItemNameIndex.h"
#include "app/model/DefaultGroupGate.h"
#include "core/Clock.h"
#include "crypto/ItemPayload.h"
#include "crypto/VaultCrypto.h"
#include "store/Records.h"
#include "store/SyncEngine.h"
#include "store/SyncTypes.h"
#include "store/VaelStore.h"

namespace vael {

class ModelVault {
public:
    struct Located {
        ItemRecord record;
        CollectionKey key;  // the open key of the item's group
    };

    // With a gate, each write waits out a key switch and fails when it switched after this was made.
    ModelVault(std::shared_ptr<VaelStore> store, std::shared_ptr<VaultCrypto> vault, CollectionKey defaultKey,
               std::shared_ptr<SyncEngine> engine, std::shared_ptr<const Clock> clock,
               std::shared_ptr<DefaultGroupGate> gate = nullptr);

    VaelStore& store() const { return *store_; }
    const std::shared_ptr<VaelStore>& sharedStore() const { return store_; }
    VaultCrypto& vault() const { return *vault_; }
    const CollectionKey& defaultKey() const { return defaultKey_; }
    TimePoint now() const { return clock_->now(); }
    // The default group key's generation this was made under.
    std::uint64_t keyEpoch() const { return keyEpoch_; }

    // Reads and opening: every failure answers nothing.
    std::optional<CollectionKey> collectionKey(const CollectionRecord& group) const;
    // A live item of a live group whose key opens.
    std::optional<Located> locateItem(const Uuid& id) const;
    std::optional<ItemPayload> loadPayload(const Located& item) const;
    std::optional<ItemPayload> loadPayload(const Uuid& id) const;
    std::optional<SealedBlob> encryptLabel(std::string_view name, const Uuid& id, const CollectionKey& key) const;
    // The opened name, else "local" for the default group or the first 8 characters of the id.
    std::string groupName(const CollectionRecord& group, const CollectionKey& key) const;
    // The opened name, else the default project's name for it or the first 8 characters of the id.
    std::string projectName(const ProjectRecord& project) const;
    // Throws the "already exists" error, naming the group by `groupName`, when a live item other than
    // `except`, of the group or of any group of its name in any project, has a name canonically equal to
    // `name`: a reference would stand for both. A
    // failed read throws too. Answers the hold on names (VaelStore) it checked under, kept by the caller
    // until its write is done.
    [[nodiscard]] VaelStore::NameHold refuseNameTaken(const Uuid& group, const std::string& groupName,
                                                      const CollectionKey& key, const std::string& name,
                                                      const std::optional<Uuid>& except = std::nullopt) const;
    // Throws the "already exists" error when another group of the project has a name canonically equal
    // to `name`, or when an item of `group` (its key `key`) has the name of an item in another group of
    // that name, in any project: one reference would answer both. A failed read throws too. Answers the
    // hold on names, as refuseNameTaken does; a group not stored yet is checked the same way.
    [[nodiscard]] VaelStore::NameHold refuseGroupNameTaken(const CollectionRecord& group, const CollectionKey& key,
                                                           const std::string& name) const;
    // Throws the "already exists" error when a live project other than `renamed` has a name that looks
    // like `name`, and the invalid-name error for a name no project may bear; a failed read throws too.
    // Answers the hold on names, as refuseNameTaken does.
    [[nodiscard]] VaelStore::NameHold refuseProjectNameTaken(const std::optional<Uuid>& renamed,
                                                             const std::string& name) const;
    // The group and every live group below it; the walk remembers where it was, so a cycle of parent
    // links ends it. Nothing when the groups cannot be read.
    std::optional<std::unordered_set<Uuid>> descendants(const Uuid& id) const;

    // Held from reading an item, group or project to writing it back, shared with the agents' writes of
    // the session.
    [[nodiscard]] RecordWriteLocks::Lock lockRecordForWrite(const Uuid& id) const {
        return store_->lockRecordForWrite(id);
    }

    // The tag agents find an item by its name in a group of this key. A row written with it needs no
    // opening before an agent's lookup or the pane's reference check can pass it by.
    Bytes nameTag(const CollectionKey& key, const std::string& name) const;

    // Writes: through the engine when there is one, else straight into the store. They throw. What the
    // caller holds, when given, is released once the local write is committed, before the server is asked.
    void writeNewItem(const ItemBody& body, const Bytes& nameTag, SyncEngine::Holds* holds = nullptr) const;
    // In one transaction: every one or none.
    void writeNewItems(const std::vector<SyncEngine::TaggedBody>& items) const;
    // Without an engine the stored revision goes up by one.
    void writeChangedItem(const ItemBody& body, const Bytes& nameTag, SyncEngine::Holds* holds = nullptr) const;
    void tombstoneItem(const ItemRecord& row) const;  // takes the item's write lock itself
    void writeNewGroup(const CollectionRecord& record, SyncEngine::Holds* holds = nullptr) const;
    void writeGroupChange(const CollectionRecord& record, SyncEngine::Holds* holds = nullptr) const;
    void tombstoneGroup(const Uuid& id) const;  // takes the group's write lock itself
    // The same, only while no item or group is in it; false when something is.
    bool tombstoneGroupIfEmpty(const Uuid& id) const;

private:
    void tombstoneHeldGroup(const Uuid& id, SyncEngine::Holds& holds) const;

    struct OpenGroup {
        CollectionRecord record;
        CollectionKey key;
        std::string name;  // as groupName gives it
    };
    // Every live group whose key opens; a failed read throws.
    std::vector<OpenGroup> openGroups() const;
    ItemNameIndex nameIndex() const;
    DefaultGroupGate::Pass enterWrite() const;

    std::shared_ptr<VaelStore> store_;
    std::shared_ptr<VaultCrypto> vault_;
    CollectionKey defaultKey_;
    std::shared_ptr<SyncEngine> engine_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<DefaultGroupGate> gate_;
    std::uint64_t keyEpoch_ = 0;
};

}  // namespace vael
