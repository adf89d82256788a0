#include <algorithm>
#include <string>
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

// The items a pull leaves for the next one: each is fetched again by id, and the bookmark stays
// before a listed one, so that the vault is not in step with the server until it has come.
class LeftToFetch {
public:
    LeftToFetch(std::optional<TimePoint>& heldBack, PullOutcome& outcome) : heldBack_(heldBack), outcome_(outcome) {}

    // `listedAt`: the time of the item's listing, when it was listed.
    void add(const Uuid& id, const std::optional<TimePoint>& listedAt, const std::string& why) {
        logMessage(LogLevel::Warning, kLogCategory, "item " + id.text() + " left for the next pull: " + why);
        if (listedAt && (!heldBack_ || *listedAt < *heldBack_)) heldBack_ = *listedAt;
        ids_.push_back(id);
        if (!outcome_.cause) outcome_.cause = why;
    }
    const std::vector<Uuid>& ids() const { return ids_; }

private:
    std::optional<TimePoint>& heldBack_;
    PullOutcome& outcome_;
    std::vector<Uuid> ids_;
};

// Fetched bodies waiting to be written in one transaction: a commit costs a sync of the file. Their
// name tags are made just before, so the rows are written tagged; a body found not to open then is
// not written, and is left to fetch.
class PulledBatch {
public:
    PulledBatch(VaelStore& store, const SyncEngine::NameTags& nameTags, LeftToFetch& left)
        : store_(store), nameTags_(nameTags), left_(left) {}

    bool empty() const { return items_.empty(); }
    bool holds(const Uuid& id) const { return ids_.contains(id); }
    bool due() const { return !items_.empty() && std::chrono::steady_clock::now() >= due_; }
    ItemFetches::Deadline deadline() const { return due_; }

    void add(VaelStore::PulledItem item, const std::optional<TimePoint>& listedAt) {
        if (items_.empty()) due_ = std::chrono::steady_clock::now() + kPullBatchAge;
        ids_.insert(item.record.id);
        items_.push_back(std::move(item));
        listedAt_.push_back(listedAt);
        if (items_.size() >= kPullBatchItems) flush();
    }
    void flush() {
        if (items_.empty()) return;
        if (nameTags_) leaveUnopened(nameTags_(items_));
        store_.upsertPulledItems(items_);
        items_.clear();
        listedAt_.clear();
        ids_.clear();
    }

private:
    void leaveUnopened(std::vector<std::size_t> unopened) {
        if (unopened.empty()) return;
        std::sort(unopened.begin(), unopened.end());
        unopened.erase(std::unique(unopened.begin(), unopened.end()), unopened.end());
        // From the last, so that each position still names its row.
        for (auto at = unopened.rbegin(); at != unopened.rend(); ++at) {
            if (*at >= items_.size()) continue;
            const auto item = items_.begin() + static_cast<std::ptrdiff_t>(*at);
            left_.add(item->record.id, listedAt_[*at], "the server's copy of item " + item->record.id.text() +
                                                           " does not open under its group's key");
            items_.erase(item);
            listedAt_.erase(listedAt_.begin() + static_cast<std::ptrdiff_t>(*at));
        }
    }

    VaelStore& store_;
    const SyncEngine::NameTags& nameTags_;
    LeftToFetch& left_;
    std::vector<VaelStore::PulledItem> items_;
    std::vector<std::optional<TimePoint>> listedAt_;  // per item: when it was listed, if it was
    std::unordered_set<Uuid> ids_;
    ItemFetches::Deadline due_;
};

// Why a fetched body is not the listed version of the item: nothing when it is. An item fetched by
// id, not as listed, may be at any revision.
std::optional<std::string> notAsListed(const ItemBody& body, const SyncItemDelta* listed) {
    if (!listed || body.revision == listed->revision) return std::nullopt;
    // Above: the next edit at that revision would be taken for this one and never fetched. Below: the
    // listed version would be taken for fetched.
    return "the server answered item " + body.id.text() + " at revision " + std::to_string(body.revision) +
           ", not at the " + std::to_string(listed->revision) + " it listed";
}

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
// here, answered or queued): the transaction writes only rows still as seen. A listed item's answer
// counts only at the revision listed; any other is left to fetch, as a failed fetch is.
void SyncEngine::applyItemDeltas(Lock& lock, const SyncResponse& response, PullPlan plan,
                                 std::optional<TimePoint>& heldBack, PullOutcome& outcome) {
    std::optional<VaelStore::BulkWrites> bulk;
    if (plan.toFetch.size() > kPullBatchItems) bulk.emplace(*store_);
    ItemFetches fetches(*api_, std::move(plan.toFetch), api_->concurrentFetches(), kPullBatchItems);
    LeftToFetch left(heldBack, outcome);
    PulledBatch batch(*store_, nameTags_, left);
    // Whether the batch is due before the next body comes, waiting for it until then.
    const auto dueBeforeNext = [&] {
        if (batch.empty()) return false;
        if (batch.due()) return true;
        return !unlocked(lock, [&] { return fetches.waitNext(batch.deadline()); });
    };
    const auto listedCount = response.items.size();
    for (std::size_t i = 0; i < listedCount + plan.wanted.size(); ++i) {
        const auto* listed = i < listedCount ? &response.items[i] : nullptr;
        const auto& itemId = listed ? listed->id : plan.wanted[i - listedCount].first;
        const auto listedAt = listed ? std::optional<TimePoint>(listed->updatedAt) : std::nullopt;
        if (listed && listed->deleted) {
            if (batch.holds(itemId)) batch.flush();  // the row it finds is the one the items before it left
            applyItemTombstone(*listed);
            continue;
        }
        if (listed && !plan.seen[i]) continue;
        if (dueBeforeNext()) batch.flush();
        auto fetched = unlocked(lock, [&] { return fetches.take(); });
        if (fetched.error) {
            try {
                std::rethrow_exception(fetched.error);
            } catch (const SyncAPIError& error) {
                if (error.kind() == SyncAPIError::Kind::offline) {
                    batch.flush();
                    listToFetch(left.ids());
                    throw;
                }
                if (!listed && error.kind() == SyncAPIError::Kind::notFound) {
                    settleGoneBeforeFetched(itemId);
                    continue;
                }
                // This item's failure (a timeout, a server error): the others still come, and this
                // one is fetched by id until it arrives.
                left.add(itemId, listedAt, error.what());
                continue;
            } catch (...) {
                batch.flush();
                listToFetch(left.ids());
                throw;
            }
        }
        if (const auto why = notAsListed(*fetched.body, listed)) {
            left.add(itemId, listedAt, *why);
            continue;
        }
        if (batch.holds(itemId)) batch.flush();
        const auto& local = listed ? *plan.seen[i] : plan.wanted[i - listedCount].second;
        batch.add(VaelStore::PulledItem{
                      withType(std::move(*fetched.body), local ? local->type : std::string()).toRecord(false), local,
                      std::nullopt},
                  listedAt);
    }
    batch.flush();
    listToFetch(left.ids());
    outcome.heldBack = left.ids().size();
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
