/*
 * Tests VaultListViewModel reading directly from a VaelStore file. The model lists the groups of
 * one project and the items of one group, passing names through a decrypt function. It emits
 * change signals only when a list actually differs. A failed read sets an error sentence and keeps
 * the last lists. Replica owns the temp file, the store, the model and a raw SQLite helper that
 * writes rows the store would not.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <sqlite3.h>

#include "app/model/window/VaultListViewModel.h"
#include "store/StoreFixtures.h"

namespace vael {
namespace {

using test::id;
using test::sampleCollection;
using test::sampleItem;
using Rows = std::vector<VaultListViewModel::CollectionRow>;
using ItemRows = std::vector<VaultListViewModel::ItemRow>;

struct Replica {
    test::TempDir dir;
    std::string path = dir.file("replica.sqlite").string();
    std::shared_ptr<VaelStore> store = std::make_shared<VaelStore>(path);
    const Uuid project = id(800);
    // The decrypt function prefixes dec: to the blob's bytes, so the expected names show that each
    // one went through it.
    VaultListViewModel model{store, project, [](const Bytes& blob) { return "dec:" + std::string(blob.begin(), blob.end()); }};

    // Opens its own connection, separate from the store's, so it can write rows and schema changes
    // outside the store's API.
    void sql(const std::string& statement) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);  // the store's connection may be writing
        EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
};

TEST(VaultListViewModel, ListsLiveGroupsOfTheProjectInSortOrderWithDecryptedNames) {
    Replica r;
    QSignalSpy changed(&r.model, &VaultListViewModel::collectionsChanged);
    // Loading an empty list over an empty list emits nothing.
    r.model.loadCollections();
    EXPECT_TRUE(r.model.collections().empty());
    EXPECT_EQ(changed.count(), 0);

    auto second = sampleCollection(2);
    second.sort = 1;
    auto first = sampleCollection(1);
    first.sort = 0;
    auto gone = sampleCollection(3);
    gone.deleted = true;
    r.store->upsertCollection(second);
    r.store->upsertCollection(first);
    r.store->upsertCollection(gone);
    // Collection 4 belongs to another project and must not appear.
    r.store->upsertCollection(sampleCollection(4, id(801)));

    r.model.loadCollections();
    // Order follows the sort field, not upsert order, and the deleted collection is left out.
    EXPECT_EQ(r.model.collections(), (Rows{{id(1), "dec:group-1"}, {id(2), "dec:group-2"}}));
    r.model.loadCollections();
    // The second identical load emits no change.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(r.model.errorMessage());
}

TEST(VaultListViewModel, ListsLiveItemsOfTheGroupInStoreOrderWithTypeAndTier) {
    Replica r;
    auto note = sampleItem(2, id(900));
    note.type = "note";
    note.aiAccess = "ai_hidden";
    auto gone = sampleItem(3, id(900));
    gone.deleted = true;
    r.store->upsertItem(note);
    r.store->upsertItem(sampleItem(1, id(900)));
    r.store->upsertItem(gone);
    r.store->upsertItem(sampleItem(4, id(901)));

    QSignalSpy changed(&r.model, &VaultListViewModel::itemsChanged);
    r.model.loadItems(id(900));
    r.model.loadItems(id(900));
    // Id 2 was upserted first yet is listed second; deleted rows and rows of the other group are
    // excluded, and the repeated load emits nothing.
    EXPECT_EQ(r.model.items(), (ItemRows{{id(1), "dec:name-1", "login", "injectable"},
                                         {id(2), "dec:name-2", "note", "ai_hidden"}}));
    EXPECT_EQ(changed.count(), 1);
    // Switching to another group replaces the list and emits once more.
    r.model.loadItems(id(901));
    EXPECT_EQ(r.model.items(), (ItemRows{{id(4), "dec:name-4", "login", "injectable"}}));
    EXPECT_EQ(changed.count(), 2);
}

TEST(VaultListViewModel, AFailedReadSetsItsSentenceAndKeepsTheLists) {
    Replica r;
    r.store->upsertCollection(sampleCollection(1));
    r.store->upsertItem(sampleItem(1, id(900)));
    r.model.loadCollections();
    r.model.loadItems(id(900));
    const auto groups = r.model.collections();
    const auto items = r.model.items();

    // A row that does not decode fails every read of its table.
    r.sql("INSERT INTO collections (id, orgId, nameBlob, sort, wrappedKey, updatedAt, deleted) "
          "VALUES ('not an id', '" + r.project.text() + "', x'00', 0, x'00', 'never', 0)");
    QSignalSpy errors(&r.model, &VaultListViewModel::errorMessageChanged);
    // The inserted row's id does not decode, which fails the whole collections read.
    r.model.loadCollections();
    EXPECT_EQ(r.model.errorMessage(), "Could not read collections offline.");
    // The failed read leaves the previous list in place.
    EXPECT_EQ(r.model.collections(), groups);

    // With the table gone, the next items read fails.
    r.sql("DROP TABLE items");
    r.model.loadItems(id(900));
    EXPECT_EQ(r.model.errorMessage(), "Could not read items offline.");
    EXPECT_EQ(r.model.items(), items);
    EXPECT_EQ(errors.count(), 2);

    // A later successful read leaves the sentence in place.
    r.sql("DELETE FROM collections WHERE id = 'not an id'");
    r.store->upsertCollection(sampleCollection(2));
    // A later success does not clear the error, so the items sentence stays.
    r.model.loadCollections();
    EXPECT_EQ(r.model.collections().size(), 2u);
    EXPECT_EQ(r.model.errorMessage(), "Could not read items offline.");
}

}  // namespace
}  // namespace vael
