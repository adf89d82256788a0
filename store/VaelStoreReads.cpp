// VaelStore's reads (lists of rows, the queue and the sync state as stored) and the watch on its changes.

#include <algorithm>

#include "store/RowCodec.h"
#include "store/StoreCore.h"
#include "store/VaelStore.h"

namespace vael {

namespace {

// The whole result or an exception: no partial lists.
template <class Record, class Read>
std::vector<Record> fetchAll(detail::StoreCore& core, const std::string& sql, const std::optional<Uuid>& key,
                             Read read) {
    // Runs the statement, the binding and every step inside one core.read call, and passes each
    // row to the caller's read function in the order SQLite returns the rows.
    return core.read([&] {
        auto query = core.statement(sql);
        // Only queries keyed by one id have a ?1 parameter. The key is bound as its text form, so
        // the id column is compared as text. With no key, the SQL must have no parameters at all,
        // as in collections() and projects().
        if (key) query->bind(1, key->text());
        std::vector<Record> records;
        while (query->executeStep()) records.push_back(read(*query));
        return records;
    });
}

}  // namespace

// --- observation token ---

VaultObservationToken::VaultObservationToken(std::shared_ptr<detail::Observation> observation)
    : cancellable_(std::move(observation)) {}

// The observation this token already holds is cancelled before the other token's is taken over.
// Otherwise the overwritten watch would keep running with no token left to stop it. A moved-from
// shared_ptr is empty, so the other token's later cancel() does nothing.
VaultObservationToken& VaultObservationToken::operator=(VaultObservationToken&& other) noexcept {
    // Without this self-move check, cancel() would stop the very observation the token keeps.
    if (this != &other) {
        cancel();
        cancellable_ = std::move(other.cancellable_);
    }
    return *this;
}

// Letting a token go out of scope ends its watch, unless the token was moved from and so holds
// nothing.
VaultObservationToken::~VaultObservationToken() { cancel(); }

void VaultObservationToken::cancel() {
    // Only sets the cancelled flag on the Observation shared with startObservation; the object
    // itself stays alive while any other owner holds it. A null pointer, as in a moved-from token,
    // is skipped.
    if (cancellable_) cancellable_->cancelled.store(true);
}

// --- reads ---

std::vector<VaelStore::TaggedItem> VaelStore::itemsTaggedOrUntagged(const Uuid& collectionId, const Bytes& tag) const {
    // The tag's state follows the record's columns, so readItem reads the row as usual.
    // Two searches of the index: written as one OR, SQLite would read the whole group.
    static const auto select = std::string("SELECT ") + rows::kItemColumns.list +
                               ", nameTag IS NOT NULL FROM items WHERE collectionId = ?1 AND deleted = 0 AND ";
    // The first half returns the rows carrying this tag and the second the untagged ones. The
    // extra column is therefore 1 in the first half and 0 in the second. Both halves reuse the
    // numbered parameters ?1 and ?2. Example: a group with one item tagged T and two untagged
    // items gives three rows, and only the first is flagged.
    static const auto sql = select + "nameTag = ?2 UNION ALL " + select + "nameTag IS NULL";
    auto items = core_->read([&] {
        auto query = core_->statement(sql);
        query->bind(1, collectionId.text());
        // The tag is bound as a blob through rows::bindBytes, to match the blob column.
        rows::bindBytes(*query, 2, tag);
        std::vector<TaggedItem> found;
        while (query->executeStep())
            found.push_back(
                TaggedItem{rows::readItem(*query), query->getColumn(rows::kItemColumns.count).getInt() != 0});
        return found;
    });
    // Usually one row: sorted here, not by SQLite, which would build a sorter for it.
    if (items.size() > 1)
        std::stable_sort(items.begin(), items.end(), [](const TaggedItem& a, const TaggedItem& b) {
            // Compares with Bytes' operator<. stable_sort keeps items with equal nameBlob in the
            // order SQLite produced, so for equal names the tagged half stays first.
            return a.record.nameBlob < b.record.nameBlob;
        });
    return items;
}

// Every live item of the group, in no set order, each with its raw name tag, or nullopt when the
// column is NULL.
std::vector<VaelStore::NamedItem> VaelStore::itemsWithNameTags(const Uuid& collectionId) const {
    static const auto sql = std::string("SELECT ") + rows::kItemColumns.list +
                            ", nameTag FROM items WHERE deleted = 0 AND collectionId = ?1";
    return fetchAll<NamedItem>(*core_, sql, collectionId, [](SQLite::Statement& row) {
        NamedItem item{rows::readItem(row), std::nullopt};
        const auto tag = row.getColumn(rows::kItemColumns.count);
        // A NULL column marks an untagged item and leaves nameTag empty.
        if (!tag.isNull()) {
            const auto* bytes = static_cast<const std::uint8_t*>(tag.getBlob());
            // The blob's getBytes() bytes are copied into the record, so the data outlives the
            // statement.
            item.nameTag = Bytes(bytes, bytes + tag.getBytes());
        }
        return item;
    });
}

// Pages through the untagged items by rowid, with from as the cursor. Each call returns up to
// limit rows whose rowid is above from.row and moves from.row to the last row returned. Example:
// from.row 0, limit 2, rows 5, 9 and 12 give 5 and 9 with from.row 9. The next call gives 12 with
// from.row 12, and a call after that gives nothing and leaves from.row at 12.
std::vector<ItemRecord> VaelStore::untaggedItems(const Uuid& collectionId, UntaggedFrom& from,
                                                 std::size_t limit) const {
    // A range of the name-tag index: its untagged part is ordered by row.
    static const auto sql = std::string("SELECT ") + rows::kItemColumns.list +
                            ", rowid FROM items WHERE collectionId = ?1 AND nameTag IS NULL AND rowid > ?2 AND "
                            "deleted = 0 ORDER BY rowid LIMIT ?3";
    return core_->read([&] {
        auto query = core_->statement(sql);
        query->bind(1, collectionId.text());
        query->bind(2, from.row);
        // A limit of 0 returns no rows and leaves from unchanged.
        query->bind(3, static_cast<std::int64_t>(limit));
        std::vector<ItemRecord> items;
        while (query->executeStep()) {
            items.push_back(rows::readItem(*query));
            // The rowid sits after the item columns. Updating it after each row leaves from at the
            // last row actually read.
            from.row = query->getColumn(rows::kItemColumns.count).getInt64();
        }
        return items;
    });
}

std::vector<ItemRecord> VaelStore::items(const Uuid& collectionId, ItemOrder order) const {
    // Both statements are built once, on first use; order picks which of them runs.
    static const auto byNameBlob =
        rows::selectSql(rows::kItemColumns, "WHERE deleted = 0 AND collectionId = ?1 ORDER BY nameBlob");
    static const auto unordered = rows::selectSql(rows::kItemColumns, "WHERE deleted = 0 AND collectionId = ?1");
    return fetchAll<ItemRecord>(*core_, order == ItemOrder::byNameBlob ? byNameBlob : unordered, collectionId,
                                rows::readItem);
}

// Only live collections of one org, ordered by their sort column.
std::vector<CollectionRecord> VaelStore::collections(const Uuid& orgId) const {
    static const auto sql = rows::selectSql(rows::kCollectionColumns, "WHERE deleted = 0 AND orgId = ?1 ORDER BY sort");
    return fetchAll<CollectionRecord>(*core_, sql, orgId, rows::readCollection);
}

// Live collections of every org, ordered by sort.
std::vector<CollectionRecord> VaelStore::collections() const {
    static const auto sql = rows::selectSql(rows::kCollectionColumns, "WHERE deleted = 0 ORDER BY sort");
    return fetchAll<CollectionRecord>(*core_, sql, std::nullopt, rows::readCollection);
}

std::vector<CollectionRecord> VaelStore::allCollections() const {
    // The empty clause returns deleted collections too, in no set order.
    static const auto sql = rows::selectSql(rows::kCollectionColumns, "");
    return fetchAll<CollectionRecord>(*core_, sql, std::nullopt, rows::readCollection);
}

std::vector<ProjectRecord> VaelStore::projects() const {
    // Only live projects, ordered by sort.
    static const auto sql = rows::selectSql(rows::kProjectColumns, "WHERE deleted = 0 ORDER BY sort");
    return fetchAll<ProjectRecord>(*core_, sql, std::nullopt, rows::readProject);
}

std::optional<TimePoint> VaelStore::lastSyncAt() const {
    return core_->read([&]() -> std::optional<TimePoint> {
        // sync_state holds a single row with id 1. If that row is absent, the result is nullopt.
        auto query = core_->statement("SELECT lastSyncAt FROM sync_state WHERE id = 1");
        if (!query->executeStep()) return std::nullopt;
        return rows::readOptionalTime(*query, 0, "sync_state");
    });
}

std::vector<Uuid> VaelStore::deletedCollectionsWithLiveItems() const {
    return core_->read([&] {
        std::vector<Uuid> ids;
        // DISTINCT is needed because the join yields one row per live item. A deleted collection
        // with three live items still gives its id once.
        auto query = core_->statement(
            "SELECT DISTINCT collections.id FROM collections JOIN items ON items.collectionId = collections.id "
            "WHERE collections.deleted = 1 AND items.deleted = 0");
        while (query->executeStep()) ids.push_back(rows::readUuid(*query, 0, "collections"));
        return ids;
    });
}

std::vector<Uuid> VaelStore::itemsToFetch() const {
    return core_->read([&] {
        std::vector<Uuid> ids;
        // Every queued id, with no ORDER BY, so the order is unspecified.
        auto query = core_->statement("SELECT itemId FROM items_to_fetch");
        while (query->executeStep()) ids.push_back(rows::readUuid(*query, 0, "items_to_fetch"));
        return ids;
    });
}

std::vector<PendingOpRecord> VaelStore::pendingOps() const {
    // Returns the whole queue, oldest first. opId breaks ties between operations with the same
    // createdAt, so the order is fixed.
    static const auto sql = rows::selectSql(rows::kPendingOpColumns, "ORDER BY createdAt, opId");
    return fetchAll<PendingOpRecord>(*core_, sql, std::nullopt, rows::readPendingOp);
}

std::vector<PendingOpRecord> VaelStore::pendingOps(const Uuid& itemId) const {
    // The same order as the whole queue, limited to one item's operations.
    static const auto sql = rows::selectSql(rows::kPendingOpColumns, "WHERE itemId = ?1 ORDER BY createdAt, opId");
    return fetchAll<PendingOpRecord>(*core_, sql, itemId, rows::readPendingOp);
}

std::vector<PendingOpRecord::Kind> VaelStore::queuedKinds(const Uuid& itemId) const {
    // Only the kinds, in no set order, and repeated kinds stay repeated.
    return fetchAll<PendingOpRecord::Kind>(
        *core_, "SELECT kind FROM pending_ops WHERE itemId = ?1", itemId,
        [](const SQLite::Statement& row) { return rows::readPendingOpKind(row, 0); });
}

std::optional<TimePoint> VaelStore::latestPendingOpTime() const {
    return core_->read([&]() -> std::optional<TimePoint> {
        // An aggregate always yields exactly one row. An empty queue therefore passes the
        // executeStep check and hands a NULL column to readOptionalTime.
        auto query = core_->statement("SELECT MAX(createdAt) FROM pending_ops");
        if (!query->executeStep()) return std::nullopt;
        return rows::readOptionalTime(*query, 0, "pending_ops");
    });
}

// --- changes ---

ContentChanges VaelStore::contentChangesSince(std::optional<std::uint64_t> mark) const {
    static const auto byRow = rows::selectSql(rows::kItemColumns, "WHERE rowid = ?1");
    return core_->read([&] {
        ContentChanges changes;
        // The mark is read inside the same read as the commits, so the returned mark matches the
        // changes listed.
        changes.mark = core_->contentMark();
        const auto commits = mark ? core_->commitsSince(*mark) : std::nullopt;
        // A missing mark, or one that commitsSince cannot answer, returns only the current mark,
        // with known left false.
        if (!commits) return changes;
        changes.known = true;
        std::vector<std::int64_t> rowids;
        for (const auto* commit : *commits) {
            // structure is true if any commit in the range had it set.
            changes.structure = changes.structure || commit->structure;
            rowids.insert(rowids.end(), commit->itemRows.begin(), commit->itemRows.end());
        }
        std::sort(rowids.begin(), rowids.end());
        // Rows touched by several commits are read once, in rowid order. For example, commits
        // touching {7, 3} and {3, 9} read 3, 7 and 9.
        rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
        for (const auto row : rowids) {
            auto query = core_->statement(byRow);
            query->bind(1, row);
            // A row that no longer exists is skipped, so items can be fewer than rowids. The
            // statement has no deleted filter, so soft-deleted items are returned too.
            if (query->executeStep()) changes.items.push_back(rows::readItem(*query));
        }
        return changes;
    });
}

bool VaelStore::contentUnchangedSince(std::uint64_t mark) const { return core_->unchangedSince(mark); }

VaultObservationToken VaelStore::observeVaultChanges(std::function<void()> onChange, PostFunction post) {
    // The Observation is shared by the core and the returned token. onChange and post are filled
    // in before startObservation, so the core sees a complete object.
    auto observation = std::make_shared<detail::Observation>();
    observation->onChange = std::move(onChange);
    observation->post = std::move(post);
    core_->startObservation(observation);
    return VaultObservationToken(std::move(observation));
}

std::uint64_t VaelStore::contentWriteCount() const { return core_->contentWriteCount(); }

}  // namespace vael
