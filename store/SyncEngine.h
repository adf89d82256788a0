#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Clock.h"
#include "store/PendingOp.h"
#include "store/SyncPause.h"
#include "store/SyncTypes.h"
#include "store/VaelStore.h"
#include "store/VaelSyncAPI.h"

namespace vael {

// The offline-first bridge between the replica and the server. Every change of an item or a group is
// written locally, then offered to the server; what the server does not take now is queued and
// replayed later. One operation runs at a time: the engine's lock is held for its local steps and
// released around every server call and the retry pause, so other calls interleave exactly there.
// Store errors pass through unchanged; server failures are absorbed as each operation says.
class SyncEngine {
public:
    static constexpr std::chrono::milliseconds retryPause{300};

    // Contacts nothing. The clock gives tombstone and queue times; the pause is the wait before a retry.
    SyncEngine(std::shared_ptr<VaelStore> store, std::shared_ptr<VaelSyncAPI> api,
               std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>(),
               std::shared_ptr<SyncPause> pause = std::make_shared<BootTimePause>());
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    // Without a server account (the vault was never connected) the engine calls nothing: every change
    // is queued, and since nothing was sent yet an item's queued operation takes its later changes, so
    // the queue holds at most one per item (a deletion of a queued creation leaves none); pull and
    // replay do nothing, and the replay answers incomplete. On by default.
    void setServerAccount(bool hasAccount);

    // Called when a change written here with a server account stays in the queue after its write
    // returns: its first call failed, or it waits behind an earlier change of its object; and when an
    // edit starts to wait behind its item's first call under way. Called on the
    // writing thread under the engine's lock, so it must not call the engine: the application posts it.
    void onChangeWaiting(std::function<void()> notify);

    // A new item and the tag agents find its name by, as create() takes them.
    struct TaggedBody {
        ItemBody body;
        std::optional<Bytes> nameTag;
    };
    // Seals an item's payload, opened with the key of the body's group, under the key of group `into`
    // (none: the default group), with the tag of its name there; nothing when it cannot. Called under
    // the engine's lock while a replay or a write runs: it must not call the engine or wait for a lock.
    using Reseal = std::function<std::optional<TaggedBody>(const ItemBody& body, const std::optional<Uuid>& into)>;
    // Without it, an item whose group is gone on the server waits in the queue, and a move the server
    // did not take stays as the server holds it.
    void setReseal(Reseal reseal);

    // Fills in the name tags of a batch of pulled rows (PulledItem::nameTag) before they are written,
    // so that they are written tagged and nothing opens them all again after the pull; answers the
    // positions of the rows found not to open under a group key that does: those are not written,
    // and are left to fetch. Called under the engine's lock: it must not call the engine or wait for
    // a lock, and throws nothing.
    using NameTags = std::function<std::vector<std::size_t>(std::vector<VaelStore::PulledItem>& pulled)>;
    void setNameTags(NameTags tags);

    // Of the groups a pull brings that are not stored here, those whose key must not be taken: the
    // server could have taken it from another group. They are left out as an unreadable record is,
    // and asked for again by the next pull. Called under the engine's lock: it must not call the
    // engine or wait for a lock, and throws nothing. Without it every key is taken.
    using RefusedGroupKeys = std::function<std::set<Uuid>(const std::vector<SyncCollectionDelta>& learned)>;
    void setRefusedGroupKeys(RefusedGroupKeys refused);

    // Applies the server's changes since the last pull: groups, then items. An object deleted here
    // whose deletion still waits in the queue stays deleted. A record that cannot be read is skipped
    // and the sync time stays before the oldest one skipped, so the next pull asks for it again. An
    // item whose fetch fails on its own (any failure but an unreachable server: a timeout, a server
    // error) is skipped and logged the same way, and joins the items to fetch; the others still come.
    // So is a listed item answered at another revision than listed, and one whose body does not open
    // (see NameTags).
    // The items to fetch (a refused write or a failed fetch left them) are fetched by id after the
    // listed ones, unless a change of theirs waits in the queue; each leaves that list once written
    // (or deleted here, when the server no longer has it), and stays on it through any other
    // failure. An unreachable server and every other failure are thrown, and the sync time then does
    // not move. When the server's time is before the sync time (its clock stepped back), everything
    // is listed again and the sync time moves back with it. Answers what was held back and why.
    PullOutcome pull();

