#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/agent/VaultItemSource.h"
#include "app/agent/ops/ItemNameIndex.h"
#include "core/Clock.h"
#include "crypto/ItemPayload.h"
#include "crypto/VaultCrypto.h"
#include "store/Records.h"
#include "store/SyncEngine.h"
#include "store/VaelStore.h"

namespace vael {

// The vault behind the agent socket: finds, lists, creates, changes and deletes items, groups and
// projects in the session's replica, opening and sealing every name and payload with the session's
// vault-crypto object. Item and group writes go through the sync engine when there is one, project
// writes straight into the store.
//
// One object serves one unlocked session and may be called from every connection thread at once.
// Every read-modify-write of an item, group or project holds the store's write lock of that record
// from the read to the write (VaelStore::lockRecordForWrite), as the application's own writes do, and
// never writes a tombstone back live. The only state it keeps is a view of the opened
// group and project names and an index of the opened item names, both brought up to date from the
// store's journal of content writes at the start of every operation (a written row costs the
// opening of its own name; writes of another connection to the file make everything be read
// again), so every answer is the one a fresh read of the store would give.
//
// Every operation that needs a key first checks that the vault is unlocked and otherwise throws
// VaelCryptoError(Locked); a vault locked half-way through ends the operation with that error too.
class StoreVaultItemSource final : public VaultItemSource {
public:
    // What the session opening found or made: the default project and group, and the default
    // group's open key, under which every project name is sealed.
    struct Defaults {
        Uuid projectID;
        std::string projectName;  // "Personal"
        Uuid collectionID;
        std::string collectionName;  // "local"
        CollectionKey collectionKey;
    };

    // One live group whose key opens.
    struct CollectionContext {
        CollectionRecord record;
        std::string name;     // opened, or the fallback name
        std::string project;  // the name of the group's project (the default project's when unknown)
        CollectionKey key;
        std::optional<Uuid> parentId;
    };

    // One live project whose name opens.
    struct ProjectContext {
        ProjectRecord record;
        std::string name;
    };

    // The item, payload and field a reference names.
    struct FoundItem {
        ItemRecord record;
        ItemPayload payload;
        ItemField field;
        std::size_t fieldIndex = 0;
        CollectionContext collection;
        std::string place;  // where it is, as a prompt says it (the view's collectionPlaces)
    };

    // A live, readable item with a website and a password field.
    struct BrowserCandidate {
        ItemRecord record;
        ItemPayload payload;
        CollectionContext collection;
    };

    // No engine: item and group writes go straight into the store. No presenter: capture is
    // unsupported. The clock gives update times and one-time codes. Does no input or output.
    StoreVaultItemSource(std::shared_ptr<VaelStore> store, std::shared_ptr<VaultCrypto> vault, Defaults defaults,
                         std::shared_ptr<SyncEngine> syncEngine,
                         std::shared_ptr<CredentialCapturePresenter> capturePresenter,
                         std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>());
    ~StoreVaultItemSource() override;
    StoreVaultItemSource(const StoreVaultItemSource&) = delete;
    StoreVaultItemSource& operator=(const StoreVaultItemSource&) = delete;

    std::optional<ResolvedItem> lookup(const VaultRef& ref) override;
    std::optional<RevealCandidate> findForReveal(const VaultRef& ref) override;  // RevealOperation.cpp
    // Every live item whose group and name the reference names, with its website where it has one:
    // more than one, and the reference reaches none of them.
    struct Answering {
        Uuid id;
        std::optional<std::string> website;
    };
    std::vector<Answering> itemsAnswering(const VaultRef& ref) const;
    std::vector<VaultUDSListEntry> list(const std::optional<std::string>& collection,
                                        const std::optional<std::string>& query) override;

    // Every operation of the table; each lives in the ops/*Operations.cpp file of its family. A
    // capture runs the presenter inside its `whileAsking`.
    VAEL_AGENT_OPERATIONS(VAEL_ITEM_SOURCE_OVERRIDE)
    using VaultItemSource::captureSecret;

