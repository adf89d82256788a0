#include "store/SyncEngine.h"

#include <algorithm>

#include "store/RecordJson.h"
#include "store/SyncEngineInternals.h"

namespace vael {

using namespace engine;

SyncEngine::SyncEngine(std::shared_ptr<VaelStore> store, std::shared_ptr<VaelSyncAPI> api,
                       std::shared_ptr<const Clock> clock, std::shared_ptr<SyncPause> pause)
    : store_(std::move(store)), api_(std::move(api)), clock_(std::move(clock)), pause_(std::move(pause)) {}

void SyncEngine::setServerAccount(bool hasAccount) {
    Lock lock(mutex_);
    serverAccount_ = hasAccount;
}

void SyncEngine::onChangeWaiting(std::function<void()> notify) {
    Lock lock(mutex_);
    changeWaiting_ = std::move(notify);
}

void SyncEngine::setReseal(Reseal reseal) {
    Lock lock(mutex_);
    reseal_ = std::move(reseal);
}

void SyncEngine::setRefusedGroupKeys(RefusedGroupKeys refused) {
    Lock lock(mutex_);
    refusedGroupKeys_ = std::move(refused);
}

void SyncEngine::setNameTags(NameTags tags) {
    Lock lock(mutex_);
    nameTags_ = std::move(tags);
}

// --- queueing ---

// Without a server account nothing of an item was ever sent, so its one queued operation takes the new
// body: a queued creation stays a creation, a queued put keeps the revision it was based on. Queued
// anew, it goes after every group the body may now name.
void SyncEngine::queueUnsent(const ItemBody& body, const std::optional<Bytes>& nameTag) {
    auto kind = Kind::put;
    auto baseRevision = body.revision;
    std::vector<Uuid> replaced;
    bool basedOnPut = false;
    for (const auto& queued : store_->pendingOps(body.id)) {
        if (!isItemKind(queued.kind)) continue;
        replaced.push_back(queued.opId);
        if (queued.kind == Kind::create) kind = Kind::create;
        if (queued.kind == Kind::put && !basedOnPut) {
            baseRevision = queued.baseRevision;
            basedOnPut = true;
        }
    }
    if (kind == Kind::create) baseRevision = body.revision;
    const auto op = nextOp(kind, body.id, bytesOf(toJsonText(body)), baseRevision);
    store_->upsertItemAndEnqueue(body.toRecord(false), nameTag, op, replaced);
    lastQueuedAt_ = op.createdAt;
}

// The deletion of an item that was never sent: a queued creation and everything behind it leave the
// queue with nothing in their place; queued puts give way to one deletion.
void SyncEngine::deleteUnsent(const Uuid& id) {
    const auto local = store_->item(id);
    std::int64_t baseRevision = local ? local->revision : 0;
    std::vector<Uuid> replaced;
    bool created = false;
    bool basedOnPut = false;
    for (const auto& queued : store_->pendingOps(id)) {
        if (!isItemKind(queued.kind)) continue;
        replaced.push_back(queued.opId);
        if (queued.kind == Kind::create) created = true;
        if (queued.kind == Kind::put && !basedOnPut) {
            baseRevision = queued.baseRevision;
            basedOnPut = true;
        }
    }
    std::optional<PendingOpRecord> op;
    if (!created) op = nextOp(Kind::delete_, id, {}, baseRevision);
    if (local) {
        auto tombstone = *local;
        tombstone.deleted = true;
        tombstone.updatedAt = replicaNow();
        store_->upsertItemAndEnqueue(tombstone, std::nullopt, op, replaced);
    } else {
        for (const auto& opId : replaced) store_->deletePendingOp(opId);
        if (op) store_->enqueue(*op);
    }
    if (op) lastQueuedAt_ = op->createdAt;
}

// The row and its put together: a crash between the two must not keep an edit that is never sent.
PendingOpRecord SyncEngine::queueOffline(const ItemBody& body, const std::optional<Bytes>& nameTag) {
    auto op = nextOp(Kind::put, body.id, bytesOf(toJsonText(body)), body.revision);
    store_->upsertItemAndEnqueue(body.toRecord(false), nameTag, op);
    lastQueuedAt_ = op.createdAt;
    return op;
}

PendingOpRecord SyncEngine::nextOp(PendingOpRecord::Kind kind, const Uuid& itemId, Bytes payload,
                                   std::int64_t baseRevision) {
    return PendingOpRecord{
        .opId = Uuid::timeOrdered(),
        .kind = kind,
        .itemId = itemId,
        .payloadBlob = std::move(payload),
        .baseRevision = baseRevision,
        .createdAt = nextQueueTime(),
    };
}

// The queue is ordered by creation time to the millisecond, then by the random opId. Two operations
// queued within one millisecond (a create and its first edit), or after the wall clock stepped back,
// would otherwise replay in an arbitrary order, and a put sent before its create fails for ever.
TimePoint SyncEngine::nextQueueTime() {
    auto now = replicaNow();
    if (!lastQueuedAt_) {
        try {
            lastQueuedAt_ = store_->latestPendingOpTime();
        } catch (...) {
            // An unreadable queue fails the replay on its own; queueing goes on with the clock.
        }
    }
    if (lastQueuedAt_ && now <= *lastQueuedAt_) now = *lastQueuedAt_ + std::chrono::milliseconds(1);
    return now;
}

bool SyncEngine::hasQueuedOp(const Uuid& id, bool (*ofKind)(PendingOpRecord::Kind)) {
    try {
        for (const auto kind : store_->queuedKinds(id))
            if (ofKind(kind)) return true;
    } catch (...) {
        // An unreadable queue fails the replay on its own; the change goes to the server directly.
    }
    return false;
}

bool SyncEngine::deletionQueued(const Uuid& id, PendingOpRecord::Kind deletion) {
    for (const auto kind : store_->queuedKinds(id))
        if (kind == deletion) return true;
    return false;
}

void SyncEngine::tombstoneItem(const Uuid& id) {
    if (auto local = store_->item(id); local && !local->deleted) {
        local->deleted = true;
        local->updatedAt = clock_->now();
        store_->upsertItem(*local);
    }
}

void SyncEngine::tombstoneCollection(const Uuid& id) {
    if (auto local = store_->collection(id); local && !local->deleted) {
        local->deleted = true;
        local->updatedAt = clock_->now();
        store_->upsertCollection(*local);
    }
}

std::optional<ItemBody> SyncEngine::decodeItem(const PendingOpRecord& op) {
    try {
        return itemBodyFromJson(textView(op.payloadBlob));
    } catch (const JsonDecodingError&) {
        // Undecodable is dropped, never retried.
        try {
            store_->deletePendingOp(op.opId);
        } catch (...) {
            // It stays queued and undecodable: the next replay drops it again.
        }
        return std::nullopt;
    }
}

void SyncEngine::awaitFirstCalls() {
    Lock lock(mutex_);
    const auto underWay = inFlight_;
    firstCallEnded_.wait(lock, [&] {
        return std::none_of(underWay.begin(), underWay.end(), [&](const Uuid& op) { return inFlight_.contains(op); });
    });
}

std::int64_t SyncEngine::pendingCount() {
    Lock lock(mutex_);
    return static_cast<std::int64_t>(store_->pendingOps().size());
}

}  // namespace vael