    // The caller's hold on a record (VaelStore::lockRecordForWrite) from its read to its write.
    using RecordHold = RecordWriteLocks::Lock;
    // What a caller holds from its check to its write: record locks and the hold on names
    // (VaelStore::lockNamesForWrite). An operation given them releases them all once the local row and
    // its queued operation are committed, so that nothing is held while the server is asked.
    class Holds {
    public:
        Holds() = default;
        explicit Holds(RecordHold record) { add(std::move(record)); }
        Holds(Holds&&) = default;
        Holds& operator=(Holds&&) = default;
        void add(RecordHold record) { records_.push_back(std::move(record)); }
        void add(std::vector<RecordHold> records) {
            for (auto& record : records) add(std::move(record));
        }
        void add(VaelStore::NameHold names) {
            if (names.owns_lock()) names_.push_back(std::move(names));
        }
        // The names first: they are taken after any record lock.
        void release() {
            names_.clear();
            records_.clear();
        }

    private:
        std::vector<RecordHold> records_;
        std::vector<VaelStore::NameHold> names_;
    };

    // An existing item, with the revision it was read at (read before one of this device's own puts of
    // it was delivered, which moved only the row's revision, it builds on that revision). The row and
    // its put are committed together first; while an operation of the item waited in the queue before,
    // the put stays behind it without asking the server, taking the place of a put that waits there
    // unsent (so edits of one item never queue a third put): the row is what is sent, the oldest base
    // revision what the server checks. Otherwise the put is sent: taken, the row learns the server's
    // revision; a revision conflict means the edit is not written: the row becomes the server's copy,
    // or when that cannot be fetched now what it held before, the item then listed for the next pull
    // to fetch; the put leaves the queue and SyncAPIError::conflict is thrown. An edit made while that
    // first call was under way was made on its content: it returns only once the call has ended, and
    // when the call is refused it is not written either, and throws the same error. The body's time
    // is kept to the millisecond, as the replica keeps it. An item gone on the server becomes a
    // tombstone and SyncAPIError::notFound is thrown; a move the server took as an edit but not as a
    // move (it answers the group it kept) is not made: the version before it is sealed back for that
    // group, there and here (unless a change made meanwhile waits: its own turn answers it), and
    // SyncAPIError::transport(kMoveNotTaken) is thrown. Any other failure (a
    // group gone on the server included: the replay moves the item home) leaves the put queued for the
    // replay and returns normally. An item deleted here is not written: SyncAPIError::notFound. The
    // name tag, when given, is stored with the body's row (VaelStore::itemsTaggedOrUntagged).
    void write(const ItemBody& body, const std::optional<Bytes>& nameTag = std::nullopt, Holds* holds = nullptr);
    // A new item: the row and its queued creation in one transaction, then the creation is sent; it
    // leaves the queue when the server takes it (a conflict counts), else the replay sends it.
    void create(const ItemBody& body, const std::optional<Bytes>& nameTag = std::nullopt, Holds* holds = nullptr);
    // New items as create() makes each, but every row and its queued creation in one transaction (all or
    // none); then the creations are sent in order, each as create() sends it.
    void createAll(const std::vector<TaggedBody>& created, Holds* holds = nullptr);
    // Tombstones the local row (if any) and queues the deletion in one transaction, then sends it unless
    // an operation of the item waited in the queue before; it leaves the queue when the server takes
    // it (the item already gone counts).
    void deleteItem(const Uuid& id, Holds* holds = nullptr);

    // Stored and queued in one transaction, then sent as an item creation is.
    void createCollection(const CollectionRecord& record, Holds* holds = nullptr);
    // Stored and queued in one transaction, then sent unless an operation of the group waited before.
    void patchCollection(const CollectionRecord& record, Holds* holds = nullptr);
    // Tombstones only the group's own row (if any) and queues the deletion in one transaction, then
    // sends it as an item deletion is.
    void deleteCollection(const Uuid& id, Holds* holds = nullptr);

    // Sends the queue as read at the start, oldest first (each operation as it is queued when its turn
    // comes), one retry per operation; one taken or settled meanwhile is skipped. A put that meets a
    // newer server version is reported and stays queued, and the item's later operations wait for its
    // resolution (unless the server already holds that very version); an edit or creation whose object or group is gone on the server is settled: the local
    // copy becomes a tombstone and the operation leaves the queue. An operation the server does not
    // take otherwise (a timeout, a server error, a refusal) holds back its object and what follows it
    // (the object's later operations, items and groups put inside it); so does one whose first call is
    // still under way. The others still go out. An unreachable server or a store failure stops the
    // replay. Throws only when the queue cannot be read, or a settled creation cannot be removed from
    // it. One replay at a time: a second caller waits, then replays the queue as it is then. The
    // outcome counts what still waits when the replay ends (see ReplayOutcome).
    ReplayOutcome replayPending();

