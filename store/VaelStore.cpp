#include "store/VaelStore.h"

#include <array>
#include <stdexcept>

#include "store/RowCodec.h"
#include "store/StoreCore.h"

namespace vael {

namespace {

// The update of every column of a row but its group (the second column), for a row that stays in its
// group: its entry in the index of the group alone is left where it is, a page less for each commit.
std::string updateInGroupSql(const rows::Columns& columns, const std::string& group) {
    auto sql = rows::updateSql(columns);
    const auto set = group + " = ?2, ";
    const auto at = sql.find(set);
    if (at == std::string::npos) throw std::logic_error("no " + group + " column to keep");
    sql.erase(at, set.size());
    return sql + " AND " + group + " = ?2";
}

struct TableSql {
    std::string update;
    std::string insert;
    std::string byId;
    std::string updateInGroup;  // none for tables without groups

    explicit TableSql(const rows::Columns& columns, const std::string& group = {})
        : update(rows::updateSql(columns)),
          insert(rows::insertSql(columns)),
          byId(rows::selectSql(columns, "WHERE id = ?1")),
          updateInGroup(group.empty() ? std::string() : updateInGroupSql(columns, group)) {}
};

const TableSql& itemSql() {
    static const TableSql sql(rows::kItemColumns, "collectionId");
    return sql;
}
const TableSql& collectionSql() {
    static const TableSql sql(rows::kCollectionColumns);
    return sql;
}
const TableSql& projectSql() {
    static const TableSql sql(rows::kProjectColumns);
    return sql;
}

// Rewrites every column of the row with the record's id; false when there is none. Only inside a write.
template <class Record>
bool updateRow(detail::StoreCore& core, const TableSql& sql, const Record& record) {
    if (!sql.updateInGroup.empty()) {
        auto inGroup = core.statement(sql.updateInGroup);
        rows::bind(*inGroup, record);
        if (inGroup->exec() > 0) return true;
    }
    auto update = core.statement(sql.update);
    rows::bind(*update, record);
    return update->exec() > 0;
}

// Rewrites every column of the row with the record's id, or inserts the record when there is none.
// Only inside a write.
template <class Record>
void upsertRow(detail::StoreCore& core, const TableSql& sql, const Record& record) {
    if (updateRow(core, sql, record)) return;
    auto insert = core.statement(sql.insert);
    rows::bind(*insert, record);
    insert->exec();
}

// A deleted item is written as its tombstone alone (rows::tombstoneOf). When that drops sealed bytes
// the row held, the log is wiped after the commit, so that no earlier copy of them stays in the file.
void upsertRow(detail::StoreCore& core, const TableSql& sql, const ItemRecord& record) {
    if (!record.deleted) return upsertRow<ItemRecord>(core, sql, record);
    static const auto heldSql = std::string("SELECT 1 FROM items WHERE id = ?1 AND ") + rows::kHoldsSealedBytes;
    bool heldSealedBytes = false;
    {
        auto held = core.statement(heldSql);
        held->bind(1, record.id.text());
        heldSealedBytes = held->executeStep();
    }
    upsertRow<ItemRecord>(core, sql, rows::tombstoneOf(record));
    if (!heldSealedBytes) return;
    auto untag = core.statement("UPDATE items SET nameTag = NULL WHERE id = ?1");
    untag->bind(1, record.id.text());
    untag->exec();
    core.wipeLogAfterCommit();
}

template <class Record>
void upsert(detail::StoreCore& core, const TableSql& sql, const Record& record) {
    core.write([&] { upsertRow(core, sql, record); });
}

template <class Record, class Read>
std::optional<Record> fetchOne(detail::StoreCore& core, const std::string& sql, const Uuid& id, Read read) {
    return core.read([&]() -> std::optional<Record> {
        auto query = core.statement(sql);
        query->bind(1, id.text());
        if (!query->executeStep()) return std::nullopt;
        return read(*query);
    });
}

}  // namespace

// --- store ---

namespace {
// SQLite's own threshold, and the one for bulk writes: 64 MiB of 4 KiB pages.
constexpr int kLogPages = 1000;
constexpr int kBulkLogPages = 16384;
}  // namespace

// A large log left by a process killed while it wrote is copied into the file by the first commit, as
// any log over the threshold is, and cut back to the threshold by the next.
VaelStore::VaelStore(const std::string& path) : core_(std::make_shared<detail::StoreCore>(path)) {
    core_->checkpointLogEvery(kLogPages);
}

VaelStore::~VaelStore() = default;

void VaelStore::upsertItem(const ItemRecord& record) { upsert(*core_, itemSql(), record); }

namespace {

void setNameTag(detail::StoreCore& core, const Uuid& id, const std::optional<Bytes>& nameTag) {
    if (!nameTag) return;
    auto statement = core.statement("UPDATE items SET nameTag = ?2 WHERE id = ?1");
    statement->bind(1, id.text());
    rows::bindBytes(*statement, 2, *nameTag);
    statement->exec();
}

void insertPendingOp(detail::StoreCore& core, const PendingOpRecord& op) {
    static const auto sql = rows::insertSql(rows::kPendingOpColumns);
    auto insert = core.statement(sql);
    rows::bind(*insert, op);
    insert->exec();
}

// Before a queued operation is removed or overwritten: an edit of an item deleted since carries its
// sealed bytes, which go from the log as well.
void wipeLogOfEditOfDeletedItem(detail::StoreCore& core, const Uuid& opId) {
    auto ofDeleted = core.statement(
        "SELECT 1 FROM pending_ops JOIN items ON items.id = pending_ops.itemId "
        "WHERE opId = ?1 AND items.deleted = 1 AND length(payloadBlob) > 0");
    ofDeleted->bind(1, opId.text());
    if (ofDeleted->executeStep()) core.wipeLogAfterCommit();
}

void deletePendingOpRow(detail::StoreCore& core, const Uuid& opId) {
    wipeLogOfEditOfDeletedItem(core, opId);
    auto statement = core.statement("DELETE FROM pending_ops WHERE opId = ?1");
    statement->bind(1, opId.text());
    statement->exec();
}

// The queued operation `replaced` of the same item becomes `op` (its id, kind, payload, base and time):
// the same queue as removing one and adding the other, but the row and its entry by item stay where
// they are. False when there is no such operation.
bool overwritePendingOp(detail::StoreCore& core, const Uuid& replaced, const PendingOpRecord& op) {
    wipeLogOfEditOfDeletedItem(core, replaced);
    auto statement = core.statement(
        "UPDATE pending_ops SET opId = ?1, kind = ?2, payloadBlob = ?4, baseRevision = ?5, createdAt = ?6 "
        "WHERE opId = ?7 AND itemId = ?3");
    rows::bind(*statement, op);
    statement->bind(7, replaced.text());
    return statement->exec() > 0;
}

void noteServerCopy(detail::StoreCore& core, const Uuid& itemId, VaelStore::ServerCopy serverCopy) {
    if (serverCopy == VaelStore::ServerCopy::unknown) return;
    auto statement = core.statement(serverCopy == VaelStore::ServerCopy::toFetch
                                        ? "INSERT OR IGNORE INTO items_to_fetch (itemId) VALUES (?1)"
                                        : "DELETE FROM items_to_fetch WHERE itemId = ?1");
    statement->bind(1, itemId.text());
    statement->exec();
}

// The writes of a live row together with its name tag (parameter ?12). Each flips the tag stamp, so
// the trigger that clears the tags of writes not knowing them leaves this one alone. Tried in turn,
// cheapest first: the row stays in its group under the same tag (no index entry moves), it stays in
// its group, it moves.
struct TaggedItemSql {
    static constexpr int tag = rows::kItemColumns.count + 1;
    std::string sameTagInGroup;
    std::string inGroup;
    std::string anywhere;
    std::string insert;

