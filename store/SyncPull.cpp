#include <unordered_set>

#include "core/Log.h"
#include "store/ItemFetches.h"
#include "store/SyncEngineInternals.h"

namespace vael {

using namespace engine;

namespace {

// A pull's fetched bodies are written in transactions of at most this many, each at most this long
// after its first body arrived.
constexpr std::size_t kPullBatchItems = 500;
constexpr std::chrono::milliseconds kPullBatchAge{200};

}  // namespace

void SyncEngine::pull() {
    Lock lock(mutex_);
    if (!serverAccount_) return;
    auto since = store_->lastSyncAt();
    auto response = unlocked(lock, [&] { return api_->sync(since); });
    // The server's clock stepped back: it stamped changes before the bookmark, how long ago is not
    // known, so everything is listed again (rows already up to date are not fetched again) and the
    // bookmark moves back to the server's time.
    if (since && response.now < *since) {
        since.reset();
        response = unlocked(lock, [&] { return api_->sync(std::nullopt); });
    }
    // Records left out are asked for again by the next pull.
    auto heldBack = response.oldestUnreadable;
    auto holdBack = [&](TimePoint updatedAt) {
        if (!heldBack || updatedAt < *heldBack) heldBack = updatedAt;
    };

    for (const auto& delta : response.collections) {
        const auto stored = store_->collection(delta.id);
        if (!delta.deleted && stored && stored->deleted && deletionQueued(delta.id, Kind::deleteCollection)) continue;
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
            .wrappedKey = delta.wrappedKey,
            .updatedAt = delta.updatedAt,
            .deleted = delta.deleted,
        });
    }

    // Which items to fetch, from the rows as the pull starts. A row whose local change still waits in
    // the queue is the replay's to settle with the server, never the pull's to write over.
    std::unordered_set<Uuid> changedHere;
    for (const auto& op : store_->pendingOps())
        if (isItemKind(op.kind)) changedHere.insert(op.itemId);
    std::vector<Uuid> toFetch;
    std::vector<std::optional<std::optional<ItemRecord>>> seen(response.items.size());
    for (std::size_t i = 0; i < response.items.size(); ++i) {
        const auto& delta = response.items[i];
        if (delta.deleted || changedHere.contains(delta.id)) continue;
        auto local = store_->item(delta.id);
        if (local && local->revision >= delta.revision && (local->deleted || !local->contentBlob.empty())) continue;
        seen[i] = std::move(local);
        toFetch.push_back(delta.id);
    }
    // Then the items known to differ from the server's copy that a refused write could not fetch:
    // by id, since the bookmark may be past that copy. One with a change queued here is settled by it.
    const std::unordered_set<Uuid> fetchedAsListed(toFetch.begin(), toFetch.end());
    std::vector<std::pair<Uuid, std::optional<ItemRecord>>> wanted;
    for (const auto& id : store_->itemsToFetch()) {
        if (changedHere.contains(id) || fetchedAsListed.contains(id)) continue;
        wanted.emplace_back(id, store_->item(id));
        toFetch.push_back(id);
    }

    // Applied in the server's order, the fetched bodies a batch at a time, one transaction each: a
    // commit costs a sync of the file, so a batch is written when it is full or its first body has
    // waited long enough, before a deletion of an item in it, at a failure and at the end. The row may
    // change while its body is fetched (an edit or a deletion here, answered or queued): the
    // transaction writes only rows still as seen.
    ItemFetches fetches(*api_, std::move(toFetch), api_->concurrentFetches(), kPullBatchItems);
    std::vector<VaelStore::PulledItem> batch;
    std::unordered_set<Uuid> batched;
    ItemFetches::Deadline batchDue;
    const auto flush = [&] {
        if (batch.empty()) return;
        store_->upsertPulledItems(batch);
        batch.clear();
        batched.clear();
    };
    // Whether the batch is due before the next body comes, waiting for it until then.
    const auto dueBeforeNext = [&] {
        if (batch.empty()) return false;
        if (std::chrono::steady_clock::now() >= batchDue) return true;
        return !unlocked(lock, [&] { return fetches.waitNext(batchDue); });
    };
    const auto listedCount = response.items.size();
    for (std::size_t i = 0; i < listedCount + wanted.size(); ++i) {
        const bool asListed = i < listedCount;
        const auto& itemId = asListed ? response.items[i].id : wanted[i - listedCount].first;
        if (asListed && response.items[i].deleted) {
            const auto& delta = response.items[i];
            if (batched.contains(delta.id)) flush();  // the row it finds is the one the items before it left
            auto local = store_->item(delta.id);
            // The tombstone of an unknown item is not stored; a queued change here meets the deletion
            // when it is replayed.
            if (!local || hasQueuedOp(delta.id, isItemKind)) continue;
            local->deleted = true;
            local->revision = delta.revision;
            local->updatedAt = delta.updatedAt;
            store_->upsertItem(*local);
            continue;
        }
        if (asListed && !seen[i]) continue;
        if (dueBeforeNext()) flush();
        auto outcome = unlocked(lock, [&] { return fetches.take(); });
        if (outcome.error) {
            try {
                std::rethrow_exception(outcome.error);
            } catch (const SyncAPIError& error) {
                if (error.kind() == SyncAPIError::Kind::offline) {
                    flush();
                    throw;
                }
                if (!asListed && error.kind() == SyncAPIError::Kind::notFound) {
                    settleGoneBeforeFetched(itemId);
                    continue;
                }
                logMessage(LogLevel::Warning, kLogCategory,
                           "item " + itemId.text() + " left for the next pull: " + error.what());
                if (asListed) holdBack(response.items[i].updatedAt);
                continue;
            } catch (...) {
                flush();
                throw;
            }
        }
        if (batched.contains(itemId)) flush();
        if (batch.empty()) batchDue = std::chrono::steady_clock::now() + kPullBatchAge;
        const auto& local = asListed ? *seen[i] : wanted[i - listedCount].second;
        batched.insert(itemId);
        batch.push_back(VaelStore::PulledItem{
            withType(std::move(*outcome.body), local ? local->type : std::string()).toRecord(false), local});
        if (batch.size() >= kPullBatchItems) flush();
    }
    flush();

    auto bookmark = response.now;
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