    // Takes the default group's new key after a rotation; project names are opened and sealed with it
    // from then on. The caller holds every operation off while the store switches keys.
    void setDefaultCollectionKey(CollectionKey key);
    // Drops every opened name and payload it keeps, whoever still holds the source: the lock calls
    // it rather than wait for the last connection to let go. Later calls read the store afresh.
    // Stops a tagging pass under way.
    void forgetOpened();
    // Tags the replica's untagged item rows on a thread of its own, now and whenever the store is
    // read afresh, so that the first search of a name opens only its own rows, not every untagged one;
    // a search that opened many untagged rows leaves their tags to that thread rather than wait for them.
    void tagNamesInBackground();

private:
    CollectionKey defaultCollectionKey() const;
    struct Match;
    // The matched item as it is now, with the value of its field `label`: opened from the row the
    // lookup read while nothing was written since, else read again by its id.
    std::optional<ResolvedItem> openForReveal(const Match& found, const std::string& label) const;
    std::optional<ResolvedItem> openForReveal(const Uuid& id, const std::string& label) const;

    // What a failed store read means: nothing there (listings and lookups), or the read's error
    // (everything that would otherwise create or delete on the strength of it).
    enum class OnReadFailure { empty, raise };
    struct Reads {
        OnReadFailure policy;
        bool failed = false;
    };
    struct Snapshot;

