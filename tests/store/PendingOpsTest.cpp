/*
 * Tests for the store's queue of pending operations: the exact text each operation kind is stored
 * as, the order `pendingOps` hands the queue back in, filtering by item, the newest creation time,
 * and what a failed read or write leaves behind. Most tests use the fixture's store, opened fresh
 * in `SetUp`. Tests that plant bad rows or need a clean queue for each case build their own
 * `VaelStore` in a `TempDir`. Those tests reach the same file through a second SQLite connection.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "StoreFixtures.h"

using namespace vael;
using namespace vael::test;
using Kind = PendingOpRecord::Kind;

namespace {

// Every record is for item id(1), with payload "{}" and base revision 3, so a test varies only the
// opId, the time and the kind; callers set `itemId` afterwards when they need another item.
PendingOpRecord op(const Uuid& opId, TimePoint createdAt, Kind kind = Kind::put) {
    return PendingOpRecord{.opId = opId, .kind = kind, .itemId = id(1), .payloadBlob = bytesOf("{}"),
                           .baseRevision = 3, .createdAt = createdAt};
}

// Reduces a queue to its opIds in the order returned, so a test can check order without comparing
// every field.
std::vector<Uuid> opIds(const std::vector<PendingOpRecord>& ops) {
    std::vector<Uuid> ids;
    for (const auto& o : ops) ids.push_back(o.opId);
    return ids;
}

}  // namespace

class PendingOpsTest : public StoreTest {
protected:
    void SetUp() override { open(); }
};

// The mapping holds both ways for each kind, and parsing is exact: a change of case, empty text or
// a trailing space gives no kind.
TEST(PendingOpKind, TextsAreExact) {
    const std::vector<std::pair<Kind, std::string_view>> kinds{
        {Kind::put, "put"}, {Kind::delete_, "delete"}, {Kind::create, "create"},
        {Kind::createCollection, "createCollection"}, {Kind::putCollection, "putCollection"},
        {Kind::deleteCollection, "deleteCollection"}};
    for (const auto& [kind, text] : kinds) {
        EXPECT_EQ(toText(kind), text);
        EXPECT_EQ(pendingOpKindFromText(text), kind);
    }
    for (const char* text : {"Put", "DELETE", "createcollection", "", "put "}) EXPECT_FALSE(pendingOpKindFromText(text));
}

TEST_F(PendingOpsTest, QueueComesBackInCreationThenOpIdOrder) {
    EXPECT_TRUE(store->pendingOps().empty());
    // The ids are chosen so that opId order runs against time order: `high` is queued first, so if
    // the opId decided, it would come last.
    const Uuid high = Uuid::fromText("FFFFFFFF-0000-4000-8000-000000000000");
    const Uuid low = Uuid::fromText("00000000-0000-4000-8000-000000000000");
    const Uuid mid = Uuid::fromText("88888888-0000-4000-8000-000000000000");
    // Queued in time order with falling opIds: time wins.
    store->enqueue(op(high, sampleTime(0ms)));
    store->enqueue(op(mid, sampleTime(1ms)));
    store->enqueue(op(low, sampleTime(2ms)));
    EXPECT_EQ(opIds(store->pendingOps()), (std::vector<Uuid>{high, mid, low}));

    // Within one millisecond, opId text decides, whatever the queueing order.
    const Uuid a = Uuid::fromText("AAAAAAAA-0000-4000-8000-000000000000");
    const Uuid b = Uuid::fromText("BBBBBBBB-0000-4000-8000-000000000000");
    store->enqueue(op(b, sampleTime(5ms)));
    // Queued later and 700 µs later, `a` still comes before `b`: both times fall in the same
    // millisecond, so the tie goes to the opId text, and "AAAAAAAA" sorts before "BBBBBBBB".
    store->enqueue(op(a, sampleTime(5ms) + std::chrono::microseconds(700)));
    EXPECT_EQ(opIds(store->pendingOps()), (std::vector<Uuid>{high, mid, low, a, b}));
}

// The filter keeps queue order: id(4) at 2 ms comes before id(5) at 4 ms although it was queued
// after it, and an item with nothing queued gives an empty list.
TEST_F(PendingOpsTest, OpsOfOneItemComeInQueueOrder) {
    auto other = op(id(3), sampleTime(1ms));
    other.itemId = id(2);
    store->enqueue(op(id(5), sampleTime(4ms)));
    store->enqueue(other);
    store->enqueue(op(id(4), sampleTime(2ms), Kind::delete_));
    EXPECT_EQ(opIds(store->pendingOps(id(1))), (std::vector<Uuid>{id(4), id(5)}));
    EXPECT_EQ(opIds(store->pendingOps(id(2))), std::vector<Uuid>{id(3)});
    EXPECT_TRUE(store->pendingOps(id(9)).empty());
}

// The newest creation time is the largest `createdAt`, not the last one queued, and it is worked
// out again after a delete.
TEST_F(PendingOpsTest, LatestTimeIsTheNewestQueuedCreation) {
    EXPECT_FALSE(store->latestPendingOpTime());
    store->enqueue(op(id(1), sampleTime(5ms)));
    store->enqueue(op(id(2), sampleTime(2ms)));
    EXPECT_EQ(store->latestPendingOpTime(), sampleTime(5ms));
    store->deletePendingOp(id(1));
    EXPECT_EQ(store->latestPendingOpTime(), sampleTime(2ms));
}

// The record is deleted after each check, so the queue holds only that one record when it is read
// and compared whole.
TEST_F(PendingOpsTest, EveryFieldRoundTripsAndEmptyPayloadStaysEmpty) {
    for (auto kind : {Kind::put, Kind::delete_, Kind::create, Kind::createCollection, Kind::putCollection,
                      Kind::deleteCollection}) {
        auto record = op(Uuid::random(), sampleTime(), kind);
        record.payloadBlob = {};
        record.baseRevision = -5;
        store->enqueue(record);
        const auto ops = store->pendingOps();
        ASSERT_EQ(ops.size(), 1u);
        EXPECT_EQ(ops[0], record);
        store->deletePendingOp(record.opId);
    }
    EXPECT_TRUE(store->pendingOps().empty());
}

// A row whose kind text has no mapping makes the whole read throw SQLITE_MISMATCH; the row is not
// skipped. The row is inserted with positional VALUES, so they follow the table's column order.
TEST_F(PendingOpsTest, UnknownKindFailsTheWholeRead) {
    for (const char* kind : {"Put", "remove", ""}) {
        TempDir own;
        VaelStore s(own.file("r.sqlite").string());
        s.enqueue(op(Uuid::random(), sampleTime()));
        SQLite::Database db(own.file("r.sqlite").string(), SQLite::OPEN_READWRITE, 5000);
        db.exec(std::string("INSERT INTO pending_ops VALUES ('") + id(7).text() + "', '" + kind + "', '" +
                id(1).text() + "', x'', 0, '2025-03-07 09:05:01.250')");
        try {
            (void)s.pendingOps();
            ADD_FAILURE() << "kind \"" << kind << "\" was accepted";
        } catch (const SQLite::Exception& e) {
            EXPECT_EQ(e.getErrorCode(), SQLITE_MISMATCH);
        }
    }
}

// A second enqueue with the same opId throws and leaves the first record as it was. Deleting an
// opId that is no longer queued does not throw.
TEST_F(PendingOpsTest, DuplicateOpIdFailsAndDeletingTwiceIsHarmless) {
    const auto first = op(id(1), sampleTime());
    store->enqueue(first);
    auto second = op(id(1), sampleTime(1ms), Kind::delete_);
    EXPECT_THROW(store->enqueue(second), SQLite::Exception);
    EXPECT_EQ(store->pendingOps(), std::vector<PendingOpRecord>{first});

    store->deletePendingOp(id(1));
    EXPECT_NO_THROW(store->deletePendingOp(id(1)));
    EXPECT_TRUE(store->pendingOps().empty());
}

// An item's new operation takes the place of its queued ones in one write: they leave, it joins at
// its own time, and the queue of every other item stays as it was; a clash of ids changes nothing.
TEST_F(PendingOpsTest, AnOperationReplacingQueuedOnesTakesTheirPlaceInOneWrite) {
    // Builds an operation like `op` but for item number `item`, so the cases can mix items 1 and
    // 2.
    const auto ofItem = [](const Uuid& opId, int item, TimePoint at) {
        auto o = op(opId, at);
        o.itemId = id(item);
        return o;
    };
    struct Case {
        const char* what;
        std::vector<PendingOpRecord> queued;
        std::vector<Uuid> replaced;
        PendingOpRecord next;
        std::vector<Uuid> queueAfter;  // nothing: the write fails and the queue stays as it was
    };
    const auto a = ofItem(id(61), 1, sampleTime(0ms));
    const auto b = ofItem(id(62), 2, sampleTime(1ms));
    const auto c = ofItem(id(63), 1, sampleTime(2ms));
    auto next = ofItem(id(70), 1, sampleTime(5ms));
    next.kind = Kind::create;
    next.payloadBlob = bytesOf("{\"v\":2}");
    next.baseRevision = 9;
    auto nextWithOwnId = next;
    nextWithOwnId.opId = id(63);
    auto clashing = next;
    clashing.opId = id(62);
    // Traced case "two queued": a (item 1, 0 ms), b (item 2, 1 ms) and c (item 1, 2 ms) are
    // queued; a and c leave, and `next` joins at 5 ms, giving {62, 70}. A replaced id that is no
    // longer queued is not an error. `next` may reuse the id of an operation it replaces (63).
    // Reusing the id of item 2's operation (62) clashes.
    const std::vector<Case> cases{
        {"one queued", {a, b}, {id(61)}, next, {id(62), id(70)}},
        {"two queued", {a, b, c}, {id(61), id(63)}, next, {id(62), id(70)}},
        {"the replaced one settled meanwhile", {b}, {id(61)}, next, {id(62), id(70)}},
        {"the id of another one replaced", {a, b, c}, {id(61), id(63)}, nextWithOwnId, {id(62), id(63)}},
        {"the id of another item's operation", {a, b}, {id(61)}, clashing, {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        // Each case gets its own file, so it starts with an empty queue and no item row.
        TempDir own;
        VaelStore replica(own.file("r.sqlite").string());
        for (const auto& queued : each.queued) replica.enqueue(queued);
        const auto before = replica.pendingOps();
        auto row = sampleItem(1);
        row.revision = 9;
        if (each.queueAfter.empty()) {
            // On failure, neither the queue nor the item row changes: the row with revision 9 is
            // not written either.
            EXPECT_THROW(replica.upsertItemAndEnqueue(row, std::nullopt, each.next, each.replaced), SQLite::Exception);
            EXPECT_EQ(replica.pendingOps(), before);
            EXPECT_FALSE(replica.item(id(1)));
            continue;
        }
        replica.upsertItemAndEnqueue(row, std::nullopt, each.next, each.replaced);
        EXPECT_EQ(opIds(replica.pendingOps()), each.queueAfter);
        ASSERT_EQ(replica.pendingOps(id(1)).size(), 1u);
        EXPECT_EQ(replica.pendingOps(id(1)).front(), each.next);
        EXPECT_EQ(opIds(replica.pendingOps(id(2))), std::vector<Uuid>{id(62)});
        EXPECT_EQ(replica.item(id(1))->revision, 9);
    }
}
