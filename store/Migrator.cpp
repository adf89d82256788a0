#include "store/Migrator.h"

#include <algorithm>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

namespace vael {

namespace {

constexpr const char* kBookkeepingTable = "vael_migrations";

void migrationV1(SQLite::Database& db) {
    db.exec(
        "CREATE TABLE collections ("
        "id TEXT PRIMARY KEY, "
        "orgId TEXT NOT NULL, "
        "parentId TEXT, "
        "nameBlob BLOB NOT NULL, "
        "sort INTEGER NOT NULL DEFAULT 0, "
        "wrappedKey BLOB NOT NULL, "
        "updatedAt DATETIME NOT NULL, "
        "deleted BOOLEAN NOT NULL DEFAULT 0)");
    db.exec(
        "CREATE TABLE items ("
        "id TEXT PRIMARY KEY, "
        "collectionId TEXT NOT NULL, "
        "type TEXT NOT NULL, "
        "nameBlob BLOB NOT NULL, "
        "contentBlob BLOB NOT NULL, "
        "cryptoParams TEXT NOT NULL, "
        "wrappedItemKey BLOB NOT NULL, "
        "aiAccess TEXT NOT NULL, "
        "revision INTEGER NOT NULL, "
        "updatedAt DATETIME NOT NULL, "
        "deleted BOOLEAN NOT NULL DEFAULT 0)");
    db.exec("CREATE INDEX items_on_collectionId ON items(collectionId)");
    db.exec(
        "CREATE TABLE pending_ops ("
        "opId TEXT PRIMARY KEY, "
        "kind TEXT NOT NULL, "
        "itemId TEXT NOT NULL, "
        "payloadBlob BLOB NOT NULL, "
        "baseRevision INTEGER NOT NULL, "
        "createdAt DATETIME NOT NULL)");
    db.exec(
        "CREATE TABLE sync_state ("
        "id INTEGER PRIMARY KEY, "
        "lastSyncAt DATETIME)");
}

void migrationV2(SQLite::Database& db) {
    db.exec("ALTER TABLE collections ADD COLUMN nameWrappedKey BLOB");
    db.exec(
        "CREATE TABLE projects ("
        "id TEXT PRIMARY KEY, "
        "nameBlob BLOB NOT NULL, "
        "nameWrappedKey BLOB NOT NULL, "
        "sort INTEGER NOT NULL DEFAULT 0, "
        "updatedAt DATETIME NOT NULL, "
        "deleted BOOLEAN NOT NULL DEFAULT 0)");
}

// The queue is read in its order, asked for its latest time and for the operations of one item; all
// three come from these indexes instead of a scan of every queued payload.
void migrationV3(SQLite::Database& db) {
    db.exec("CREATE INDEX pending_ops_in_queue_order ON pending_ops(createdAt, opId)");
    db.exec("CREATE INDEX pending_ops_by_item ON pending_ops(itemId)");
}

// Items are found by name through a keyed digest of the name (the name tag) instead of by opening
// every name of a group. Only the writer that sealed a name knows its tag, so any other change of
// the group, the sealed name or the wrapped key clears it; an untagged row is opened and tagged the
// next time its group is searched. The index on the group and tag also serves reads by group alone.
void migrationV4(SQLite::Database& db) {
    db.exec("ALTER TABLE items ADD COLUMN nameTag BLOB");
    db.exec("CREATE INDEX items_by_name_tag ON items(collectionId, nameTag)");
    db.exec("DROP INDEX items_on_collectionId");
    db.exec(
        "CREATE TRIGGER items_name_tag_follows_content "
        "AFTER UPDATE OF collectionId, nameBlob, wrappedItemKey ON items "
        "WHEN NEW.nameTag IS NOT NULL AND NEW.nameTag IS OLD.nameTag AND "
        "(NEW.collectionId IS NOT OLD.collectionId OR NEW.nameBlob IS NOT OLD.nameBlob OR "
        "NEW.wrappedItemKey IS NOT OLD.wrappedItemKey) "
        "BEGIN UPDATE items SET nameTag = NULL WHERE rowid = NEW.rowid; END");
}

// Reads of a whole group use the plain index on the group again, beside the name-tag index; files
// from before it (whose v4 dropped it) get it here.
void migrationV5(SQLite::Database& db) { db.exec("CREATE INDEX items_on_collectionId ON items(collectionId)"); }

// Items whose row is known to differ from the server's copy, which a pull could not bring then: the
// bookmark has moved past that copy, so the next pulls fetch them by id until one succeeds.
void migrationV6(SQLite::Database& db) { db.exec("CREATE TABLE items_to_fetch (itemId TEXT PRIMARY KEY NOT NULL)"); }

// Tombstones keep none of the deleted item's sealed name, content or key (rows::tombstoneOf): those
// written before lose them here.
void migrationV7(SQLite::Database& db) {
    db.exec(
        "UPDATE items SET nameBlob = x'', contentBlob = x'', wrappedItemKey = x'', nameTag = NULL "
        "WHERE deleted = 1");
}

// One name is looked up in its group without sorting: the name-tag index carries the sealed name, so
// the tagged and the untagged rows both come out of it in the order they are answered in.
void migrationV8(SQLite::Database& db) {
    db.exec("CREATE INDEX items_by_name_tag_then_name ON items(collectionId, nameTag, nameBlob)");
    db.exec("DROP INDEX items_by_name_tag");
}

// Names are now told apart by what they look like, not only by canonical equivalence, so tags made
// from the earlier form would miss: every row is opened and tagged again the next time its group
// is searched.
void migrationV9(SQLite::Database& db) { db.exec("UPDATE items SET nameTag = NULL WHERE nameTag IS NOT NULL"); }

// The name-tag index keeps the tag alone: carrying the sealed name made it four times the size, so a
// look-up read more of it from the file, and every edit moved the row's entry. The few rows one name
// answers are put in name order by the reader.
void migrationV10(SQLite::Database& db) {
    db.exec("CREATE INDEX items_by_name_tag ON items(collectionId, nameTag)");
    db.exec("DROP INDEX items_by_name_tag_then_name");
}

// A writer that seals a name sets its tag in the same UPDATE, and flips the stamp with it: the
// trigger then tells that write from one that does not know the tag, which is all it still clears.
// Before, the writer's UPDATE cleared the tag and a second one set it again, moving the row's entry
// in the name-tag index twice on every edit.
void migrationV11(SQLite::Database& db) {
    db.exec("ALTER TABLE items ADD COLUMN nameTagStamp INTEGER");
    db.exec("DROP TRIGGER items_name_tag_follows_content");
    db.exec(
        "CREATE TRIGGER items_name_tag_follows_content "
        "AFTER UPDATE OF collectionId, nameBlob, wrappedItemKey ON items "
        "WHEN NEW.nameTag IS NOT NULL AND NEW.nameTag IS OLD.nameTag AND NEW.nameTagStamp IS OLD.nameTagStamp AND "
        "(NEW.collectionId IS NOT OLD.collectionId OR NEW.nameBlob IS NOT OLD.nameBlob OR "
        "NEW.wrappedItemKey IS NOT OLD.wrappedItemKey) "
        "BEGIN UPDATE items SET nameTag = NULL WHERE rowid = NEW.rowid; END");
}

// The look-alike key now also folds compatibility forms and letters the confusable skeleton missed:
// tags made from the earlier key would miss those names, so every row is tagged again.
void migrationV12(SQLite::Database& db) { migrationV9(db); }

// The look-alike key now reads every blank as a space and a run of spaces as one: tags made from the
// earlier key would miss those names, so every row is tagged again.
void migrationV13(SQLite::Database& db) { migrationV9(db); }

}  // namespace

SchemaTooNewError::SchemaTooNewError(const std::string& identifier)
    : std::runtime_error("The vault's data file was changed by a newer version of Vael (schema step \"" + identifier +
                         "\"), which this version cannot keep up. Install the newer version to open it; the file "
                         "was left unchanged.") {}

std::set<std::string> appliedMigrations(SQLite::Database& db) {
    std::set<std::string> applied;
    if (!db.tableExists(kBookkeepingTable)) return applied;
    SQLite::Statement query(db, std::string("SELECT identifier FROM ") + kBookkeepingTable);
    while (query.executeStep()) applied.insert(query.getColumn(0).getString());
    return applied;
}

void migrate(SQLite::Database& db, const std::vector<Migration>& migrations) {
    const auto applied = appliedMigrations(db);
    // A newer build changed the schema in ways this one cannot keep up (rows it would not maintain,
    // tables it would ignore): the file is left as it is.
    for (const auto& identifier : applied) {
        if (std::none_of(migrations.begin(), migrations.end(),
                         [&](const Migration& known) { return known.identifier == identifier; }))
            throw SchemaTooNewError(identifier);
    }
    for (const auto& migration : migrations) {
        if (applied.count(migration.identifier)) continue;
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        db.exec(std::string("CREATE TABLE IF NOT EXISTS ") + kBookkeepingTable +
                " (identifier TEXT NOT NULL PRIMARY KEY)");
        migration.apply(db);
        SQLite::Statement record(db, std::string("INSERT INTO ") + kBookkeepingTable + " (identifier) VALUES (?)");
        record.bind(1, migration.identifier);
        record.exec();
        transaction.commit();
    }
}

const std::vector<Migration>& replicaMigrations() {
    static const std::vector<Migration> migrations{{"v1", migrationV1},   {"v2", migrationV2},   {"v3", migrationV3},
                                                   {"v4", migrationV4},   {"v5", migrationV5},   {"v6", migrationV6},
                                                   {"v7", migrationV7},   {"v8", migrationV8},   {"v9", migrationV9},
                                                   {"v10", migrationV10}, {"v11", migrationV11}, {"v12", migrationV12},
                                                   {"v13", migrationV13}};
    return migrations;
}

}  // namespace vael