    // State, contexts and sealing.
    void requireUnlocked() const;
    TimePoint now() const { return clock_->now(); }
    template <class Read>
    auto read(Reads& reads, Read&& call) const -> decltype(call());
    std::vector<ProjectContext> openProjects(Reads& reads) const;
    std::vector<CollectionContext> openCollections(const std::vector<ProjectContext>& projects, Reads& reads) const;
    std::shared_ptr<const Snapshot> snapshot(OnReadFailure policy) const;
    std::shared_ptr<const Snapshot> bringUpToDate(OnReadFailure policy) const;
    void setCurrent(std::shared_ptr<const Snapshot> view, std::uint64_t mark) const;
    std::shared_ptr<Snapshot> openSnapshot(Reads& reads) const;
    static ItemNameIndex::FindGroup groupKeys(std::shared_ptr<const Snapshot> view);
    // Where a reference points: the opened item, the field's index, and the group in the view.
    struct Match {
        std::shared_ptr<const Snapshot> view;
        std::size_t collection = 0;
        std::shared_ptr<const ItemNameIndex::Entry> entry;
        std::size_t field = 0;
        // The store mark the name index had followed up to before the lookup: while the store is
        // unchanged since it, the entry's row is the item's current one.
        std::optional<std::uint64_t> mark;
        // The entry's payload with its values, when this request's lookup opened the row for its name
        // and the item's tier lets its values go out without asking the owner; nothing otherwise.
        std::shared_ptr<const ItemPayload> opened;
    };
    // The mark the index follows when `view` is still the kept one.
    std::optional<std::uint64_t> markOf(const std::shared_ptr<const Snapshot>& view) const;
    // Every live item whose group's name and own name are spelled as `group` and `item` (spelledAlike),
    // in any project; `groupKey` is the group's nameKey.
    struct Answer {
        std::size_t collection = 0;
        std::shared_ptr<const ItemNameIndex::Entry> entry;
    };
    std::vector<Answer> answeringIn(const Snapshot& view, const std::string& groupKey, const std::string& group,
                                    const std::string& item, ItemNameIndex::ValuesWanted* values = nullptr) const;
    std::optional<Match> matchIn(const std::shared_ptr<const Snapshot>& view, const VaultRef& ref,
                                 const std::string& groupKey, bool exactSpelling,
                                 ItemNameIndex::ValuesWanted& values) const;
    Match match(const VaultRef& ref) const;
    std::optional<ItemPayload> openPayload(const ItemRecord& record, const CollectionKey& key) const;
    // The matched item's whole payload, values included; notFound when it no longer opens.
    std::shared_ptr<const ItemPayload> openedPayload(const Match& found) const;
    // Sealed for the item `id` in `group`; the name index takes the row written with it unopened.
    SealedBlob sealPayload(const ItemPayload& payload, const Uuid& id, const CollectionContext& group) const;
    SealedBlob sealName(const std::string& name, const Uuid& id, const CollectionKey& key) const;
    ItemBody itemBody(const Uuid& id, const Uuid& collectionId, std::string type, SealedBlob sealed,
                      std::string aiAccess, std::int64_t revision) const;
    FoundItem findItem(const VaultRef& ref) const;
    // What an update would make of the item found, and the owner's prompt for it.
    struct PlannedChange;
    PlannedChange planChange(const FoundItem& found, const VaultUDSRequest& request) const;
    static std::string describeChange(const FoundItem& found, const PlannedChange& change);
    // Where a group is, as a prompt says it, without the group's own name: " in "parent" of the project
    // "P"", or nothing; the project only when it is not the default one, so that twins in two groups get
    // two prompts. A view keeps each of its groups' whole place ("in" its name and this) made once.
    std::string groupPlace(const CollectionContext& group, const Snapshot& view) const;
    std::optional<std::string_view> shownProject(const CollectionContext& group) const;
    // A live top-level group of that name in that project (named or by id), without making one.
    static std::optional<CollectionContext> groupNamed(const Snapshot& view, const std::string& name,
                                                       const std::string& project);
    // The live group with that id now; the change is refused as changed meanwhile without it.
    CollectionContext liveGroup(const Uuid& id) const;
    // The group's lock, for a new item written into it: a deletion of the group then either counts the
    // item or came first, and the group is refused as changed.
    [[nodiscard]] RecordWriteLocks::Lock holdLiveGroup(const Uuid& id) const;
    // The item a reference names, read under the item's write lock, which the caller holds until its
    // write is done; a row written between the find and the lock is found again.
    struct LockedItem {
        FoundItem found;
        RecordWriteLocks::Lock lock;
    };
    LockedItem findItemForWrite(const VaultRef& ref) const;
    // Whether the stored row is still exactly `seen` (a tombstone or a newer write is not).
    bool unchangedSince(const ItemRecord& seen) const;
    // The project and the parent group a new group would go under, locked in that order, as a deletion
    // of either takes them: held from before the lookup to the write, nothing can be made under one
    // that is being deleted. Taken before any item's lock.
    std::vector<RecordWriteLocks::Lock> holdContainers(const std::string& project,
                                                       const std::optional<std::string>& parent) const;
    // Under holdContainers' locks for the same project and parent; `holds`, when given, are what the
    // caller holds, released with the hold on names once a new group is stored locally.
    // A group named for its own sake (group_create) may not repeat the name of another group of its
    // project; one made to hold an item may, under another parent.
    // `item`, when given, is the item a missing group is made for: its name is checked under the same
    // hold on names before the group is written, so a refused item leaves no group behind.
    enum class NewGroup { named, forItem };
    struct ItemToPlace {
        std::string name;
        std::optional<Uuid> except;  // the item itself, when it moves
    };
    // What ensureGroupHeld finds in `view`: the project when named by its id, the parent, and the
    // group of that name already there. A parent named and not there fails as notFound.
    struct GroupPlace {
        std::optional<ProjectContext> project;
        std::string projectName;
        std::optional<Uuid> parentId;
        std::optional<CollectionContext> existing;
    };
    GroupPlace placeGroup(const Snapshot& view, const std::string& name, const std::string& project,
                          const std::optional<std::string>& parent) const;
    CollectionContext ensureGroupHeld(const std::string& name, const std::string& project,
                                      const std::optional<std::string>& parent, SyncEngine::Holds* holds = nullptr,
                                      NewGroup kind = NewGroup::forItem,
                                      const std::optional<ItemToPlace>& item = std::nullopt);
    CollectionContext ensureGroup(const std::string& name, const std::string& project,
                                  const std::optional<std::string>& parent, NewGroup kind = NewGroup::forItem,
                                  const std::optional<ItemToPlace>& item = std::nullopt);
    ProjectContext ensureProject(const std::string& name);
    static std::optional<ProjectContext> projectNamed(const std::vector<ProjectContext>& projects,
                                                      const std::string& nameOrID);
    ProjectContext project(const std::string& nameOrID) const;
    CollectionContext group(const std::vector<CollectionContext>& contexts, const std::string& nameOrID) const;
    // The group or project a name or id stands for, read under its write lock as findItemForWrite
    // reads an item; a deleted one is not found.
    struct LockedGroup {
        CollectionContext found;
        std::shared_ptr<const Snapshot> view;  // the one it was found in
        RecordWriteLocks::Lock lock;
    };
    LockedGroup findGroupForWrite(const std::string& nameOrID) const;
    struct LockedProject {
        ProjectContext found;
        RecordWriteLocks::Lock lock;
    };
    LockedProject findProjectForWrite(const std::string& nameOrID) const;

