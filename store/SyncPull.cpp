#include <unordered_set>

#include "core/Log.h"
#include "store/ItemFetches.h"
#include "store/SyncEngineInternals.h"

namespace vael {

using namespace engine;

namespace {

// A pull's fetched bodies are written in transactions of at most this many, each at most this long
// after its first body arrived. Each transaction writes every index page its rows touch: at 100,000
// items, 2,000 random ids touch not many more pages than 500 do.
constexpr std::size_t kPullBatchItems = 2000;
constexpr std::chrono::milliseconds kPullBatchAge{200};

// Fetched bodies waiting to be written in one transaction: a commit costs a sync of the file. Their
// name tags are made just before, so the rows are written tagged.
class PulledBatch {
public:
    PulledBatch(VaelStore& store, const SyncEngine::NameTags& nameTags) : store_(store), nameTags_(nameTags) {}

    bool empty() const { return items_.empty(); }
    bool holds(const Uuid& id) const { return ids_.contains(id); }
    bool due() const { return !items_.empty() && std::chrono::steady_clock::now() >= due_; }
    ItemFetches::Deadline deadline() const { return due_; }

    void add(VaelStore::PulledItem item) {
        if (items_.empty()) due_ = std::chrono::steady_clock::now() + kPullBatchAge;
        ids_.insert(item.record.id);
        items_.push_back(std::move(item));
        if (items_.size() >= kPullBatchItems) flush();
    }
    void flush() {
        if (items_.empty()) return;
        if (nameTags_) nameTags_(items_);
        store_.upsertPulledItems(items_);
        items_.clear();
        ids_.clear();
    }

private:
    VaelStore& store_;
    const SyncEngine::NameTags& nameTags_;
    std::vector<VaelStore::PulledItem> items_;
    std::unordered_set<Uuid> ids_;
    ItemFetches::Deadline due_;
};

}  // namespace

PullOutcome SyncEngine::pull() {
    Lock lock(mutex_);
    if (!serverAccount_) return {};
    auto since = store_->lastSyncAt();
    const auto groupWritesBefore = groupWrites_;
    const auto response = listChanges(lock, since);
    // Records left out are asked for again by the next pull.
    auto heldBack = response.oldestUnreadable;
    applyCollectionDeltas(response.collections, groupWritesBefore, heldBack);
    PullOutcome outcome;
    applyItemDeltas(lock, response, planFetches(response), heldBack, outcome);
    moveBookmark(response.now, since, heldBack);
    return outcome;
}

// The server's changes since the bookmark. When the server's clock stepped back it stamped changes
// before the bookmark, how long ago is not known, so everything is listed again (rows already up to
// date are not fetched again) and the bookmark moves back to the server's time.
SyncResponse SyncEngine::listChanges(Lock& lock, std::optional<TimePoint>& since) {
    auto response = unlocked(lock, [&] { return api_->sync(since); });
    if (since && response.now < *since) {
        since.reset();
        response = unlocked(lock, [&] { return api_->sync(std::nullopt); });
    }
    return response;
}

void SyncEngine::applyCollectionDeltas(const std::vector<SyncCollectionDelta>& deltas, std::uint64_t groupWritesBefore,
                                       std::optional<TimePoint>& heldBack) {
    const auto refused = refusedKeys(deltas);
    for (const auto& delta : deltas) {
        // Changed here while the server was asked: the delta may be older than that change, which
        // must not be undone. The next pull lists it again.
        if (const auto written = lastGroupWrite_.find(delta.id);
            written != lastGroupWrite_.end() && written->second > groupWritesBefore) {
            if (!heldBack || delta.updatedAt < *heldBack) heldBack = delta.updatedAt;
            continue;
        }
        const auto stored = store_->collection(delta.id);
        if (!delta.deleted && stored && stored->deleted && deletionQueued(delta.id, Kind::deleteCollection)) continue;
        if (!stored && refused.contains(delta.id)) {
            logMessage(LogLevel::Warning, kLogCategory,
                       "group " + delta.id.text() + " left out: its key could be another group's");
            if (!heldBack || delta.updatedAt < *heldBack) heldBack = delta.updatedAt;
            continue;
        }
        // A delta without a name key keeps the stored one while the sealed name is the same, or the
        // group's name could no longer be opened.
        std::optional<Bytes> nameWrappedKey = delta.nameWrappedKey;
        if (!nameWrappedKey && stored && stored->nameBlob == delta.nameBlob) nameWrappedKey = stored->nameWrappedKey;
        store_->upsertCollection(CollectionRecord{
            .id = delta.id,
            .orgId = delta.orgId,
            .parentId = delta.parentId,
            .nameBlob = delta.nameBlob,
            .nameWrappedKey = std::move(nameWrappedKey),
            .sort = delta.sort,
            .wrappedKey = keyToKeep(stored, delta.wrappedKey),
            .updatedAt = delta.updatedAt,
            .deleted = delta.deleted,
        });
    }
}

// The groups first seen in this pull that come with a key they must not take. A stored group keeps
// its key whatever the server sends.
std::set<Uuid> SyncEngine::refusedKeys(const std::vector<SyncCollectionDelta>& deltas) {
    if (!refusedGroupKeys_) return {};
    std::vector<SyncCollectionDelta> learned;
    for (const auto& delta : deltas)
        if (!store_->collection(delta.id)) learned.push_back(delta);
    if (learned.empty()) return {};
    return refusedGroupKeys_(learned);
}

// Which items to fetch, from the rows as the pull starts. A row whose local change still waits in the
// queue is the replay's to settle with the server, never the pull's to write over.
SyncEngine::PullPlan SyncEngine::planFetches(const SyncResponse& response) {
    std::unordered_set<Uuid> changedHere;
    for (const auto& op : store_->pendingOps())
        if (isItemKind(op.kind)) changedHere.insert(op.itemId);
    PullPlan plan;
    plan.seen.resize(response.items.size());
    // The rows of the live deltas, read at once.
    std::vector<std::size_t> live;
    std::vector<Uuid> ids;
    for (std::size_t i = 0; i < response.items.size(); ++i) {
        const auto& delta = response.items[i];
        if (delta.deleted || changedHere.contains(delta.id)) continue;
        live.push_back(i);
        ids.push_back(delta.id);
    }
    auto locals = store_->items(ids);
    for (std::size_t k = 0; k < live.size(); ++k) {
        const auto& delta = response.items[live[k]];
        auto& local = locals[k];
        if (local && local->revision >= delta.revision && (local->deleted || !local->contentBlob.empty())) continue;
        plan.seen[live[k]] = std::move(local);
        plan.toFetch.push_back(delta.id);
    }
    // Then the items known to differ from the server's copy that a refused write could not fetch:
    // by id, since the bookmark may be past that copy. One with a change queued here is settled by it.
    const std::unordered_set<Uuid> fetchedAsListed(plan.toFetch.begin(), plan.toFetch.end());
    for (const auto& id : store_->itemsToFetch()) {
        if (changedHere.contains(id) || fetchedAsListed.contains(id)) continue;
        plan.wanted.emplace_back(id, store_->item(id));
        plan.toFetch.push_back(id);
    }
    return plan;
}

// Applied in the server's order, the fetched bodies a batch at a time, one transaction each: a batch
// is written when it is full or its first body has waited long enough, before a deletion of an item in
// it, at a failure and at the end. The row may change while its body is fetched (an edit or a deletion
// here, answered or queued): the transaction writes only rows still as seen.
void SyncEngine::applyItemDeltas(Lock& lock, const SyncResponse& response, PullPlan plan,
                                 std::optional<TimePoint>& heldBack, PullOutcome& outcome) {
    std::optional<VaelStore::BulkWrites> bulk;
    if (plan.toFetch.size() > kPullBatchItems) bulk.emplace(*store_);
    ItemFetches fetches(*api_, std::move(plan.toFetch), api_->concurrentFetches(), kPullBatchItems);
    PulledBatch batch(*store_, nameTags_);
    std::vector<Uuid> failed;
    // Whether the batch is due before the next body comes, waiting for it until then.
    const auto dueBeforeNext = [&] {
        if (batch.empty()) return false;
        if (batch.due()) return true;
        return !unlocked(lock, [&] { return fetches.waitNext(batch.deadline()); });
    };
    const auto listedCount = response.items.size();
    for (std::size_t i = 0; i < listedCount + plan.wanted.size(); ++i) {
        const bool asListed = i < listedCount;
        const auto& itemId = asListed ? response.items[i].id : plan.wanted[i - listedCount].first;
        if (asListed && response.items[i].deleted) {
            if (batch.holds(itemId)) batch.flush();  // the row it finds is the one the items before it left
            applyItemTombstone(response.items[i]);
            continue;
        }
        if (asListed && !plan.seen[i]) continue;
        if (dueBeforeNext()) batch.flush();
        auto fetched = unlocked(lock, [&] { return fetches.take(); });
        if (fetched.error) {
            try {
                std::rethrow_exception(fetched.error);
            } catch (const SyncAPIError& error) {
                if (error.kind() == SyncAPIError::Kind::offline) {
                    batch.flush();
                    listToFetch(failed);
                    throw;
                }
                if (!asListed && error.kind() == SyncAPIError::Kind::notFound) {
                    settleGoneBeforeFetched(itemId);
                    continue;
                }
                // This item's failure (a timeout, a server error): the others still come, and this
                // one is fetched by id until it arrives.
                logMessage(LogLevel::Warning, kLogCategory,
                           "item " + itemId.text() + " left for the next pull: " + error.what());
                if (asListed && (!heldBack || response.items[i].updatedAt < *heldBack))
                    heldBack = response.items[i].updatedAt;
                failed.push_back(itemId);
                if (!outcome.cause) outcome.cause = error.what();
                continue;
            } catch (...) {
                batch.flush();
                listToFetch(failed);
                throw;
            }
        }
        if (batch.holds(itemId)) batch.flush();
        const auto& local = asListed ? *plan.seen[i] : plan.wanted[i - listedCount].second;
        batch.add(VaelStore::PulledItem{
            withType(std::move(*fetched.body), local ? local->type : std::string()).toRecord(false), local,
            std::nullopt});
    }
    batch.flush();
    listToFetch(failed);
    outcome.heldBack = failed.size();
}

// Items whose fetch failed on its own: they differ from the server until a later pull brings them.
void SyncEngine::listToFetch(const std::vector<Uuid>& ids) {
    if (!ids.empty()) store_->listToFetch(ids);
}

// A server tombstone. The tombstone of an unknown item is not stored; a queued change here meets the
// deletion when it is replayed.
void SyncEngine::applyItemTombstone(const SyncItemDelta& delta) {
    auto local = store_->item(delta.id);
    if (!local || hasQueuedOp(delta.id, isItemKind)) return;
    local->deleted = true;
    local->revision = delta.revision;
    local->updatedAt = delta.updatedAt;
    store_->upsertItem(*local);
}

// The next pull asks from the server's time, or from before the oldest record left out.
void SyncEngine::moveBookmark(TimePoint serverNow, const std::optional<TimePoint>& since,
                              const std::optional<TimePoint>& heldBack) {
    auto bookmark = serverNow;
    if (heldBack && *heldBack - std::chrono::milliseconds(1) < bookmark)
        bookmark = *heldBack - std::chrono::milliseconds(1);
    if (since && bookmark < *since) bookmark = *since;
    store_->setLastSyncAt(bookmark);
}

// An item to fetch that the server no longer has: the deletion stands here too, unless a change
// queued here meets it when it is replayed.
void SyncEngine::settleGoneBeforeFetched(const Uuid& id) {
    auto row = store_->item(id);
    if (!row || hasQueuedOp(id, isItemKind)) return;
    if (!row->deleted) {
        row->deleted = true;
        row->updatedAt = replicaNow();
    }
    store_->settleItemOps(row, {}, {}, VaelStore::ServerCopy::inStep);
}

}  // namespace vael
