// Writes of items and groups, through the sync engine when there is one.
#include "app/agent/ops/ItemSourceSupport.h"

namespace vael {

// --- writes ---

Bytes StoreVaultItemSource::nameTag(const std::string& name, const CollectionKey& key) const {
    return names_.tagFor(key, name);
}

// The view and the name index take this source's own write before its answer goes out, from what
// was sealed for it, so the next request finds them current and opens nothing. Only speed is at
// stake: on a failed read the next request brings them up to date as always.
void StoreVaultItemSource::followOwnWrite() const {
    try {
        snapshot(OnReadFailure::empty);
    } catch (const std::exception&) {
    }
}

void StoreVaultItemSource::writeNewItem(const ItemBody& body, const Bytes& nameTag, SyncEngine::Holds* holds) {
    if (syncEngine_) {
        syncEngine_->create(body, nameTag, holds);
    } else {
        store_->upsertItem(body.toRecord(false), nameTag);
    }
    followOwnWrite();
}

void StoreVaultItemSource::writeChangedItem(const ItemBody& body, const Bytes& nameTag, SyncEngine::Holds* holds) {
    if (syncEngine_) {
        syncEngine_->write(body, nameTag, holds);
    } else {
        auto record = body.toRecord(false);
        record.revision = body.revision + 1;
        store_->upsertItem(record, nameTag);
    }
    followOwnWrite();
}

void StoreVaultItemSource::tombstoneItem(const Uuid& id) {
    // Waits for a writer of the item that read it before this deletion, so that writer cannot put it back.
    auto lock = store_->lockRecordForWrite(id);
    tombstoneItemHeld(id, lock);
}

void StoreVaultItemSource::tombstoneItemHeld(const Uuid& id, SyncEngine::RecordHold& hold) {
    if (syncEngine_) {
        SyncEngine::Holds holds(std::move(hold));
        syncEngine_->deleteItem(id, &holds);
    } else if (auto row = store_->item(id)) {
        row->deleted = true;
        row->updatedAt = now();
        store_->upsertItem(*row);
    }
    followOwnWrite();
}

void StoreVaultItemSource::writeNewGroup(const CollectionRecord& record, SyncEngine::Holds* holds) {
    if (syncEngine_) {
        syncEngine_->createCollection(record, holds);
    } else {
        store_->upsertCollection(record);
    }
}

void StoreVaultItemSource::writeGroupChange(const CollectionRecord& record, SyncEngine::Holds* holds) {
    if (syncEngine_) {
        syncEngine_->patchCollection(record, holds);
    } else {
        store_->upsertCollection(record);
    }
}

void StoreVaultItemSource::tombstoneGroup(const Uuid& id) {
    // Waits for a rename or move that read the group before this deletion, so it cannot put it back.
    auto lock = store_->lockRecordForWrite(id);
    tombstoneGroupHeld(id, lock);
}

void StoreVaultItemSource::tombstoneGroupHeld(const Uuid& id, SyncEngine::RecordHold& hold) {
    if (syncEngine_) {
        SyncEngine::Holds holds(std::move(hold));
        syncEngine_->deleteCollection(id, &holds);
        return;
    }
    auto row = store_->collection(id);
    if (!row) return;
    row->deleted = true;
    row->updatedAt = now();
    store_->upsertCollection(*row);
}

}  // namespace vael