    // The group a write goes to when the agent names none: the default group by its fixed id, so a
    // default that an agent renamed stays the default. A group named without a project is looked
    // up or made in the default project, also by its id.
    // `itemName` is the new item's, refused before a missing group is made for it.
    CollectionContext targetGroup(const std::string& group, const std::string& project, const std::string& itemName);
    // The group targetGroup answers for `group` in the default project when it exists already; creates nothing.
    std::optional<CollectionContext> existingTargetGroup(const Snapshot& view, const std::string& group) const;

    // Names are unique up to canonical equivalence, or a reference would stand for two items: an
    // item's name among every group of its group's name, in any project; a group's name in its project,
    // and a renamed group's items' names among the other groups of its new name.
    // Each throws VaultUDSManagementError::alreadyExists; `except` is the one renamed. Each answers the
    // hold on names it checked under, which the caller keeps until its write is done.
    [[nodiscard]] VaelStore::NameHold refuseItemNameClash(const CollectionContext& group, const std::string& name,
                                                          const std::optional<Uuid>& except) const;
    // The same for a group about to be made: every group of its name counts.
    [[nodiscard]] VaelStore::NameHold refuseItemNameClash(const std::string& groupName, const std::optional<Uuid>& group,
                                                          const std::string& name,
                                                          const std::optional<Uuid>& except) const;
    [[nodiscard]] VaelStore::NameHold refuseGroupNameClash(const CollectionContext& renamed,
                                                           const std::string& name) const;
    // A project about to be made is renamed from nothing.
    [[nodiscard]] VaelStore::NameHold refuseProjectNameClash(const std::optional<Uuid>& renamed,
                                                             const std::string& name) const;

