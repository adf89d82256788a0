#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>

#include "EngineFixtures.h"
#include "core/Base64.h"

using namespace vael;
using namespace vael::test;

// A deleted item's sealed bytes are nowhere in the replica's files once its deletion is acknowledged:
// not in its row, not in freed space, not in the log, not in a queued payload.

namespace {

// Long enough to need overflow pages of its own.
const std::string kContent = [] {
    std::string text;
    while (text.size() < 9000) text += "SEALED-CONTENT-3f9a61c7e2-";
    return text;
}();
const std::string kName = "SEALED-NAME-b84d02e5a9";
const std::string kKey = "WRAPPED-ITEM-KEY-5c17e0";

ItemBody secretBody(int n) {
    auto body = sampleBody(n, 5, kContent);
    body.nameBlob = bytesOf(kName);
    body.wrappedItemKey = bytesOf(kKey);
    return body;
}

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The replica's file and its log as a reader of the disk finds them, after the checkpoint another
// connection (or the automatic one) makes.
std::string replicaBytes(const TempDir& dir) {
    const auto path = dir.file("replica.sqlite");
    {
        SQLite::Database db(path.string(), SQLite::OPEN_READWRITE, 5000);
        db.exec("PRAGMA wal_checkpoint(PASSIVE)");
    }
    return fileBytes(path) + fileBytes(path.string() + "-wal");
}

// Which of the sealed bytes, raw or as a queued payload carries them, the files still hold.
std::vector<std::string> sealedBytesIn(const std::string& bytes) {
    std::vector<std::string> found;
    for (const auto& [what, text] : {std::pair{"content", kContent.substr(0, 64)}, std::pair{"name", kName},
                                     std::pair{"key", kKey},
                                     std::pair{"queued content", base64Encode(bytesOf(kContent), Base64Variant::Standard).substr(0, 64)}})
        if (bytes.find(text) != std::string::npos) found.push_back(what);
    return found;
}

void expectTombstone(const VaelStore& store, const Uuid& itemId) {
    const auto row = store.item(itemId);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->deleted);
    EXPECT_TRUE(row->nameBlob.empty());
    EXPECT_TRUE(row->contentBlob.empty());
    EXPECT_TRUE(row->wrappedItemKey.empty());
    // What sync reads of it stays.
    EXPECT_EQ(row->collectionId, secretBody(1).collectionId);
    EXPECT_EQ(row->type, secretBody(1).type);
}

struct DeletionCase {
    const char* name;
    std::function<void(EngineEnv&)> deleteIt;
};

const DeletionCase kDeletions[] = {
    {"created and deleted with the server taking both",
     [](EngineEnv& env) {
         env.engine->create(secretBody(1));
         env.engine->deleteItem(id(1));
     }},
    {"edited and deleted offline, then replayed",
     [](EngineEnv& env) {
         env.engine->create(secretBody(1));
         env.api->script("putItem", {ScriptedSyncAPI::Outcome::offline(), ScriptedSyncAPI::Outcome::offline()});
         auto edited = secretBody(1);
         edited.contentBlob = bytesOf(kContent + "edited");
         env.engine->write(edited);
         env.api->script("deleteItem", {ScriptedSyncAPI::Outcome::offline()});
         env.engine->deleteItem(id(1));
         ASSERT_TRUE(env.engine->replayPending().complete);
     }},
    {"created and deleted in a vault with no server",
     [](EngineEnv& env) {
         env.engine->setServerAccount(false);
         env.engine->create(secretBody(1));
         env.engine->deleteItem(id(1));
     }},
    {"pulled, then deleted in a vault with no server, the deletion queued",
     [](EngineEnv& env) {
         env.store->upsertItem(secretBody(1).toRecord(false));
         env.engine->setServerAccount(false);
         env.engine->deleteItem(id(1));
         ASSERT_EQ(env.queue().size(), 1u);
     }},
    {"pulled, edited and deleted in a vault with no server, the deletion taking the edit's place in the queue",
     [](EngineEnv& env) {
         env.store->upsertItem(sampleBody(1).toRecord(false));
         env.engine->setServerAccount(false);
         env.engine->write(secretBody(1));
         env.engine->deleteItem(id(1));
         ASSERT_EQ(env.queue().size(), 1u);
         EXPECT_EQ(env.queue().front().kind, PendingOpRecord::Kind::delete_);
     }},
    {"deleted on the server and learnt by a pull",
     [](EngineEnv& env) {
         env.store->upsertItem(secretBody(1).toRecord(false));
         env.api->syncAnswer = SyncResponse{
             .now = sampleTime(std::chrono::hours(3)),
             .items = {SyncItemDelta{.id = id(1),
                                 .collectionId = secretBody(1).collectionId,
                                     .revision = 9,
                                 .updatedAt = sampleTime(std::chrono::hours(2)),
                                 .deleted = true}},
             .collections = {},
         };
         env.engine->pull();
     }},
};

}  // namespace

TEST(DeletedContent, IsNotInTheReplicaFilesOnceTheDeletionIsAcknowledged) {
    for (const auto& deletion : kDeletions) {
        SCOPED_TRACE(deletion.name);
        EngineEnv env;
        deletion.deleteIt(env);
        EXPECT_EQ(sealedBytesIn(replicaBytes(env.dir)), std::vector<std::string>{});
        expectTombstone(*env.store, id(1));
    }
}

TEST(DeletedContent, StaysInTheFilesWhileTheItemLives) {
    // The search finds what is there: the same item, not deleted.
    EngineEnv env;
    env.engine->create(secretBody(1));
    EXPECT_THAT(sealedBytesIn(replicaBytes(env.dir)), testing::IsSupersetOf({"content", "name", "key"}));
}

TEST(DeletedContent, LeavesTombstonesWrittenBeforeWhenTheReplicaOpens) {
    TempDir dir;
    const auto path = dir.file("replica.sqlite").string();
    VaelStore(path).upsertItem(secretBody(1).toRecord(false));
    {
        // As an older version left it: a tombstone with everything in it.
        SQLite::Database db(path, SQLite::OPEN_READWRITE, 5000);
        db.exec("UPDATE items SET deleted = 1, nameTag = x'01'");
        db.exec("DELETE FROM vael_migrations WHERE identifier = 'v7'");
    }
    VaelStore store(path);
    EXPECT_EQ(sealedBytesIn(replicaBytes(dir)), std::vector<std::string>{});
    expectTombstone(store, id(1));
    SQLite::Database db(path);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM items WHERE nameTag IS NOT NULL").getInt(), 0);
}

TEST(DeletedContent, ChurnLeavesOnlySmallRowsBehind) {
    // Items made and deleted again and again: each leaves a row of a few hundred bytes (well under a
    // tenth of its content), and the pages their contents took are used again.
    EngineEnv env;
    const auto churn = [&](int from, int count) {
        for (int n = from; n < from + count; ++n) {
            env.engine->create(secretBody(n));
            env.engine->deleteItem(id(n));
        }
        SQLite::Database(env.dir.file("replica.sqlite").string(), SQLite::OPEN_READWRITE, 5000)
            .exec("PRAGMA wal_checkpoint(TRUNCATE)");
        return std::filesystem::file_size(env.dir.file("replica.sqlite"));
    };
    constexpr int kRounds = 40;
    const auto before = churn(1, kRounds);
    const auto after = churn(1 + kRounds, kRounds);
    EXPECT_LT(after - before, kRounds * kContent.size() / 10);
    EXPECT_EQ(sealedBytesIn(replicaBytes(env.dir)), std::vector<std::string>{});
}
