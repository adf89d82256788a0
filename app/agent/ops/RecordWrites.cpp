// Writes of items and groups, through the sync engine when there is one.
#include "app/agent/ops/ItemSourceSupport.h"

namespace vael {

// --- writes ---

Bytes StoreVaultItemSource::nameTag(const std::string& name, const CollectionKey& key) const {
    return names_.tagFor(key, name);
}

void StoreVaultItemSource::writeNewItem(const ItemBody& body, const Bytes& nameTag, SyncEngine::Holds* holds) {
    if (syncEngine_) {
        syncEngine_->create(body, nameTag, holds);
    } else {
        store_->upsertItem(body.toRecord(false), nameTag);
    }
}

void StoreVaultItemSource::writeChangedItem(const ItemBody& body, const Bytes& nameTag, SyncEngine::Holds* holds) {
    if (syncEngine_) {
        syncEngine_->write(body, nameTag, holds);
    } else {
        auto record = body.toRecord(false);
        record.revision = body.revision + 1;
        store_->upsertItem(record, nameTag);
    }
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
        return;
    }
    auto row = store_->item(id);
    if (!row) return;
    row->deleted = true;
    row->updatedAt = now();
    store_->upsertItem(*row);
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
