#include <algorithm>

#include "core/Log.h"
#include "store/RecordJson.h"
#include "store/SyncEngineInternals.h"

namespace vael {

using namespace engine;

namespace {

std::string textOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

// Logs why a replay stops at an operation, from the exception being handled. Store failures only: their
// texts name files and causes, never a secret.
void logReplayStopped(const PendingOpRecord& op, std::string_view step) {
    logMessage(LogLevel::Error, kLogCategory,
               "replay stopped at " + std::string(toText(op.kind)) + " of " + op.itemId.text() + ": " +
                   std::string(step) + " failed: " + textOf(std::current_exception()));
}

}  // namespace

// Every failure but a conflict or an object gone is tried once more after the pause. What is left
// after the retry concerns this one operation, unless the server could not be reached at all.
template <class Call>
SyncEngine::Sent SyncEngine::sendWithRetry(Lock& lock, Call&& call, std::string& failure) {
    for (int attempt = 0;; ++attempt) {
        bool unreachable = false;
        try {
            unlocked(lock, call);
            return Sent::success;
        } catch (const SyncAPIError& error) {
            if (isConflict(error)) return Sent::conflict;
            if (error.kind() == SyncAPIError::Kind::notFound)
                return error.groupMissing() ? Sent::groupGone : Sent::gone;
            unreachable = error.kind() == SyncAPIError::Kind::offline;
            failure = error.what();
        } catch (...) {
            failure = textOf(std::current_exception());
        }
        if (attempt == 1) return unreachable ? Sent::unreachable : Sent::failure;
        unlocked(lock, [&] {
            try {
                pause_->pause(retryPause);
            } catch (...) {
                // A pause that fails is over: the retry follows at once.
            }
        });
    }
}

// As sendWithRetry, for an item's creation or edit. An item created or changed here was acknowledged:
// when the group it names went away on the server meanwhile, it goes home (its queued change and row
// sealed for the default group) and is sent once more, never lost with the group. One that cannot go
// home is a failure of this change. A store failure is thrown.
template <class Call>
SyncEngine::Sent SyncEngine::sendGoingHome(Lock& lock, const PendingOpRecord& op, std::optional<ItemBody>& body,
                                           Call&& call, std::string& failure) {
    auto sent = sendWithRetry(lock, call, failure);
    if (sent != Sent::groupGone) return sent;
    auto homed = requeueInto(op, *body, std::nullopt);
    if (homed) {
        body = std::move(homed);
        sent = sendWithRetry(lock, call, failure);
        if (sent != Sent::groupGone) return sent;
    }
    failure = "its group is gone on the server";
    return Sent::failure;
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
    // Objects whose change did not go out: what follows them (their later changes, the items and
    // groups inside a group) waits with them, while everything else still goes out.
    std::set<Uuid> heldBack;
    // Objects with a change whose first call is still under way: what follows may build on it.
    std::set<Uuid> underWay;
    std::set<Uuid> waitingBehindCalls;  // operations left for a first call to settle
    std::set<Uuid> conflicted;          // items whose put met a newer version
    bool stopped = false;
    for (const auto& listed : ops) {
        // Taken by its first call since the snapshot: never sent twice.
        if (sentDirectly_.contains(listed.opId)) continue;
        if (listed.kind == Kind::put && conflicted.contains(listed.itemId)) continue;
        if (inFlight_.contains(listed.opId) || followsAny(listed, underWay)) {
            underWay.insert(listed.itemId);
            waitingBehindCalls.insert(listed.opId);
            continue;
        }
        if (followsAny(listed, heldBack)) {
            heldBack.insert(listed.itemId);
            continue;
        }
        // As queued now: settled meanwhile, it is not sent again; rebased on a put delivered
        // meanwhile, it builds on that put's revision.
        std::optional<PendingOpRecord> op;
        try {
            for (auto& queued : store_->pendingOps(listed.itemId))
                if (queued.opId == listed.opId) op = std::move(queued);
        } catch (...) {
            // Nothing of it was sent: it and every operation after it stay queued for the next replay.
            logReplayStopped(listed, "reading the queue");
            stopped = true;
            break;
        }
        if (!op) continue;
        const auto step = replayOne(lock, *op, outcome);
        if (step == Step::stop) {
            stopped = true;
            break;
        }
        if (step == Step::heldBack) heldBack.insert(op->itemId);
        if (step == Step::conflicted) conflicted.insert(op->itemId);
    }
    tallyWhatWaits(outcome, waitingBehindCalls, stopped);
    return outcome;
}

// Whether the operation is about one of the objects, or puts an item or a group inside one of them.
bool SyncEngine::followsAny(const PendingOpRecord& op, const std::set<Uuid>& objects) {
    if (objects.empty()) return false;
    if (objects.contains(op.itemId)) return true;
    try {
        if (op.kind == Kind::put || op.kind == Kind::create)
            return objects.contains(itemBodyFromJson(textView(op.payloadBlob)).collectionId);
        if (op.kind == Kind::createCollection || op.kind == Kind::putCollection) {
            const auto parent = collectionRecordFromJson(textView(op.payloadBlob)).parentId;
            return parent && objects.contains(*parent);
        }
    } catch (const JsonDecodingError&) {
        // Its own replay drops it.
    }
    return false;
}

// What still differs from the server as the replay ends, read from the queue and the items to fetch
// as they are now: a change queued while the replay ran is waiting too. The conflicts found here are
// settled by their resolution; a change whose first call is still under way by that call.
void SyncEngine::tallyWhatWaits(ReplayOutcome& outcome, const std::set<Uuid>& waitingBehindCalls, bool stopped) {
    std::set<Uuid> conflicted;
    for (const auto& conflict : outcome.conflicts) conflicted.insert(conflict.itemId);
    bool behindCalls = false;
    try {
        for (const auto& op : store_->pendingOps()) {
            if (conflicted.contains(op.itemId)) continue;
            if (inFlight_.contains(op.opId) || waitingBehindCalls.contains(op.opId)) behindCalls = true;
            else ++outcome.waitingToSend;
        }
        for (const auto& item : store_->itemsToFetch())
            if (!conflicted.contains(item)) ++outcome.waitingToFetch;
    } catch (...) {
        // The queue stays as the replay left it; the run reports it incomplete and the next one retries.
        logMessage(LogLevel::Error, kLogCategory,
                   "replay: what still waits could not be read: " + textOf(std::current_exception()));
        stopped = true;
    }
    outcome.complete = !stopped && !behindCalls && outcome.waitingToSend == 0 && outcome.waitingToFetch == 0;
    outcome.stoppedAtFirstCall = !stopped && behindCalls && outcome.waitingToSend == 0 && outcome.waitingToFetch == 0;
}

// The server no longer has the object (another member or device deleted it, or its group): the
// deletion stands here too, and the change is settled so that the operations behind it go out.
SyncEngine::Step SyncEngine::settleGone(const PendingOpRecord& op) {
    try {
        if (isItemKind(op.kind)) tombstoneItem(op.itemId);
        else tombstoneCollection(op.itemId);
        store_->deletePendingOp(op.opId);
    } catch (...) {
        // The change stays queued (the row may already be a tombstone): the next replay meets the same
        // answer and settles it.
        logReplayStopped(op, "settling an object deleted on the server");
        return Step::stop;
    }
    logMessage(LogLevel::Info, kLogCategory,
               std::string(toText(op.kind)) + " of " + op.itemId.text() + " settled: deleted on the server");
    return Step::done;
}

// The group an item's change names is gone on the server: the change is sealed for the group `into`
// (none: the default group) and takes the same place in the queue; so does the row, unless a later
// edit here replaced it (that edit's own change moves it when its turn comes). Answers the change as
// it now is; nothing when it cannot be sealed again.
std::optional<ItemBody> SyncEngine::requeueInto(const PendingOpRecord& op, const ItemBody& body,
                                                const std::optional<Uuid>& into) {
    if (!reseal_) return std::nullopt;
    std::optional<TaggedBody> moved;
    try {
        moved = reseal_(body, into);
    } catch (...) {
        // The change stays queued as it was, for the gone group, and is held back: the next replay
        // tries to send it home again.
        logMessage(LogLevel::Warning, kLogCategory,
                   std::string(toText(op.kind)) + " of " + op.itemId.text() +
                       " could not be sealed for another group: " + textOf(std::current_exception()));
        return std::nullopt;
    }
    if (!moved) return std::nullopt;
    auto sealed = atReplicaPrecision(moved->body);
    sealed.revision = body.revision;
    auto rewritten = op;
    rewritten.payloadBlob = bytesOf(toJsonText(sealed));
    const auto row = store_->item(op.itemId);
    if (row && !row->deleted && sameContent(ItemBody::fromRecord(*row), body)) {
        auto record = sealed.toRecord(false);
        record.revision = row->revision;
        store_->upsertItemAndEnqueue(record, moved->nameTag, rewritten, {op.opId});
    } else {
        store_->settleItemOps(std::nullopt, {rewritten}, {});
    }
    logMessage(LogLevel::Info, kLogCategory,
               std::string(toText(op.kind)) + " of " + op.itemId.text() + " moved: its group is gone on the server");
    return sealed;
}

// The server took an update but kept the item in the group it answered (it takes no moves): sealed as
// sent, the item would open nowhere there. `version` is sealed for that group and put as an edit on
// `revision`, the one the server gave. The move is not made. When another change of the item waits (an
// edit or a deletion made meanwhile), nothing is sealed back: that change is newer, and its own turn
// answers it (a move is sealed back then).
void SyncEngine::keepInAnsweredGroup(Lock& lock, const ItemBody& version, const Uuid& answered, std::int64_t revision) {
    const auto& id = version.id;
    logMessage(LogLevel::Warning, kLogCategory,
               "move of " + id.text() + " not taken: the server keeps it in " + answered.text());
    if (!reseal_ || hasQueuedOp(id, isItemKind)) return;
    std::optional<TaggedBody> back;
    std::string failure = "no key of that group is at hand";
    try {
        back = reseal_(version, answered);
    } catch (...) {
        failure = textOf(std::current_exception());
    }
    if (!back) {
        // Left as delivered: the row keeps the moved version at the server's revision, and the server
        // keeps that version in `answered`, sealed for the other group, where it does not open until a
        // later write of the item is sealed back for it. Nothing is queued for it.
        logMessage(LogLevel::Error, kLogCategory,
                   "sealing back " + id.text() + " for " + answered.text() + " failed: " + failure);
        return;
    }
    auto kept = atReplicaPrecision(back->body);
    kept.revision = revision;
    kept.updatedAt = replicaNow();
    const auto before = store_->item(id);
    const auto op = queueOffline(kept, back->nameTag);
    try {
        sendPut(lock, op, kept, before);
    } catch (const SyncAPIError& error) {
        // Refused: the row is the server's copy, which its own writer sealed for where it is.
        logMessage(LogLevel::Warning, kLogCategory, "sealing back " + id.text() + " not taken: " + error.what());
    }
}

void SyncEngine::settleDeliveredIn(Lock& lock, const PendingOpRecord& op, const ItemBody& body,
                                   std::int64_t newRevision, const std::optional<Uuid>& answered) {
    settleDelivered(op, body, newRevision);
    if (answered && *answered != body.collectionId) keepInAnsweredGroup(lock, body, *answered, newRevision);
}

SyncEngine::Step SyncEngine::replayOne(Lock& lock, const PendingOpRecord& op, ReplayOutcome& outcome) {
    switch (op.kind) {
        case Kind::put: return replayPut(lock, op, outcome);
        case Kind::create: return replayCreate(lock, op, outcome);
        case Kind::createCollection:
        case Kind::putCollection: return replayCollection(lock, op, outcome);
        case Kind::delete_:
        case Kind::deleteCollection: return replayDeletion(lock, op, outcome);
    }
    return Step::stop;
}

// The step for a send that was not taken: an unreachable server ends the replay; any other failure
// holds back this object and what follows it.
SyncEngine::Step SyncEngine::notTaken(Sent sent, const PendingOpRecord& op, std::string failure, ReplayOutcome& outcome) {
    if (sent == Sent::unreachable) return Step::stop;
    logMessage(LogLevel::Warning, kLogCategory,
               std::string(toText(op.kind)) + " of " + op.itemId.text() + " held back: " + failure);
    if (!outcome.cause) outcome.cause = std::move(failure);
    return Step::heldBack;
}

// Removes the operation from the queue; a failure ends the replay.
SyncEngine::Step SyncEngine::dequeue(const PendingOpRecord& op) {
    try {
        store_->deletePendingOp(op.opId);
        return Step::done;
    } catch (...) {
        // It stays queued: the next replay meets it again, and a server that has it answers it as done.
        logReplayStopped(op, "removing it from the queue");
        return Step::stop;
    }
}

SyncEngine::Step SyncEngine::replayPut(Lock& lock, const PendingOpRecord& op, ReplayOutcome& outcome) {
    auto body = decodeItem(op);
    if (!body) return Step::done;
    std::int64_t newRevision = 0;
    std::optional<Uuid> answeredGroup;
    std::string failure;
    const auto put = [&] {
        const auto taken = api_->putItem(op.itemId, *body, op.baseRevision);
        newRevision = taken.newRevision;
        answeredGroup = taken.collectionId;
    };
    Sent sent;
    try {
        sent = sendGoingHome(lock, op, body, put, failure);
    } catch (...) {
        // Moving it home failed in the store: the put stays queued as it was, for the gone group.
        logReplayStopped(op, "moving it home");
        return Step::stop;
    }
    if (sent == Sent::gone) return settleGone(op);
    if (sent == Sent::failure || sent == Sent::unreachable) return notTaken(sent, op, failure, outcome);
    if (sent == Sent::conflict) {
        std::optional<ItemBody> theirs;
        try {
            theirs = withType(unlocked(lock, [&] { return api_->fetchItem(op.itemId); }), body->type);
        } catch (const SyncAPIError& error) {
            return notTaken(error.kind() == SyncAPIError::Kind::offline ? Sent::unreachable : Sent::failure, op,
                            error.what(), outcome);
        } catch (...) {
            return notTaken(Sent::failure, op, textOf(std::current_exception()), outcome);
        }
        // The server already holds this version (an earlier call of this put whose answer was lost):
        // it was delivered.
        if (!sameContent(*theirs, *body)) {
            outcome.conflicts.push_back(SyncConflict{.itemId = op.itemId, .mine = *body, .theirs = *theirs});
            // The item's later edits wait for the resolution, which keeps the latest: sent first, they
            // would be pushed over by this older version.
            return Step::conflicted;
        }
        newRevision = theirs->revision;
    }
    try {
        // The edit was acknowledged when it was queued: it stays, sealed for where the server kept it.
        settleDeliveredIn(lock, op, *body, newRevision, answeredGroup);
    } catch (...) {
        // The server has the edit. Unless its settling was committed before the failure, the put stays
        // queued and the row as it was, and the next replay finds that version there and settles it.
        logReplayStopped(op, "settling the delivered put");
        return Step::stop;
    }
    return Step::done;
}

SyncEngine::Step SyncEngine::replayCreate(Lock& lock, const PendingOpRecord& op, ReplayOutcome& outcome) {
    auto body = decodeItem(op);
    if (!body) return Step::done;
    std::string failure;
    Sent sent;
    try {
        sent = sendGoingHome(
            lock, op, body, [&] { api_->createItem(*body); }, failure);
    } catch (...) {
        // Moving it home failed in the store: the creation stays queued as it was, for the gone group.
        logReplayStopped(op, "moving it home");
        return Step::stop;
    }
    if (sent == Sent::failure || sent == Sent::unreachable) return notTaken(sent, op, failure, outcome);
    if (sent == Sent::gone) return settleGone(op);
    if (sent == Sent::conflict) {
        store_->deletePendingOp(op.opId);  // its failure ends the replay with an error
        return Step::done;
    }
    return dequeue(op);
}

SyncEngine::Step SyncEngine::replayCollection(Lock& lock, const PendingOpRecord& op, ReplayOutcome& outcome) {
    CollectionRecord record;
    try {
        record = collectionRecordFromJson(textView(op.payloadBlob));
    } catch (const JsonDecodingError&) {
        dequeue(op);
        return Step::done;
    }
    const bool creating = op.kind == Kind::createCollection;
    std::string failure;
    const auto sent = sendWithRetry(
        lock,
        [&] {
            if (creating) api_->createCollection(record);
            else api_->patchCollection(record);
        },
        failure);
    if (sent == Sent::failure || sent == Sent::unreachable) return notTaken(sent, op, failure, outcome);
    if (sent == Sent::gone || sent == Sent::groupGone) return settleGone(op);
    if (sent == Sent::conflict) {
        if (!creating) return notTaken(Sent::failure, op, "the server holds another version", outcome);
        store_->deletePendingOp(op.opId);  // its failure ends the replay with an error
        return Step::done;
    }
    try {
        if (!creating) {
            // As with items: a group deleted here meanwhile stays deleted, and one changed here again
            // meanwhile keeps that change, whose own operation waits behind this one.
            const auto local = store_->collection(record.id);
            const auto queued = store_->pendingOps(record.id);
            const bool changedLater = std::any_of(queued.begin(), queued.end(), [&](const PendingOpRecord& later) {
                return later.opId != op.opId && isCollectionKind(later.kind);
            });
            record.wrappedKey = keyToKeep(local, record.wrappedKey);
            if ((!local || !local->deleted) && !changedLater) store_->upsertCollection(record);
        }
    } catch (...) {
        // The server has the change; it stays queued and the row as it was, and the next replay sends
        // it again.
        logReplayStopped(op, "storing the delivered group");
        return Step::stop;
    }
    return dequeue(op);
}

SyncEngine::Step SyncEngine::replayDeletion(Lock& lock, const PendingOpRecord& op, ReplayOutcome& outcome) {
    std::string failure;
    const auto sent = sendWithRetry(
        lock,
        [&] {
            if (op.kind == Kind::delete_) api_->deleteItem(op.itemId);
            else api_->deleteCollection(op.itemId);
        },
        failure);
    // Gone already (the object, or its group): an earlier call of this deletion reached the server, or
    // another device's.
    if (sent == Sent::success || sent == Sent::gone || sent == Sent::groupGone) return dequeue(op);
    if (sent == Sent::conflict) return notTaken(Sent::failure, op, "the server holds another version", outcome);
    return notTaken(sent, op, failure, outcome);
}

// --- conflict resolution ---

void SyncEngine::resolveConflict(const SyncConflict& conflict, ConflictChoice choice) {
    Lock lock(mutex_);
    // Only the put that carried this local version is settled (matched by content: a delivery since may
    // have moved its revision on); a later edit or a queued delete of the same item still has to reach
    // the server.
    std::optional<Uuid> settled;
    for (const auto& op : store_->pendingOps(conflict.itemId)) {
        if (op.kind != Kind::put) continue;
        try {
            if (sameContent(itemBodyFromJson(textView(op.payloadBlob)), conflict.mine)) {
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
    if (auto body = versionToKeep(conflict, settled.has_value())) {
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
        settleDeliveredIn(lock, pushed, *body, result.newRevision, result.collectionId);
        return;
    }
    std::vector<Uuid> removed;
    if (const auto local = store_->item(conflict.itemId); local && local->deleted) {
        // Deleted here: the deletion is what goes to the server, and no edit of the item is sent any more.
        removed = queuedPuts(*store_, conflict.itemId);
    } else if (settled) {
        removed.push_back(*settled);
    }
    store_->settleItemOps(std::nullopt, {}, removed);
}

// The conflict's local version, unless the replica moved on since it was queued: while its put waits,
// the row carries the latest local edit, made on top of it, and is what "mine" means now; after a local
// deletion (queued behind) or once the version is on the server, nothing is pushed.
std::optional<ItemBody> SyncEngine::versionToKeep(const SyncConflict& conflict, bool stillQueued) {
    const auto local = store_->item(conflict.itemId);
    if (!local) return conflict.mine;
    if (local->deleted) return std::nullopt;
    const auto current = ItemBody::fromRecord(*local);
    if (stillQueued || laterLocalEdit(*local, conflict.mine)) return current;
    // An earlier resolution already pushed this version: the server gave it a revision after theirs.
    if (sameContent(current, conflict.mine) && local->revision > conflict.theirs.revision) return std::nullopt;
    return conflict.mine;
}

}  // namespace vael