    // Writes, through the engine when there is one. An item row is written with the tag of the name
    // sealed in it (ItemNameIndex), so that searches find it without opening it.
    Bytes nameTag(const std::string& name, const CollectionKey& key) const;
    // What the caller holds, when given, is released once the local write is committed, before the
    // server is asked.
    void writeNewItem(const ItemBody& body, const Bytes& nameTag, SyncEngine::Holds* holds = nullptr);
    void followOwnWrite() const;
    void writeChangedItem(const ItemBody& body, const Bytes& nameTag, SyncEngine::Holds* holds = nullptr);
    void tombstoneItem(const Uuid& id);                                  // takes the item's write lock
    void tombstoneItemHeld(const Uuid& id, SyncEngine::RecordHold& hold);  // the caller holds it
    void writeNewGroup(const CollectionRecord& record, SyncEngine::Holds* holds = nullptr);
    void writeGroupChange(const CollectionRecord& record, SyncEngine::Holds* holds = nullptr);
    void tombstoneGroup(const Uuid& id);
    void tombstoneGroupHeld(const Uuid& id, SyncEngine::RecordHold& hold);  // the caller holds it
    // What a deletion of a group (with the groups below it) or of a project's groups takes, counted
    // when the owner is asked: a yes deletes exactly this, and a deletion whose count changed while
    // the owner was asked is refused. A default group among them refuses the deletion.
    // Counted for a rename, which references to its guarded items do not survive, the plan is shown the
    // same way and a default group among them refuses nothing.
    struct DeletionPlan {
        std::vector<Uuid> groups;       // children before their parents
        std::vector<ItemRecord> items;  // the live items in them
        bool operator==(const DeletionPlan&) const = default;
        // The items that are not injectable, in the order of `items`.
        std::vector<Uuid> guarded() const;
    };
    enum class Counted { forDeletion, forRename };
    DeletionPlan planGroupDeletion(const Uuid& collectionId, Counted counted = Counted::forDeletion) const;
    DeletionPlan planProjectDeletion(const Uuid& projectId, Counted counted = Counted::forDeletion) const;
    // The owner's yes to a rename by an agent of a group or project that holds guarded items (`plan`),
    // named `lead` in the prompt; nothing is asked when it holds none. Answers the guarded items shown.
    std::vector<Uuid> approveRename(const std::string& lead, const DeletionPlan& plan, std::size_t groupsBelow,
                                    const ApproveChange& approve) const;
    std::vector<ItemRecord> liveItems(const std::vector<Uuid>& childrenFirst) const;
    // The prompt: `lead` (the reason and what is deleted), then "with 2 items: 1 Gated, 1 Hidden." and
    // the names of the guarded ones.
    std::string describeDeletion(std::string lead, const DeletionPlan& plan, std::size_t groupsBelow) const;
    // Items first, each only as it was counted; then the groups, each only once nothing live is in it.
    // Locks every group and item of `plan` (a project's deletion holds the project's lock around it),
    // counts again and, when nothing changed, deletes them all; otherwise deletes nothing.
    void carryOut(const DeletionPlan& plan, const std::function<DeletionPlan()>& recount);

    // Browser operations.
    std::vector<BrowserCandidate> browserCandidates(OnReadFailure policy) const;
    BrowserCandidate browserItem(const std::optional<std::string>& id, const std::optional<std::string>& origin) const;
    VaultUDSSecretMetadata updatePassword(const BrowserCandidate& candidate, const std::string& password,
                                          SyncEngine::RecordHold& hold);

    std::shared_ptr<VaelStore> store_;
    std::shared_ptr<VaultCrypto> vault_;
    Defaults defaults_;
    std::shared_ptr<SyncEngine> syncEngine_;
    std::shared_ptr<CredentialCapturePresenter> capturePresenter_;
    std::shared_ptr<const Clock> clock_;

    mutable std::mutex defaultKeyMutex_;  // guards defaults_.collectionKey
    mutable std::mutex snapshotMutex_;
    mutable std::shared_ptr<const Snapshot> snapshot_;
    mutable std::optional<std::uint64_t> mark_;  // the store's content mark that the view and index follow
    mutable ItemNameIndex names_;
    // One look at the store serves every request that arrived before it began.
    mutable std::mutex lookMutex_;
    mutable std::condition_variable lookDone_;
    mutable bool looking_ = false;
    mutable std::uint64_t looksBegun_ = 0;
    mutable std::uint64_t looksDone_ = 0;
    mutable std::shared_ptr<const Snapshot> lastLook_;
    // The kept view and the store mark that it and the index follow; readers share the lock.
    struct Current {
        std::shared_ptr<const Snapshot> view;
        std::uint64_t mark = 0;
    };
    mutable std::shared_mutex currentMutex_;
    mutable Current current_;
    // The tagging thread (once tagNamesInBackground started it) and what it is asked to do.
    void tagUntaggedRows();
    void requestTagging() const;  // another pass, when the thread runs
    mutable std::mutex taggerMutex_;
    mutable std::condition_variable taggerWake_;
    mutable bool taggingWanted_ = false;
    std::vector<NameTag> tagsToWrite_;  // what searches learned, written here
    bool taggerEnds_ = false;
    std::atomic<bool> taggingStopped_{false};  // the pass under way ends early
    std::thread tagger_;
};

}  // namespace vael
