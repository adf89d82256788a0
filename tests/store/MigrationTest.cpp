/*
 * Tests of the replica's schema migrations. Each test builds a file at some earlier schema by
 * running a prefix of replicaMigrations() through migrate on a raw SQLite connection, often adds
 * rows by hand, then opens it through the StoreTest fixture's open(). It checks the tables,
 * indexes, columns, the applied-migration bookkeeping and the rows that must survive. The store is
 * closed with store.reset() before a second raw connection inspects the file, so every check reads
 * what the store committed. The remaining tests cover failing migrations that roll back whole,
 * constraints and defaults on the finished schema, and a file from a newer build that is refused
 * and left byte for byte unchanged.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <sys/stat.h>

#include <fstream>

#include "StoreFixtures.h"
#include "store/Migrator.h"
#include "store/StorageFault.h"

using namespace vael;
using namespace vael::test;

namespace {

struct ColumnInfo {
    std::string name;
    std::string type;
    bool notNull;
    std::string defaultValue;  // empty when none
    // SQLite's pk field: the column's 1-based position in the primary key, or 0 for a column
    // outside it; every table here has a single-column key, so only "id" has 1.
    int primaryKey;

    bool operator==(const ColumnInfo&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a mismatched column, for
// example "sort INTEGER NN default=0 pk=0", instead of raw bytes.
void PrintTo(const ColumnInfo& c, std::ostream* os) {
    *os << c.name << " " << c.type << (c.notNull ? " NN" : "") << " default=" << c.defaultValue << " pk=" << c.primaryKey;
}

std::vector<ColumnInfo> columnsOf(SQLite::Database& db, const std::string& table) {
    SQLite::Statement q(db, "PRAGMA table_info(" + table + ")");
    std::vector<ColumnInfo> columns;
    // Columns 1 to 5 of table_info are name, declared type, notnull, default and pk. A NULL
    // default becomes "", and a real default is its SQL text, so a default of zero compares as the
    // string "0".
    while (q.executeStep())
        columns.push_back({q.getColumn(1).getString(), q.getColumn(2).getString(), q.getColumn(3).getInt() != 0,
                           q.getColumn(4).isNull() ? "" : q.getColumn(4).getString(), q.getColumn(5).getInt()});
    return columns;
}

std::vector<std::string> namesIn(SQLite::Database& db, const std::string& type) {
    // Internal objects such as the automatic index behind a TEXT primary key are named sqlite_...,
    // so the LIKE filter keeps them out. ORDER BY name makes the expected lists independent of
    // creation order.
    SQLite::Statement q(db, "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' ORDER BY name");
    q.bind(1, type);
    std::vector<std::string> names;
    while (q.executeStep()) names.push_back(q.getColumn(0).getString());
    return names;
}

int rowCount(SQLite::Database& db, const std::string& table) {
    // The table name is concatenated, not bound, for the same reason as in columnsOf.
    return db.execAndGet("SELECT COUNT(*) FROM " + table).getInt();
}

void makeV1File(const std::string& path) {
    SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // Applying only the first migration gives a file as the earliest schema left it; OPEN_CREATE
    // is needed because nothing exists at the path yet.
    migrate(db, {replicaMigrations().at(0)});
}

}  // namespace

using MigrationTest = StoreTest;

// A fresh file must end at the newest schema with all thirteen migrations recorded and no data
// rows.
TEST_F(MigrationTest, NewFileGetsTheWholeSchemaAndNoRows) {
    open();
    // Closing the store first means the raw connection sees the committed schema and no connection
    // holds a lock.
    store.reset();
    SQLite::Database db(path());

    EXPECT_EQ(namesIn(db, "table"),
              (std::vector<std::string>{"collections", "items", "items_to_fetch", "pending_ops", "projects",
                                        "sync_state", "vael_migrations"}));
    EXPECT_EQ(namesIn(db, "index"), (std::vector<std::string>{"items_by_name_tag", "items_on_collectionId",
                                                               "pending_ops_by_item", "pending_ops_in_queue_order"}));
    // The stored CREATE text is compared exactly, so a change to an index's columns or their order
    // fails here.
    EXPECT_EQ(db.execAndGet("SELECT sql FROM sqlite_master WHERE name = 'items_on_collectionId'").getString(),
              "CREATE INDEX items_on_collectionId ON items(collectionId)");
    EXPECT_EQ(db.execAndGet("SELECT sql FROM sqlite_master WHERE name = 'items_by_name_tag'").getString(),
              "CREATE INDEX items_by_name_tag ON items(collectionId, nameTag)");
    EXPECT_EQ(namesIn(db, "trigger"), (std::vector<std::string>{"items_name_tag_follows_content"}));
    EXPECT_EQ(db.execAndGet("SELECT sql FROM sqlite_master WHERE name = 'pending_ops_in_queue_order'").getString(),
              "CREATE INDEX pending_ops_in_queue_order ON pending_ops(createdAt, opId)");
    EXPECT_EQ(appliedMigrations(db),
              (std::set<std::string>{"v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13"}));
    for (const char* table : {"collections", "items", "pending_ops", "projects", "sync_state"})
        EXPECT_EQ(rowCount(db, table), 0) << table;

    using C = ColumnInfo;
    // In collections, nameWrappedKey comes last and is nullable; the v2 rollback test below
    // expects 8 columns before it exists.
    EXPECT_EQ(columnsOf(db, "collections"), (std::vector<C>{
        {"id", "TEXT", false, "", 1}, {"orgId", "TEXT", true, "", 0}, {"parentId", "TEXT", false, "", 0},
        {"nameBlob", "BLOB", true, "", 0}, {"sort", "INTEGER", true, "0", 0}, {"wrappedKey", "BLOB", true, "", 0},
        {"updatedAt", "DATETIME", true, "", 0}, {"deleted", "BOOLEAN", true, "0", 0},
        {"nameWrappedKey", "BLOB", false, "", 0}}));
    // nameTag and nameTagStamp are the only nullable columns of items; the other columns must be
    // given or have a default.
    EXPECT_EQ(columnsOf(db, "items"), (std::vector<C>{
        {"id", "TEXT", false, "", 1}, {"collectionId", "TEXT", true, "", 0}, {"type", "TEXT", true, "", 0},
        {"nameBlob", "BLOB", true, "", 0}, {"contentBlob", "BLOB", true, "", 0},
        {"cryptoParams", "TEXT", true, "", 0}, {"wrappedItemKey", "BLOB", true, "", 0},
        {"aiAccess", "TEXT", true, "", 0}, {"revision", "INTEGER", true, "", 0},
        {"updatedAt", "DATETIME", true, "", 0}, {"deleted", "BOOLEAN", true, "0", 0},
        {"nameTag", "BLOB", false, "", 0}, {"nameTagStamp", "INTEGER", false, "", 0}}));
    EXPECT_EQ(columnsOf(db, "pending_ops"), (std::vector<C>{
        {"opId", "TEXT", false, "", 1}, {"kind", "TEXT", true, "", 0}, {"itemId", "TEXT", true, "", 0},
        {"payloadBlob", "BLOB", true, "", 0}, {"baseRevision", "INTEGER", true, "", 0},
        {"createdAt", "DATETIME", true, "", 0}}));
    EXPECT_EQ(columnsOf(db, "sync_state"),
              (std::vector<C>{{"id", "INTEGER", false, "", 1}, {"lastSyncAt", "DATETIME", false, "", 0}}));
    EXPECT_EQ(columnsOf(db, "projects"), (std::vector<C>{
        {"id", "TEXT", false, "", 1}, {"nameBlob", "BLOB", true, "", 0}, {"nameWrappedKey", "BLOB", true, "", 0},
        {"sort", "INTEGER", true, "0", 0}, {"updatedAt", "DATETIME", true, "", 0},
        {"deleted", "BOOLEAN", true, "0", 0}}));
}

// Masking with 0777 keeps only the permission bits, and 0600 means only the owner may read or
// write.
TEST_F(MigrationTest, NewFileIsPrivateToTheUser) {
    open();
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// SQLite bumps schema_version on every schema change, so an unchanged value proves that the second
// open ran no migration or DDL.
TEST_F(MigrationTest, ReopeningAppliesNothingAndKeepsRows) {
    open().upsertItem(sampleItem(1));
    store.reset();
    const int schemaBefore = SQLite::Database(path()).execAndGet("PRAGMA schema_version").getInt();

    EXPECT_EQ(open().item(id(1)), sampleItem(1));
    store.reset();
    SQLite::Database db(path());
    EXPECT_EQ(db.execAndGet("PRAGMA schema_version").getInt(), schemaBefore);
    // One bookkeeping row per migration: 13.
    EXPECT_EQ(rowCount(db, "vael_migrations"), 13);
}

// A queue written under v1 and v2 must survive the later migrations. The hand-written createdAt
// text must read back equal to sampleTime().
TEST_F(MigrationTest, FileWithV1AndV2GetsTheQueueIndexAndKeepsItsQueue) {
    {
        SQLite::Database db(path(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        migrate(db, {replicaMigrations().at(0), replicaMigrations().at(1)});
        db.exec("INSERT INTO pending_ops (opId, kind, itemId, payloadBlob, baseRevision, createdAt) VALUES ('" +
                id(1).text() + "', 'delete', '" + id(2).text() + "', x'', 3, '2025-03-07 09:05:01.250')");
    }
    open();
    EXPECT_EQ(store->pendingOps().size(), 1u);
    EXPECT_EQ(store->latestPendingOpTime(), sampleTime());
    store.reset();
    SQLite::Database db(path());
    EXPECT_EQ(appliedMigrations(db),
              (std::set<std::string>{"v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13"}));
}

// Starting from the first four migrations, the later ones must leave both item indexes in place,
// and an item written afterwards must round-trip.
TEST_F(MigrationTest, FileWithV1ToV4GetsTheGroupIndexBackAndKeepsItsItems) {
    {
        SQLite::Database db(path(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        const auto& all = replicaMigrations();
        migrate(db, {all.at(0), all.at(1), all.at(2), all.at(3)});
    }
    open().upsertItem(sampleItem(1));
    store.reset();
    EXPECT_EQ(open().item(id(1)), sampleItem(1));
    store.reset();
    SQLite::Database db(path());
    EXPECT_EQ(appliedMigrations(db),
              (std::set<std::string>{"v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13"}));
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                            "('items_on_collectionId', 'items_by_name_tag')").getInt(), 2);
}

// An agent's look-up of one name reads the tagged and the untagged rows of the group straight from
// the name-tag index: no scan or sort of the group's rows, however many there are.
TEST_F(MigrationTest, OneNameIsLookedUpThroughTheNameTagIndexAlone) {
    open();
    store.reset();
    SQLite::Database db(path());
    const std::string select = "SELECT id, nameBlob FROM items WHERE collectionId = ?1 AND deleted = 0 AND ";
    SQLite::Statement plan(db, "EXPLAIN QUERY PLAN " + select + "nameTag = ?2 UNION ALL " + select + "nameTag IS NULL");
    std::string steps;
    while (plan.executeStep()) steps += plan.getColumn(3).getString() + "\n";
    EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << steps;
    EXPECT_EQ(steps.find("SCAN"), std::string::npos) << steps;
    EXPECT_NE(steps.find("USING INDEX items_by_name_tag (collectionId=? AND nameTag=?)"), std::string::npos) << steps;
}

// A replica whose name-tag index carried the sealed names gets the smaller index and keeps its rows
// and their tags: what was tagged is found by its tag, in name order, without opening a row.
TEST_F(MigrationTest, AFileWithTheWideNameTagIndexGetsTheNarrowOneAndKeepsItsTags) {
    {
        SQLite::Database db(path(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        const auto& all = replicaMigrations();
        // The first nine migrations give the schema before "v10", with the nameTag column already
        // present.
        migrate(db, std::vector<Migration>(all.begin(), all.begin() + 9));
    }
    {
        SQLite::Database db(path(), SQLite::OPEN_READWRITE);
        // Rows are inserted out of id order. Rows 1 and 2 share the tag "same" and row 3 has
        // "other"; their sealed names are the single letters 'b', 'c' and 'd'.
        for (int n : {3, 1, 2}) {
            const auto row = sampleItem(n);
            SQLite::Statement insert(db, "INSERT INTO items (id, collectionId, type, nameBlob, contentBlob, "
                                         "cryptoParams, wrappedItemKey, aiAccess, revision, updatedAt, nameTag) "
                                         "VALUES (?1, ?2, 'login', ?3, x'', '{}', x'01', 'injectable', 1, "
                                         "'2025-03-07 09:05:01.250', ?4)");
            insert.bind(1, row.id.text());
            insert.bind(2, row.collectionId.text());
            const Bytes name = bytesOf(std::string(1, static_cast<char>('a' + n)));
            insert.bind(3, name.data(), static_cast<int>(name.size()));
            const Bytes tag = bytesOf(n == 3 ? "other" : "same");
            insert.bind(4, tag.data(), static_cast<int>(tag.size()));
            insert.exec();
        }
    }
    {
        SQLite::Database db(path(), SQLite::OPEN_READWRITE);
        const auto& all = replicaMigrations();
        // Running up to the eleventh migration must record v10, drop the wide index and still
        // leave all three tags set.
        migrate(db, std::vector<Migration>(all.begin(), all.begin() + 11));
        EXPECT_EQ(appliedMigrations(db).count("v10"), 1u);
        EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE name = 'items_by_name_tag_then_name'").getInt(),
                  0);
        EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM items WHERE nameTag IS NOT NULL").getInt(), 3);
    }
    // The look-alike key changed since: every tag is made again, so every row answers untagged.
    open();
    std::vector<Uuid> found;
    // Three rows come back although row 3 was tagged "other": with every tag cleared on the full
    // open, all rows of the group answer as untagged.
    for (const auto& item : store->itemsTaggedOrUntagged(id(900), bytesOf("same"))) {
        EXPECT_FALSE(item.tagged);
        found.push_back(item.record.id);
    }
    EXPECT_EQ(found.size(), 3u);
}

// A replica from before the tag stamp keeps its queue; from then on a writer's reseal under the same
// tag keeps the tag, and any other write of the sealed name still clears it.
TEST_F(MigrationTest, AFileFromBeforeTheTagStampKeepsItsQueueAndTagsStillFollowTheName) {
    {
        SQLite::Database db(path(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        const auto& all = replicaMigrations();
        // The first ten migrations give the schema from before the tag stamp, so the rows below
        // carry a nameTag but no stamp.
        migrate(db, std::vector<Migration>(all.begin(), all.begin() + 10));
        for (int n : {1, 2}) {
            SQLite::Statement insert(db, "INSERT INTO items (id, collectionId, type, nameBlob, contentBlob, "
                                         "cryptoParams, wrappedItemKey, aiAccess, revision, updatedAt, nameTag) "
                                         "VALUES (?1, ?2, 'login', x'0a', x'', '{}', x'01', 'injectable', 1, "
                                         "'2025-03-07 09:05:01.250', CAST('tag' || ?3 AS BLOB))");
            insert.bind(1, id(n).text());
            insert.bind(2, id(900).text());
            insert.bind(3, n);
            insert.exec();
        }
        db.exec("INSERT INTO pending_ops (opId, kind, itemId, payloadBlob, baseRevision, createdAt) VALUES "
                "('" + id(50).text() + "', 'create', '" + id(1).text() + "', x'7b7d', 0, '2025-03-07 09:05:01.250')");
    }
    open();
    // Answers false both when the row comes back untagged and when it does not come back for that
    // tag at all.
    const auto tagged = [&](int n) {
        for (const auto& found : store->itemsTaggedOrUntagged(id(900), bytesOf("tag" + std::to_string(n))))
            if (found.record.id == id(n)) return found.tagged;
        return false;
    };
    // The look-alike key changed since: the tags are made again by the writers.
    EXPECT_FALSE(tagged(1));
    EXPECT_FALSE(tagged(2));
    // Writing the unchanged row with a tag sets that tag again.
    store->upsertItem(*store->item(id(2)), bytesOf("tag2"));
    EXPECT_TRUE(tagged(2));
    ASSERT_EQ(store->pendingOps().size(), 1u);
    EXPECT_EQ(store->pendingOps().front().opId, id(50));

    // A new sealed name written with the tag keeps row 1 tagged.
    auto resealed = *store->item(id(1));
    resealed.nameBlob = bytesOf("sealed anew");
    store->upsertItem(resealed, bytesOf("tag1"));
    EXPECT_TRUE(tagged(1));
    auto pulled = *store->item(id(2));
    pulled.nameBlob = bytesOf("from the server");
    // Without a tag argument, a changed sealed name clears the tag, whether the write comes from a
    // pull or from a writer.
    store->upsertItem(pulled);
    EXPECT_FALSE(tagged(2));
    resealed.nameBlob = bytesOf("by a writer that does not know the tag");
    store->upsertItem(resealed);
    EXPECT_FALSE(tagged(1));
}

// A group row written under v1, without sort or nameWrappedKey, must read back with sort 0 and no
// nameWrappedKey once v2 and the later migrations ran.
TEST_F(MigrationTest, FileWithOnlyV1GetsV2AndKeepsItsGroups) {
    makeV1File(path());
    {
        SQLite::Database db(path(), SQLite::OPEN_READWRITE);
        db.exec("INSERT INTO collections (id, orgId, nameBlob, wrappedKey, updatedAt) VALUES ('" + id(1).text() +
                "', '" + id(800).text() + "', x'01', x'02', '2025-03-07 09:05:01.250')");
    }
    open();
    const auto group = store->collection(id(1));
    ASSERT_TRUE(group);
    EXPECT_FALSE(group->nameWrappedKey);
    EXPECT_EQ(group->sort, 0);
    EXPECT_TRUE(store->projects().empty());
    store.reset();
    SQLite::Database db(path());
    EXPECT_EQ(appliedMigrations(db),
              (std::set<std::string>{"v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13"}));
}

TEST_F(MigrationTest, FailingV2RollsBackCompletelyAndTheOpenThrows) {
    makeV1File(path());
    {
        // A table the migrator does not know about makes "v2" fail after its first statement.
        SQLite::Database db(path(), SQLite::OPEN_READWRITE);
        // A table left in v2's way makes the migration throw partway through its statements.
        db.exec("CREATE TABLE projects (stray TEXT)");
    }
    EXPECT_THROW(open(), SQLite::Exception);

    SQLite::Database db(path());
    // Only v1 is recorded and collections keeps its 8 columns, so v2's earlier statements and its
    // bookkeeping row were rolled back together.
    EXPECT_EQ(appliedMigrations(db), std::set<std::string>{"v1"});
    EXPECT_EQ(columnsOf(db, "collections").size(), 8u);  // no nameWrappedKey
    EXPECT_EQ(columnsOf(db, "projects").size(), 1u);     // the stray table, untouched
}

TEST_F(MigrationTest, FailingMigrationLeavesNoBookkeepingBehind) {
    {
        SQLite::Database db(path(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // Here the very first migration fails.
        db.exec("CREATE TABLE items (stray TEXT)");
    }
    EXPECT_THROW(open(), SQLite::Exception);
    SQLite::Database db(path());
    // No vael_migrations table remains, so even the bookkeeping table is created inside the
    // migration's transaction.
    EXPECT_TRUE(appliedMigrations(db).empty());
    EXPECT_FALSE(db.tableExists("collections"));
    EXPECT_FALSE(db.tableExists("vael_migrations"));
}

TEST_F(MigrationTest, ColumnDefaultsAndNotNullConstraints) {
    open();
    store.reset();
    SQLite::Database db(path(), SQLite::OPEN_READWRITE);
    const std::string t = "'2025-03-07 09:05:01.250'";
    struct Case {
        std::string sql;
        bool accepted;
    };
    // The rejected inserts each omit one NOT NULL column without a default: orgId, wrappedKey, a
    // project's nameWrappedKey (given as NULL or left out), an item's revision, and a queued op's
    // baseRevision.
    const std::vector<Case> cases{
        {"INSERT INTO collections (id, orgId, nameBlob, wrappedKey, updatedAt) VALUES ('A', 'O', x'', x'', " + t + ")", true},
        {"INSERT INTO collections (id, orgId, parentId, nameBlob, wrappedKey, updatedAt, nameWrappedKey) "
         "VALUES ('B', 'O', NULL, x'', x'', " + t + ", NULL)", true},
        {"INSERT INTO collections (id, nameBlob, wrappedKey, updatedAt) VALUES ('C', x'', x'', " + t + ")", false},
        {"INSERT INTO collections (id, orgId, nameBlob, updatedAt) VALUES ('D', 'O', x'', " + t + ")", false},
        {"INSERT INTO projects (id, nameBlob, nameWrappedKey, updatedAt) VALUES ('P', x'', x'', " + t + ")", true},
        {"INSERT INTO projects (id, nameBlob, nameWrappedKey, updatedAt) VALUES ('Q', x'', NULL, " + t + ")", false},
        {"INSERT INTO projects (id, nameBlob, updatedAt) VALUES ('R', x'', " + t + ")", false},
        {"INSERT INTO items (id, collectionId, type, nameBlob, contentBlob, cryptoParams, wrappedItemKey, aiAccess, "
         "revision, updatedAt) VALUES ('I', 'C', 't', x'', x'', '', x'', 'x', 0, " + t + ")", true},
        {"INSERT INTO items (id, collectionId, type, nameBlob, contentBlob, cryptoParams, wrappedItemKey, aiAccess, "
         "updatedAt) VALUES ('J', 'C', 't', x'', x'', '', x'', 'x', " + t + ")", false},
        {"INSERT INTO pending_ops (opId, kind, itemId, payloadBlob, createdAt) VALUES ('K', 'put', 'I', x'', " + t + ")", false},
    };
    for (const auto& c : cases) {
        if (c.accepted) EXPECT_NO_THROW(db.exec(c.sql)) << c.sql;
        else EXPECT_THROW(db.exec(c.sql), SQLite::Exception) << c.sql;
    }
    // Concatenating sort and deleted checks both defaults in one read: "0/0" means each defaulted
    // to 0.
    EXPECT_EQ(db.execAndGet("SELECT sort || '/' || deleted FROM collections WHERE id = 'A'").getString(), "0/0");
    EXPECT_EQ(db.execAndGet("SELECT sort || '/' || deleted FROM projects WHERE id = 'P'").getString(), "0/0");
    EXPECT_EQ(db.execAndGet("SELECT deleted FROM items WHERE id = 'I'").getInt(), 0);
}

TEST_F(MigrationTest, OpenFailsWithoutCreatingFoldersOrOnForeignFiles) {
    // Opening a path inside a missing folder must throw and must not create the folder.
    EXPECT_THROW(VaelStore(dir.file("missing/replica.sqlite").string()), SQLite::Exception);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));

    // Text long enough to fill where the header page would be, so the open fails on the file's
    // content rather than on its size.
    std::ofstream(path()) << "this is not a database, just some text that fills the header page";
    EXPECT_THROW(open(), SQLite::Exception);
}

// A file a newer build migrated further: this build would ignore what it cannot read and leave
// tables stale that the newer one relies on, so it opens nothing and writes nothing.
TEST_F(MigrationTest, AFileFromANewerBuildIsRefusedAndLeftUnchanged) {
    { VaelStore first(path()); }
    {
        SQLite::Database db(path(), SQLite::OPEN_READWRITE);
        // A recorded migration unknown to this build marks the file as newer. The items_to_fetch
        // row is data that a write by this build could disturb.
        db.exec("INSERT INTO vael_migrations (identifier) VALUES ('v99')");
        db.exec("INSERT INTO items_to_fetch (itemId) VALUES ('A')");
    }
    // Shadows the library's bytesOf inside this test: it reads the whole file as raw bytes so the
    // snapshots can be compared exactly.
    const auto bytesOf = [&] {
        std::ifstream in(path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The snapshot is taken after the raw connection has closed, so everything written is in the
    // file.
    const auto before = bytesOf();

    try {
        VaelStore refused(path());
        ADD_FAILURE() << "opened";
    } catch (const SchemaTooNewError& error) {
        EXPECT_NE(std::string(error.what()).find("newer version of Vael"), std::string::npos);
        // storageFaultCause yields the short cause string carried by the error, separate from the
        // full message checked above.
        EXPECT_EQ(storageFaultCause(error), std::optional<std::string>("made by a newer version of Vael"));
    }
    EXPECT_EQ(bytesOf(), before);
    SQLite::Database db(path());
    // The file still opens through a raw connection and still lists v7, so the refusal changed
    // none of its bookkeeping.
    EXPECT_EQ(appliedMigrations(db).count("v7"), 1u);
}