    std::int64_t pendingCount();

    // Waits until every first call under way now (of a write, a creation, a deletion) has ended, taken
    // or not; a replay then sends what waited behind it. Calls begun meanwhile are not waited for.
    void awaitFirstCalls();

    // keepMine pushes the local version over the server's (the replica's current row while the
    // conflict's put still waits, since every later edit here went on top of it; nothing when the item
    // was deleted here); keepTheirs stores the server's. Then removes the oldest queued put of the item
    // that carries the conflict's local version, if any; after a push, the puts behind it leave too
    // when the last of them carries what was pushed. A local edit made while the version was pushed is
    // kept and builds on the revision the push got. A pushed move the server keeps in another group is
    // sealed back for that group, as the replay seals back a queued one.
    void resolveConflict(const SyncConflict& conflict, ConflictChoice choice);

private:
    using Lock = std::unique_lock<std::mutex>;
    // How a call to the server ended: taken, refused as a conflict, the object gone, failed for this
    // call alone, or the server not reached at all.
    enum class Sent { success, conflict, gone, groupGone, failure, unreachable };
    // What the replay does after one operation: goes on, goes on without what follows the object, goes
    // on without the item's later puts (a conflict's resolution settles them), or stops.
    enum class Step { done, heldBack, conflicted, stop };

    template <class Call>
    static auto unlocked(Lock& lock, Call&& call);
    template <class Call>
    Sent sendWithRetry(Lock& lock, Call&& call, std::string& failure);
    template <class Call>
    Sent sendGoingHome(Lock& lock, const PendingOpRecord& op, std::optional<ItemBody>& body, Call&& call,
                       std::string& failure);

    PendingOpRecord queueOffline(const ItemBody& body, const std::optional<Bytes>& nameTag = std::nullopt);
    void sendPut(Lock& lock, const PendingOpRecord& op, const ItemBody& body, const std::optional<ItemRecord>& before);
    // After a write: tells onChangeWaiting's listener when its operation was not taken at once.
    void noteIfWaiting(const PendingOpRecord& op);
    void rejectPut(Lock& lock, const PendingOpRecord& op, const ItemBody& body, const std::optional<ItemRecord>& before);
    void settleDelivered(const PendingOpRecord& op, const ItemBody& body, std::int64_t newRevision);
    // settleDelivered, then keepInAnsweredGroup when the server answered another group than the body's.
    void settleDeliveredIn(Lock& lock, const PendingOpRecord& op, const ItemBody& body, std::int64_t newRevision,
                           const std::optional<Uuid>& answered);
    // The item is gone on the server: its row becomes a tombstone and all its queued puts leave.
    void settleGonePuts(const Uuid& id);
    // A put that takes the place of the item's unsent one, or a new put.
    PendingOpRecord queuePut(const ItemBody& body, const std::optional<Bytes>& nameTag, bool queuedBefore);
    // An edit read at a revision that only a delivery of this device's own put moved on since.
    void rebaseOnLearnedRevision(ItemBody& body, const std::optional<ItemRecord>& before);
    void noteLearnedRevision(const std::optional<ItemRecord>& before, const ItemRecord& after);
    // Waits, without the engine's lock, for the end of the first call of the item's put under way, if
    // any; throws that call's refusal.
    void awaitFirstPut(Lock& lock, const Uuid& itemId);
    void queueUnsent(const ItemBody& body, const std::optional<Bytes>& nameTag);
    // Writes a group's record with its queued change in one go, then lets the caller's holds go.
    PendingOpRecord queueCollection(PendingOpRecord::Kind kind, const CollectionRecord& record, Holds* holds);
    void deleteUnsent(const Uuid& id);
    template <class Call>
    void sendQueued(Lock& lock, const PendingOpRecord& op, Call&& call);
    PendingOpRecord nextOp(PendingOpRecord::Kind kind, const Uuid& itemId, Bytes payload, std::int64_t baseRevision);
    TimePoint nextQueueTime();
    // The clock's time at the precision the replica keeps.
    TimePoint replicaNow() const { return truncatedToMilliseconds(clock_->now()); }
    std::optional<ItemBody> decodeItem(const PendingOpRecord& op);
    // Whether an operation of one of the kinds waits for the object; an unreadable queue answers no.
    bool hasQueuedOp(const Uuid& id, bool (*ofKind)(PendingOpRecord::Kind));
    bool deletionQueued(const Uuid& id, PendingOpRecord::Kind deletion);
    void tombstoneItem(const Uuid& id);
    void tombstoneCollection(const Uuid& id);
    // The steps of a pull.
    struct PullPlan {
        std::vector<Uuid> toFetch;  // the listed items to fetch, then the wanted ones
        // Per listed item: the row as seen when its fetch was planned; nothing when it is not fetched.
        std::vector<std::optional<std::optional<ItemRecord>>> seen;
        std::vector<std::pair<Uuid, std::optional<ItemRecord>>> wanted;  // items to fetch, by id
    };
    SyncResponse listChanges(Lock& lock, std::optional<TimePoint>& since);
    std::set<Uuid> refusedKeys(const std::vector<SyncCollectionDelta>& deltas);
    void applyCollectionDeltas(const std::vector<SyncCollectionDelta>& deltas, std::uint64_t groupWritesBefore,
                               std::optional<TimePoint>& heldBack);
    PullPlan planFetches(const SyncResponse& response);
    void applyItemDeltas(Lock& lock, const SyncResponse& response, PullPlan plan, std::optional<TimePoint>& heldBack,
                         PullOutcome& outcome);
    void listToFetch(const std::vector<Uuid>& ids);
    void applyItemTombstone(const SyncItemDelta& delta);
    void moveBookmark(TimePoint serverNow, const std::optional<TimePoint>& since,
                      const std::optional<TimePoint>& heldBack);