    static std::string setting(std::string update, const std::string& more, const std::string& condition = {}) {
        update.insert(update.find(" WHERE "), ", " + more + "nameTagStamp = (nameTagStamp IS NOT 1)");
        return update + condition;
    }

    TaggedItemSql() {
        const auto inGroupSql = updateInGroupSql(rows::kItemColumns, "collectionId");
        const auto setTag = "nameTag = ?" + std::to_string(tag) + ", ";
        sameTagInGroup = setting(inGroupSql, "", " AND nameTag = ?" + std::to_string(tag));
        inGroup = setting(inGroupSql, setTag);
        anywhere = setting(rows::updateSql(rows::kItemColumns), setTag);
        const auto columns = std::string(rows::kItemColumns.list) + ", nameTag";
        insert = rows::insertSql(rows::Columns{rows::kItemColumns.table, columns.c_str(), tag});
    }
};

// The row and its name tag, in one statement: written apart, the row's entry in the name-tag index
// would move to the untagged rows and back, and the commit write a page or two more.
// `absent`: the caller read in this transaction that there is no row of that id, so the row is
// inserted without first trying the updates.
void upsertTaggedItem(detail::StoreCore& core, const ItemRecord& record, const std::optional<Bytes>& nameTag,
                      bool absent = false) {
    if (!nameTag || record.deleted) {
        if (absent && !record.deleted) {
            auto insert = core.statement(itemSql().insert);
            rows::bind(*insert, record);
            insert->exec();
            return;
        }
        upsertRow(core, itemSql(), record);
        setNameTag(core, record.id, nameTag);
        return;
    }
    static const TaggedItemSql sql;
    const std::array tries{&sql.sameTagInGroup, &sql.inGroup, &sql.anywhere, &sql.insert};
    for (auto each = absent ? tries.end() - 1 : tries.begin(); each != tries.end(); ++each) {
        auto statement = core.statement(**each);
        rows::bind(*statement, record);
        rows::bindBytes(*statement, TaggedItemSql::tag, *nameTag);
        if (statement->exec() > 0) return;
    }
}

}  // namespace

void VaelStore::upsertItem(const ItemRecord& record, const std::optional<Bytes>& nameTag) {
    core_->write([&] { upsertTaggedItem(*core_, record, nameTag); });
}

void VaelStore::upsertItemAndEnqueue(const ItemRecord& record, const std::optional<Bytes>& nameTag,
                                     const std::optional<PendingOpRecord>& op, const std::vector<Uuid>& replacedOps) {
    core_->write([&] {
        upsertTaggedItem(*core_, record, nameTag);
        // The first replaced operation is overwritten by the new one, after the others have gone (the
        // new one may take the id of one of them).
        for (std::size_t i = 1; i < replacedOps.size(); ++i) deletePendingOpRow(*core_, replacedOps[i]);
        const bool overwritten = op && !replacedOps.empty() && overwritePendingOp(*core_, replacedOps.front(), *op);
        if (!overwritten && !replacedOps.empty()) deletePendingOpRow(*core_, replacedOps.front());
        if (op && !overwritten) insertPendingOp(*core_, *op);
    });
}

void VaelStore::upsertItemsAndEnqueue(const std::vector<QueuedItem>& items) {
    core_->write([&] {
        for (const auto& item : items) {
            upsertTaggedItem(*core_, item.record, item.nameTag);
            insertPendingOp(*core_, item.op);
        }
    });
}

void VaelStore::upsertCollectionAndEnqueue(const CollectionRecord& record, const PendingOpRecord& op) {
    core_->write([&] {
        upsertRow(*core_, collectionSql(), record);
        insertPendingOp(*core_, op);
    });
}

void VaelStore::tagNames(const std::vector<NameTag>& tags) {
    if (tags.empty()) return;
    core_->writeQuietly([&] {
        auto statement = core_->statement(
            "UPDATE items SET nameTag = ?5 WHERE id = ?1 AND nameTag IS NULL AND collectionId = ?2 AND "
            "nameBlob = ?3 AND wrappedItemKey = ?4");
        for (const auto& tag : tags) {
            statement->reset();
            statement->bind(1, tag.id.text());
            statement->bind(2, tag.collectionId.text());
            rows::bindBytes(*statement, 3, tag.nameBlob);
            rows::bindBytes(*statement, 4, tag.wrappedItemKey);
            rows::bindBytes(*statement, 5, tag.tag);
            statement->exec();
        }
    });
}

std::optional<ItemRecord> VaelStore::item(const Uuid& id) const {
    return fetchOne<ItemRecord>(*core_, itemSql().byId, id, rows::readItem);
}

std::vector<std::optional<ItemRecord>> VaelStore::items(const std::vector<Uuid>& ids) const {
    return core_->read([&] {
        std::vector<std::optional<ItemRecord>> found;
        found.reserve(ids.size());
        auto query = core_->statement(itemSql().byId);
        for (const auto& id : ids) {
            query->reset();
            query->bind(1, id.text());
            found.push_back(query->executeStep() ? std::optional(rows::readItem(*query)) : std::nullopt);
        }
        return found;
    });
}

void VaelStore::upsertCollection(const CollectionRecord& record) { upsert(*core_, collectionSql(), record); }

std::optional<CollectionRecord> VaelStore::collection(const Uuid& id) const {
    return fetchOne<CollectionRecord>(*core_, collectionSql().byId, id, rows::readCollection);
}

void VaelStore::upsertProject(const ProjectRecord& record) { upsert(*core_, projectSql(), record); }

std::optional<ProjectRecord> VaelStore::project(const Uuid& id) const {
    return fetchOne<ProjectRecord>(*core_, projectSql().byId, id, rows::readProject);
}

void VaelStore::setLastSyncAt(TimePoint time) {
    core_->write([&] {
        auto statement = core_->statement(
            "INSERT INTO sync_state (id, lastSyncAt) VALUES (1, ?) "
            "ON CONFLICT(id) DO UPDATE SET lastSyncAt = excluded.lastSyncAt");
        rows::bindTime(*statement, 1, time);
        statement->exec();
    });
}

void VaelStore::enqueue(const PendingOpRecord& op) {
    core_->write([&] { insertPendingOp(*core_, op); });
}

void VaelStore::settleItemOps(const std::optional<ItemRecord>& row, const std::vector<PendingOpRecord>& rewrittenOps,
                              const std::vector<Uuid>& removedOps, ServerCopy serverCopy) {
    core_->write([&] {
        if (row) {
            upsertRow(*core_, itemSql(), *row);
            noteServerCopy(*core_, row->id, serverCopy);
        }
        for (const auto& op : rewrittenOps) {
            auto statement =
                core_->statement("UPDATE pending_ops SET payloadBlob = ?2, baseRevision = ?3 WHERE opId = ?1");
            statement->bind(1, op.opId.text());
            rows::bindBytes(*statement, 2, op.payloadBlob);
            statement->bind(3, op.baseRevision);
            statement->exec();
        }
        for (const auto& opId : removedOps) deletePendingOpRow(*core_, opId);
    });
}

void VaelStore::listToFetch(const std::vector<Uuid>& ids) {
    core_->writeQuietly([&] {
        for (const auto& id : ids) noteServerCopy(*core_, id, ServerCopy::toFetch);
    });
}

std::size_t VaelStore::upsertPulledItems(const std::vector<PulledItem>& items) {
    if (items.empty()) return 0;
    std::size_t written = 0;
    core_->write([&] {
        written = 0;
        for (const auto& item : items) {
            auto queued = core_->statement("SELECT 1 FROM pending_ops WHERE itemId = ?1 LIMIT 1");
            queued->bind(1, item.record.id.text());
            if (queued->executeStep()) continue;
            auto current = core_->statement(itemSql().byId);
            current->bind(1, item.record.id.text());
            std::optional<ItemRecord> row;
            if (current->executeStep()) row = rows::readItem(*current);
            if (row != item.seen) continue;
            upsertTaggedItem(*core_, item.record, item.nameTag, !row);
            noteServerCopy(*core_, item.record.id, ServerCopy::inStep);
            ++written;
        }
    });
    return written;
}

VaelStore::BulkWrites::BulkWrites(VaelStore& store) : core_(store.core_) { core_->checkpointLogEvery(kBulkLogPages); }

VaelStore::BulkWrites::~BulkWrites() {
    core_->checkpointLogEvery(kLogPages);
    core_->emptyLog();
}

void VaelStore::deletePendingOp(const Uuid& opId) {
    core_->write([&] { deletePendingOpRow(*core_, opId); });
}

void VaelStore::upsertGroupWithContents(const std::optional<CollectionRecord>& group, const std::vector<ItemRecord>& items,
                                        const std::vector<ProjectRecord>& projects,
                                        const std::vector<PendingOpRecord>& rewrittenOps) {
    core_->write([&] {
        if (group) upsertRow(*core_, collectionSql(), *group);
        for (const auto& item : items) upsertRow(*core_, itemSql(), item);
        for (const auto& project : projects) upsertRow(*core_, projectSql(), project);
        for (const auto& op : rewrittenOps) {
            auto statement = core_->statement("UPDATE pending_ops SET payloadBlob = ?2 WHERE opId = ?1");
            statement->bind(1, op.opId.text());
            rows::bindBytes(*statement, 2, op.payloadBlob);
            statement->exec();
        }
    });
}

}  // namespace vael
