// SyncEngine's writes: each change is stored with its queued operation, then offered to the server.

#include <algorithm>

#include "core/Log.h"
#include "store/RecordJson.h"
#include "store/SyncEngineInternals.h"

namespace vael {

using namespace engine;

void SyncEngine::write(const ItemBody& edited, const std::optional<Bytes>& nameTag, Holds* holds) {
    auto body = atReplicaPrecision(edited);
    Lock lock(mutex_);
    const auto before = store_->item(body.id);
    // An edit read before a deletion here must not bring the item back.
    if (before && before->deleted) throw SyncAPIError::notFound();
    rebaseOnLearnedRevision(body, before);
    if (!serverAccount_) {
        queueUnsent(body, nameTag);
        return;
    }
    // Sent now, this edit would reach the server before the queued ones of the item, and their replay
    // would then put an older version over it.
    const bool queuedBefore = hasQueuedOp(body.id, isItemKind);
    // The row and its put together, before the server is asked: an answer lost after the server took
    // the put leaves it queued, and no pull writes over a row whose change still waits.
    const auto op = queuePut(body, nameTag, queuedBefore);
    if (holds) holds->release();
    if (queuedBefore) {
        // Queued behind a call whose answer may be long in coming: "synced" no longer holds meanwhile.
        if (firstPuts_.contains(body.id) && changeWaiting_) changeWaiting_();
        awaitFirstPut(lock, body.id);
    } else {
        sendPut(lock, op, body, before);
    }
    noteIfWaiting(op);
}

// Every put waiting behind another operation of its item was never sent (the replay sends an item's
// operations in turn, and a put sent at once had nothing queued before it), so the new edit takes its
// place: the row is what is sent, and its base revision, the oldest, what the server checks.
PendingOpRecord SyncEngine::queuePut(const ItemBody& body, const std::optional<Bytes>& nameTag, bool queuedBefore) {
    std::optional<PendingOpRecord> unsent;
    if (queuedBefore) {
        std::vector<PendingOpRecord> ofItem;
        for (auto& queued : store_->pendingOps(body.id))
            if (isItemKind(queued.kind)) ofItem.push_back(std::move(queued));
        if (ofItem.size() > 1 && ofItem.back().kind == Kind::put) unsent = std::move(ofItem.back());
    }
    if (!unsent) return queueOffline(body, nameTag);
    unsent->payloadBlob = bytesOf(toJsonText(body));
    store_->upsertItemAndEnqueue(body.toRecord(false), nameTag, unsent, {unsent->opId});
    return *unsent;
}

void SyncEngine::rebaseOnLearnedRevision(ItemBody& body, const std::optional<ItemRecord>& before) {
    const auto learned = learnedRevisions_.find(body.id);
    if (learned == learnedRevisions_.end()) return;
    if (before && learned->second == std::pair(body.revision, before->revision)) body.revision = before->revision;
    learnedRevisions_.erase(learned);  // the row changes now
}

void SyncEngine::noteLearnedRevision(const std::optional<ItemRecord>& before, const ItemRecord& after) {
    const auto id = after.id;
    const bool onlyRevision = before && !before->deleted && !after.deleted && before->revision != after.revision &&
                              sameContent(ItemBody::fromRecord(*before), ItemBody::fromRecord(after));
    if (!onlyRevision) {
        learnedRevisions_.erase(id);
        return;
    }
    auto readAt = before->revision;
    if (const auto known = learnedRevisions_.find(id);
        known != learnedRevisions_.end() && known->second.second == readAt)
        readAt = known->second.first;
    // Only an edit read within the last moments needs it: a long session must not keep one per item.
    constexpr std::size_t kMostRemembered = 4096;
    if (learnedRevisions_.size() >= kMostRemembered && !learnedRevisions_.contains(id)) learnedRevisions_.clear();
    learnedRevisions_[id] = {readAt, after.revision};
}

void SyncEngine::awaitFirstPut(Lock& lock, const Uuid& itemId) {
    const auto found = firstPuts_.find(itemId);
    if (found == firstPuts_.end()) return;
    const auto call = found->second;
    firstCallEnded_.wait(lock, [&] { return call->ended; });
    if (call->refusal) throw *call->refusal;
}

// The first call of a queued put, made at once. While it is under way the replay leaves the put alone,
// and the edits made on top of it wait for its end.
void SyncEngine::sendPut(Lock& lock, const PendingOpRecord& op, const ItemBody& body,
                         const std::optional<ItemRecord>& before) {
    inFlight_.insert(op.opId);
    const auto call = std::make_shared<FirstPut>();
    firstPuts_[op.itemId] = call;
    struct End {
        SyncEngine& engine;
        const PendingOpRecord& op;
        FirstPut& call;
        ~End() {
            engine.inFlight_.erase(op.opId);
            engine.firstPuts_.erase(op.itemId);
            call.ended = true;
            engine.firstCallEnded_.notify_all();
        }
    } end{*this, op, *call};
    std::optional<PushResult> taken;
    std::optional<SyncAPIError> refused;
    try {
        taken = unlocked(lock, [&] { return api_->putItem(body.id, body, body.revision); });
    } catch (const SyncAPIError& error) {
        // A group gone on the server is the replay's to settle: it moves the item home.
        if (isConflict(error) || (error.kind() == SyncAPIError::Kind::notFound && !error.groupMissing()))
            refused = error;
    } catch (...) {
        // Offline or any other failure: the put stays queued, and the replay that sends it reports it.
    }
    if (taken) {
        sentDirectly_.insert(op.opId);
        try {
            settleDelivered(op, body, taken->newRevision);
        } catch (const std::exception& error) {
            // The edit is stored and queued: the replay finds it on the server and settles it then.
            logMessage(LogLevel::Warning, kLogCategory,
                       "put of " + op.itemId.text() + " stays queued: " + error.what());
            return;
        }
        if (taken->collectionId && *taken->collectionId != body.collectionId) {
            // The writer hears "not written": the version before it goes back, where the server kept it.
            const bool beforeThere = before && !before->deleted && before->collectionId == *taken->collectionId;
            keepInAnsweredGroup(lock, beforeThere ? ItemBody::fromRecord(*before) : body, *taken->collectionId,
                                taken->newRevision);
            throw SyncAPIError::transport(std::string(kMoveNotTaken));
        }
        return;
    }
    // Offline, transport, anything else: the put waits in the queue and the edit stands.
    if (!refused) return;
    sentDirectly_.insert(op.opId);
    call->refusal = refused;
    if (refused->kind() == SyncAPIError::Kind::notFound) {
        try {
            settleGonePuts(op.itemId);
        } catch (const std::exception& error) {
            // The puts stay queued: their replay meets the same answer and settles them.
            logMessage(LogLevel::Warning, kLogCategory,
                       "put of " + op.itemId.text() + " stays queued: " + error.what());
        }
        throw *refused;
    }
    rejectPut(lock, op, body, before);
    throw *refused;
}

// The server holds another version: this edit is not written, and neither is any edit made on top of
// it while it was sent (each carries its change; their writers wait for this answer and are refused
// with it). Their puts leave the queue; the row becomes the server's copy, or what it held before when
// that cannot be fetched, unless the item was deleted here meanwhile.
void SyncEngine::rejectPut(Lock& lock, const PendingOpRecord& op, const ItemBody& body,
                           const std::optional<ItemRecord>& before) {
    std::optional<ItemRecord> serverCopy;
    try {
        serverCopy = withType(unlocked(lock, [&] { return api_->fetchItem(op.itemId); }), body.type).toRecord(false);
    } catch (...) {
        // The server's copy is fetched by the next pull: its bookmark may be past it already.
    }
    learnedRevisions_.erase(op.itemId);
    const auto refused = queuedPuts(*store_, op.itemId);
    const auto row = store_->item(op.itemId);
    if (row && row->deleted) {
        store_->settleItemOps(std::nullopt, {}, refused);
        return;
    }
    if (!serverCopy && !before) store_->listToFetch({op.itemId});
    store_->settleItemOps(serverCopy ? serverCopy : before, {}, refused,
                          serverCopy ? VaelStore::ServerCopy::inStep : VaelStore::ServerCopy::toFetch);
}

// The server no longer has the item: no edit of it is written, neither the refused one nor those made on
// top of it while it was sent (their writers share its refusal). The row becomes a tombstone and their
// puts leave the queue, in one transaction.
void SyncEngine::settleGonePuts(const Uuid& id) {
    auto row = store_->item(id);
    if (row && !row->deleted) {
        row->deleted = true;
        row->updatedAt = clock_->now();
    } else {
        row.reset();
    }
    store_->settleItemOps(row, {}, queuedPuts(*store_, id));
    logMessage(LogLevel::Info, kLogCategory, "puts of " + id.text() + " settled: deleted on the server");
}

// The put `op` carrying `body` reached the server, which gave it `newRevision`. The item's operations
// queued after it (all of them, when it is not queued: a resolution's push) were made on top of it:
// when they are puts only and the last carries this very version, the server holds what they would
// send and they leave the queue; otherwise the puts build on the new revision, and the row, which
// carries the latest of them (or a deletion made here since), stays and only learns the revision.
// With nothing after it, the row becomes the body with that revision. One transaction.
void SyncEngine::settleDelivered(const PendingOpRecord& op, const ItemBody& body, std::int64_t newRevision) {
    std::vector<PendingOpRecord> later;
    for (auto& queued : store_->pendingOps(op.itemId)) {
        if (queued.opId == op.opId) later.clear();  // what was before it is not on top of it
        else if (isItemKind(queued.kind)) later.push_back(std::move(queued));
    }
    std::vector<Uuid> removed{op.opId};
    std::vector<PendingOpRecord> rebased;
    const auto carries = [&](const PendingOpRecord& queued) {
        try {
            return queued.kind == Kind::put && sameContent(itemBodyFromJson(textView(queued.payloadBlob)), body);
        } catch (const JsonDecodingError&) {
            return false;
        }
    };
    const bool superseded =
        !later.empty() && carries(later.back()) &&
        std::all_of(later.begin(), later.end(), [](const auto& each) { return each.kind == Kind::put; });
    for (auto& each : later) {
        if (superseded) {
            removed.push_back(each.opId);
            continue;
        }
        if (each.kind != Kind::put) continue;
        try {
            auto laterBody = itemBodyFromJson(textView(each.payloadBlob));
            laterBody.revision = newRevision;
            each.payloadBlob = bytesOf(toJsonText(laterBody));
        } catch (const JsonDecodingError&) {
            continue;  // the replay drops it
        }
        each.baseRevision = newRevision;
        rebased.push_back(std::move(each));
    }
    const auto before = store_->item(op.itemId);
    auto row = before;
    if (!row || !(row->deleted || !rebased.empty())) row = body.toRecord(false);
    row->revision = newRevision;
    noteLearnedRevision(before, *row);
    // The server holds this body now: a copy of it listed to be fetched is no longer wanted.
    store_->settleItemOps(row, rebased, removed, VaelStore::ServerCopy::inStep);
}

void SyncEngine::create(const ItemBody& created, const std::optional<Bytes>& nameTag, Holds* holds) {
    const auto body = atReplicaPrecision(created);
    Lock lock(mutex_);
    // The row and its creation are queued together before the server is asked: a process that ends
    // during the call leaves the creation for the next replay.
    const auto op = nextOp(Kind::create, body.id, bytesOf(toJsonText(body)), body.revision);
    store_->upsertItemAndEnqueue(body.toRecord(false), nameTag, op);
    lastQueuedAt_ = op.createdAt;
    if (holds) holds->release();
    if (!serverAccount_) return;
    sendQueued(lock, op, [&] { api_->createItem(body); });
    noteIfWaiting(op);
}

void SyncEngine::createAll(const std::vector<TaggedBody>& created, Holds* holds) {
    std::vector<ItemBody> bodies;
    bodies.reserve(created.size());
    for (const auto& each : created) bodies.push_back(atReplicaPrecision(each.body));
    Lock lock(mutex_);
    std::vector<VaelStore::QueuedItem> rows;
    rows.reserve(bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const auto& body = bodies[i];
        rows.push_back({body.toRecord(false), nextOp(Kind::create, body.id, bytesOf(toJsonText(body)), body.revision),
                        created[i].nameTag});
        lastQueuedAt_ = rows.back().op.createdAt;  // the next one queues after it
    }
    if (rows.empty()) return;
    store_->upsertItemsAndEnqueue(rows);
    if (holds) holds->release();
    if (!serverAccount_) return;
    // Each is sent by this call in turn: until its turn, a replay stops at it rather than send it too.
    for (const auto& row : rows) inFlight_.insert(row.op.opId);
    struct Unmark {
        SyncEngine& engine;
        const std::vector<VaelStore::QueuedItem>& rows;
        ~Unmark() {
            for (const auto& row : rows) engine.inFlight_.erase(row.op.opId);
            engine.firstCallEnded_.notify_all();
        }
    } unmark{*this, rows};
    for (std::size_t i = 0; i < bodies.size(); ++i) sendQueued(lock, rows[i].op, [&] { api_->createItem(bodies[i]); });
    // One word for the batch: the listener learns that something waits, not what.
    const auto waiting = std::find_if(rows.begin(), rows.end(), [&](const VaelStore::QueuedItem& row) {
        return !sentDirectly_.contains(row.op.opId);
    });
    if (waiting != rows.end()) noteIfWaiting(waiting->op);
}

void SyncEngine::deleteItem(const Uuid& id, Holds* holds) {
    Lock lock(mutex_);
    if (!serverAccount_) {
        deleteUnsent(id);
        return;
    }
    learnedRevisions_.erase(id);
    std::int64_t baseRevision = 0;
    const bool queuedBefore = hasQueuedOp(id, isItemKind);
    const auto local = store_->item(id);
    if (local) baseRevision = local->revision;
    const auto op = nextOp(Kind::delete_, id, {}, baseRevision);
    if (local) {
        auto tombstone = *local;
        tombstone.deleted = true;
        tombstone.updatedAt = replicaNow();
        store_->upsertItemAndEnqueue(tombstone, std::nullopt, op);
    } else {
        store_->enqueue(op);
    }
    lastQueuedAt_ = op.createdAt;
    if (holds) holds->release();
    if (!queuedBefore) sendQueued(lock, op, [&] { api_->deleteItem(id); });
    noteIfWaiting(op);
}

PendingOpRecord SyncEngine::queueCollection(Kind kind, const CollectionRecord& record, Holds* holds) {
    const auto op = nextOp(kind, record.id, bytesOf(toJsonText(record)), 0);
    store_->upsertCollectionAndEnqueue(record, op);
    lastQueuedAt_ = op.createdAt;
    lastGroupWrite_[record.id] = ++groupWrites_;
    if (holds) holds->release();
    return op;
}

void SyncEngine::createCollection(const CollectionRecord& record, Holds* holds) {
    Lock lock(mutex_);
    const auto op = queueCollection(Kind::createCollection, record, holds);
    if (!serverAccount_) return;
    sendQueued(lock, op, [&] { api_->createCollection(record); });
    noteIfWaiting(op);
}

void SyncEngine::patchCollection(const CollectionRecord& record, Holds* holds) {
    Lock lock(mutex_);
    const bool queuedBefore = hasQueuedOp(record.id, isCollectionKind);
    const auto op = queueCollection(Kind::putCollection, record, holds);
    if (!serverAccount_) return;
    if (!queuedBefore) sendQueued(lock, op, [&] { api_->patchCollection(record); });
    noteIfWaiting(op);
}

void SyncEngine::deleteCollection(const Uuid& id, Holds* holds) {
    Lock lock(mutex_);
    const bool queuedBefore = hasQueuedOp(id, isCollectionKind);
    const auto op = nextOp(Kind::deleteCollection, id, {}, 0);
    if (auto local = store_->collection(id)) {
        local->deleted = true;
        local->updatedAt = clock_->now();
        store_->upsertCollectionAndEnqueue(*local, op);
    } else {
        store_->enqueue(op);
    }
    lastQueuedAt_ = op.createdAt;
    lastGroupWrite_[id] = ++groupWrites_;
    if (holds) holds->release();
    if (!serverAccount_) return;
    if (!queuedBefore) sendQueued(lock, op, [&] { api_->deleteCollection(id); });
    noteIfWaiting(op);
}

void SyncEngine::noteIfWaiting(const PendingOpRecord& op) {
    if (changeWaiting_ && !sentDirectly_.contains(op.opId)) changeWaiting_();
}

// The first call of a queued operation, made at once. The operation leaves the queue when the server
// takes it (a creation it already has, or a deletion of what it no longer has, counts); otherwise the
// replay sends it later. While the call is under way the replay leaves the operation alone.
template <class Call>
void SyncEngine::sendQueued(Lock& lock, const PendingOpRecord& op, Call&& call) {
    const bool creation = op.kind == Kind::create || op.kind == Kind::createCollection;
    const bool deletion = op.kind == Kind::delete_ || op.kind == Kind::deleteCollection;
    inFlight_.insert(op.opId);
    bool taken = false;
    try {
        unlocked(lock, call);
        taken = true;
    } catch (const SyncAPIError& error) {
        taken = (creation && isConflict(error)) || (deletion && error.kind() == SyncAPIError::Kind::notFound);
    } catch (...) {
        // Offline or any other failure: the operation stays queued, and the replay that sends it reports it.
    }
    inFlight_.erase(op.opId);
    firstCallEnded_.notify_all();
    if (!taken) return;
    sentDirectly_.insert(op.opId);
    try {
        store_->deletePendingOp(op.opId);
    } catch (const std::exception& error) {
        // The replay sends it once more, which the server answers as already done.
        logMessage(LogLevel::Warning, kLogCategory,
                   std::string(toText(op.kind)) + " of " + op.itemId.text() + " stays queued: " + error.what());
    }
}

}  // namespace vael