    // The steps of a replay, one per kind of operation.
    Step replayOne(Lock& lock, const PendingOpRecord& op, ReplayOutcome& outcome);
    Step replayPut(Lock& lock, const PendingOpRecord& op, ReplayOutcome& outcome);
    Step replayCreate(Lock& lock, const PendingOpRecord& op, ReplayOutcome& outcome);
    Step replayCollection(Lock& lock, const PendingOpRecord& op, ReplayOutcome& outcome);
    Step replayDeletion(Lock& lock, const PendingOpRecord& op, ReplayOutcome& outcome);
    Step notTaken(Sent sent, const PendingOpRecord& op, std::string failure, ReplayOutcome& outcome);
    Step dequeue(const PendingOpRecord& op);
    static bool followsAny(const PendingOpRecord& op, const std::set<Uuid>& objects);
    void tallyWhatWaits(ReplayOutcome& outcome, const std::set<Uuid>& waitingBehindCalls, bool stopped);
    Step settleGone(const PendingOpRecord& op);
    std::optional<ItemBody> requeueInto(const PendingOpRecord& op, const ItemBody& body,
                                        const std::optional<Uuid>& into);
    void keepInAnsweredGroup(Lock& lock, const ItemBody& version, const Uuid& answered, std::int64_t revision);
    void settleGoneBeforeFetched(const Uuid& id);
    std::optional<ItemBody> versionToKeep(const SyncConflict& conflict, bool stillQueued);

    std::shared_ptr<VaelStore> store_;
    std::shared_ptr<VaelSyncAPI> api_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<SyncPause> pause_;

    std::mutex mutex_;
    std::condition_variable replayDone_;
    bool replaying_ = false;
    bool serverAccount_ = true;
    std::set<Uuid> inFlight_;      // queued operations whose first call is under way
    std::function<void()> changeWaiting_;
    Reseal reseal_;
    NameTags nameTags_;
    RefusedGroupKeys refusedGroupKeys_;
    // Each group written here, by the count of group writes when it last was: a pull tells which
    // changed while it asked the server.
    std::uint64_t groupWrites_ = 0;
    std::map<Uuid, std::uint64_t> lastGroupWrite_;
    std::set<Uuid> sentDirectly_;  // taken by their first call since the current replay's snapshot
    // The first call of a put sent by write(), by item, while under way: the edits made on top of it
    // wait for its end and share its refusal.
    struct FirstPut {
        bool ended = false;
        std::optional<SyncAPIError> refusal;
    };
    std::map<Uuid, std::shared_ptr<FirstPut>> firstPuts_;
    std::condition_variable firstCallEnded_;  // an operation left inFlight_
    // Rows whose revision a delivery moved on without changing them: item -> (read at, now at). An edit
    // read before that delivery builds on the new revision. Forgotten at the item's next write.
    std::map<Uuid, std::pair<std::int64_t, std::int64_t>> learnedRevisions_;
    std::optional<TimePoint> lastQueuedAt_;
};

}  // namespace vael
