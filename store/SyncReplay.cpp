#include <algorithm>

#include "core/Log.h"
#include "store/RecordJson.h"
#include "store/SyncEngineInternals.h"

namespace vael {

using namespace engine;

template <class Call>
SyncEngine::Sent SyncEngine::sendWithRetry(Lock& lock, Call&& call) {
    for (int attempt = 0;; ++attempt) {
        try {
            unlocked(lock, call);
            return Sent::success;
        } catch (const SyncAPIError& error) {
            if (isConflict(error)) return Sent::conflict;
            if (error.kind() == SyncAPIError::Kind::notFound) return Sent::gone;
        } catch (...) {
        }
        if (attempt == 1) return Sent::failure;
        unlocked(lock, [&] {
            try {
                pause_->pause(retryPause);
            } catch (...) {
                // A pause that fails is over: the retry follows at once.
            }
        });
    }
}

ReplayOutcome SyncEngine::replayPending() {
    Lock lock(mutex_);
    if (!serverAccount_) return ReplayOutcome{.conflicts = {}, .complete = false};
    replayDone_.wait(lock, [&] { return !replaying_; });
    replaying_ = true;
    struct Done {
        SyncEngine& engine;
        ~Done() {
            engine.replaying_ = false;
            engine.replayDone_.notify_all();
        }
    } done{*this};

    // The snapshot: operations queued from here on wait for the next replay.
    sentDirectly_.clear();
    const auto ops = store_->pendingOps();
    ReplayOutcome outcome;
    for (const auto& listed : ops) {
        // Taken by its first call since the snapshot: never sent twice.
        if (sentDirectly_.contains(listed.opId)) continue;
        // Its first call is still under way, and what follows may build on it.
        if (inFlight_.contains(listed.opId)) {
            outcome.complete = false;
            outcome.stoppedAtFirstCall = true;
            break;
        }
        // As queued now: settled meanwhile, it is not sent again; rebased on a put delivered
        // meanwhile, it builds on that put's revision.
        std::optional<PendingOpRecord> op;
        try {
            for (auto& queued : store_->pendingOps(listed.itemId))
                if (queued.opId == listed.opId) op = std::move(queued);
        } catch (...) {
            outcome.complete = false;
            break;
        }
        if (!op) continue;
        if (!replayOne(lock, *op, outcome)) {
            outcome.complete = false;
            break;
        }
    }
    // An item whose server copy is still to be fetched differs from the server, unless it is one of the
    // conflicts reported here, which their resolution settles: the next pull has to fetch it first.
    bool apart = false;
    try {
        for (const auto& item : store_->itemsToFetch())
            apart = apart || std::ranges::none_of(outcome.conflicts, [&](const auto& c) { return c.itemId == item; });
    } catch (...) {
        apart = true;
    }
    if (apart) {
        outcome.complete = false;
        outcome.stoppedAtFirstCall = false;
    }
    return outcome;
}

// The server no longer has the object (another member or device deleted it, or its group): the
// deletion stands here too, and the change is settled so that the operations behind it go out.
bool SyncEngine::settleGone(const PendingOpRecord& op) {
    try {
        if (isItemKind(op.kind)) tombstoneItem(op.itemId);
        else tombstoneCollection(op.itemId);
        store_->deletePendingOp(op.opId);
    } catch (...) {
        return false;
    }
    logMessage(LogLevel::Info, kLogCategory,
               std::string(toText(op.kind)) + " of " + op.itemId.text() + " settled: deleted on the server");
    return true;
}

bool SyncEngine::replayOne(Lock& lock, const PendingOpRecord& op, ReplayOutcome& outcome) {
    switch (op.kind) {
        case Kind::put: return replayPut(lock, op, outcome);
        case Kind::create: return replayCreate(lock, op);
        case Kind::createCollection:
        case Kind::putCollection: return replayCollection(lock, op);
        case Kind::delete_:
        case Kind::deleteCollection: return replayDeletion(lock, op);
    }
    return false;
}

// Removes the operation from the queue; false when that fails.
bool SyncEngine::dequeue(const PendingOpRecord& op) {
    try {
        store_->deletePendingOp(op.opId);
        return true;
    } catch (...) {
        return false;
    }
}

bool SyncEngine::replayPut(Lock& lock, const PendingOpRecord& op, ReplayOutcome& outcome) {
    const auto body = decodeItem(op);
    if (!body) return true;
    std::int64_t newRevision = 0;
    const auto sent = sendWithRetry(lock, [&] {
        newRevision = api_->putItem(op.itemId, *body, op.baseRevision).newRevision;
    });
    if (sent == Sent::gone) return settleGone(op);
    if (sent == Sent::failure) return false;
    if (sent == Sent::conflict) {
        std::optional<ItemBody> theirs;
        try {
            theirs = withType(unlocked(lock, [&] { return api_->fetchItem(op.itemId); }), body->type);
        } catch (...) {
            return false;
        }
        // The server already holds this version (an earlier call of this put whose answer was lost):
        // it was delivered.
        if (!sameContent(*theirs, *body)) {
            outcome.conflicts.push_back(SyncConflict{.itemId = op.itemId, .mine = *body, .theirs = *theirs});
            return true;
        }
        newRevision = theirs->revision;
    }
    try {
        settleDelivered(op, *body, newRevision);
        return true;
    } catch (...) {
        return false;
    }
}

bool SyncEngine::replayCreate(Lock& lock, const PendingOpRecord& op) {
    const auto body = decodeItem(op);
    if (!body) return true;
    const auto sent = sendWithRetry(lock, [&] { api_->createItem(*body); });
    if (sent == Sent::failure) return false;
    if (sent == Sent::gone) return settleGone(op);
    if (sent == Sent::conflict) {
        store_->deletePendingOp(op.opId);  // its failure ends the replay with an error
        return true;
    }
    return dequeue(op);
}

bool SyncEngine::replayCollection(Lock& lock, const PendingOpRecord& op) {
    CollectionRecord record;
    try {
        record = collectionRecordFromJson(textView(op.payloadBlob));
    } catch (const JsonDecodingError&) {
        dequeue(op);
        return true;
    }
    const bool creating = op.kind == Kind::createCollection;
    const auto sent = sendWithRetry(lock, [&] {
        if (creating) api_->createCollection(record);
        else api_->patchCollection(record);
    });
    if (sent == Sent::failure) return false;
    if (sent == Sent::gone) return settleGone(op);
    if (sent == Sent::conflict) {
        if (!creating) return false;
        store_->deletePendingOp(op.opId);  // its failure ends the replay with an error
        return true;
    }
    try {
        if (!creating) {
            // As with items: a group deleted here meanwhile stays deleted.
            const auto local = store_->collection(record.id);
            if (!local || !local->deleted) store_->upsertCollection(record);
        }
    } catch (...) {
        return false;
    }
    return dequeue(op);
}

bool SyncEngine::replayDeletion(Lock& lock, const PendingOpRecord& op) {
    const auto sent = sendWithRetry(lock, [&] {
        if (op.kind == Kind::delete_) api_->deleteItem(op.itemId);
        else api_->deleteCollection(op.itemId);
    });
    // Gone already: an earlier call of this deletion reached the server, or another device's.
    if (sent != Sent::success && sent != Sent::gone) return false;
    return dequeue(op);
}

// --- conflict resolution ---

void SyncEngine::resolveConflict(const SyncConflict& conflict, ConflictChoice choice) {
    Lock lock(mutex_);
    // Only the put that carried this local version is settled; a later edit or a queued delete of the
    // same item still has to reach the server.
    std::optional<Uuid> settled;
    for (const auto& op : store_->pendingOps()) {
        if (op.kind != Kind::put || op.itemId != conflict.itemId) continue;
        try {
            if (itemBodyFromJson(textView(op.payloadBlob)) == conflict.mine) {
                settled = op.opId;
                break;
            }
        } catch (const JsonDecodingError&) {
            // Left for the replay to drop.
        }
    }

    if (choice == ConflictChoice::keepTheirs) {
        std::vector<Uuid> removed;
        if (settled) removed.push_back(*settled);
        store_->settleItemOps(conflict.theirs.toRecord(false), {}, removed, VaelStore::ServerCopy::inStep);
        return;
    }
    if (auto body = versionToKeep(conflict)) {
        const auto local = store_->item(conflict.itemId);
        // Delivered like a put based on the row as it is now: an edit made here during the push stays.
        const auto pushed = PendingOpRecord{
            .opId = settled.value_or(Uuid::random()),
            .kind = Kind::put,
            .itemId = conflict.itemId,
            .payloadBlob = {},
            .baseRevision = local ? local->revision : body->revision,
            .createdAt = {},
        };
        body->revision = conflict.theirs.revision;
        const auto result =
            unlocked(lock, [&] { return api_->putItem(conflict.itemId, *body, conflict.theirs.revision); });
        settleDelivered(pushed, *body, result.newRevision);
        return;
    }

    if (settled) store_->deletePendingOp(*settled);
}

// The conflict's local version, unless the replica moved on since it was queued: a later local edit
// is what "mine" means now; after a local deletion (queued behind) or once the version is on the
// server, nothing is pushed.
std::optional<ItemBody> SyncEngine::versionToKeep(const SyncConflict& conflict) {
    const auto local = store_->item(conflict.itemId);
    if (!local) return conflict.mine;
    if (local->deleted) return std::nullopt;
    const auto current = ItemBody::fromRecord(*local);
    if (laterLocalEdit(*local, conflict.mine)) return current;
    // An earlier resolution already pushed this version: the server gave it a revision after theirs.
    if (sameContent(current, conflict.mine) && local->revision > conflict.theirs.revision) return std::nullopt;
    return conflict.mine;
}

}  // namespace vael
