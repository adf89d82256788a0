#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>

#include <QSignalSpy>

#include "model/ItemFixtures.h"
#include "app/model/Blocking.h"
#include "core/InParallel.h"
#include "app/model/VaultListing.h"
#include "app/model/window/ItemListModel.h"
#include "app/model/window/VaultWindowModel.h"
#include "core/text/UnicodeText.h"

namespace vael {
namespace {

using testing::await;
using testing::OpenVault;

const std::string kCode = "otpauth://totp/Issuer:alice?secret=JBSWY3DPEHPK3PXP&issuer=Issuer";

// Writes straight into the session's store, as the agent's item source does.
struct SessionWrites {
    OpenVault& v;
    VaelStore& store() { return *v.h.contexts.back().store; }
    void reseal(const Uuid& id, const std::function<void(ItemPayload&)>& change) {
        auto record = *store().item(id);
        const auto key = v.keyOf(record.collectionId);
        auto payload = v.payloadOf(id, key);
        change(payload);
        auto body = itemlayout::itemBody(id, record.collectionId, record.type,
                                         itemlayout::sealPayload(*v.m.vault(), payload, id, key), record.aiAccess,
                                         record.revision + 1, record.updatedAt);
        store().upsertItem(body.toRecord(false));
    }
    void setTier(const Uuid& id, const std::string& tier) {
        auto record = *store().item(id);
        record.aiAccess = tier;
        store().upsertItem(record);
    }
};

// Rows read while the passphrase was typed, kept across a wrong passphrase, give way to a write made
// to the file after them.
TEST(VaultListing, RowsReadAheadOfAnUnlockGiveWayToAWriteMadeSince) {
    OpenVault v;
    v.item("Alpha");
    const auto beta = v.item("Beta");
    const auto names = [&] {
        VaultListing listing;
        listing.apply(await(v.m.readListing(std::nullopt)));
        std::vector<std::string> found;
        for (const auto& row : listing.rows()) found.push_back(row.name);
        return found;
    };
    v.h.lock();
    v.m.readAheadForUnlock();
    testing::settle();
    v.h.unlock("wrong passphrase");
    ASSERT_FALSE(v.m.hasSession());
    auto gone = *v.peek->item(beta);
    gone.deleted = true;
    v.peek->upsertItem(gone);
    v.h.unlock();
    ASSERT_TRUE(v.m.hasSession());
    EXPECT_EQ(names(), std::vector<std::string>{"Alpha"});

    // Nothing written since: the same rows as a read of the store.
    v.h.lock();
    v.m.readAheadForUnlock();
    testing::settle();
    v.h.unlock();
    EXPECT_EQ(names(), std::vector<std::string>{"Alpha"});
}

TEST(VaultListing, EachWriteLeavesWhatAFullListingGives) {
    OpenVault v;
    SessionWrites writes{v};
    const auto work = v.group("Work");
    const auto zeta = v.item("Zeta", work);
    const auto alpha = v.item("alpha", std::nullopt,
                              {{"password", ItemField::Kind::password, "p", true}, {"otp", ItemField::Kind::otp, kCode, true}});
    const auto beta = v.item("Beta");
    const auto gamma = v.item("gamma", work, {{"otp", ItemField::Kind::otp, "JBSWY3DPEHPK3PXP", true}});

    VaultListing listing;
    listing.apply(await(v.m.readListing(std::nullopt)));
    VaultWindowModel window(v.m);
    await(window.refresh());
    // The list follows with a search on; the listing keeps its search keys in step.
    ItemListModel list(window);
    window.setSearch("A");
    QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
    listing.searchKeys();

    struct Case {
        std::string kind;
        std::function<void()> write;
        bool whole;  // groups or projects written: read everything again
    };
    const std::vector<Case> cases{
        {"create", [&] { v.item("Delta", work); }, false},
        {"create with a code", [&] { v.item("Aardvark", std::nullopt, {{"otp", ItemField::Kind::otp, kCode, true}}); }, false},
        {"update, same row", [&] { await(v.m.updateItemWebsite(beta, "https://example.com", false)); }, false},
        {"rename", [&] { writes.reseal(beta, [](ItemPayload& p) { p.name = "AAA first"; }); }, false},
        {"rename a code", [&] { writes.reseal(alpha, [](ItemPayload& p) { p.name = "zz last"; }); }, false},
        {"first field's label", [&] { writes.reseal(zeta, [](ItemPayload& p) { p.fields.front().label = "token"; }); }, false},
        {"fields emptied", [&] { writes.reseal(zeta, [](ItemPayload& p) { p.fields.clear(); }); }, false},
        {"tier change", [&] { writes.setTier(beta, "human_gated"); }, false},
        {"move", [&] { await(v.m.moveItem(beta, work)); }, false},
        {"code added", [&] { await(v.m.setOTPField(beta, kCode)); }, false},
        {"code changed", [&] { await(v.m.setOTPField(gamma, kCode)); }, false},
        {"code removed",
         [&] {
             writes.reseal(alpha, [](ItemPayload& p) {
                 std::erase_if(p.fields, [](const ItemField& f) { return f.kind == ItemField::Kind::otp; });
             });
         },
         false},
        {"several in one write",
         [&] {
             const auto login = [](std::string name) {
                 ItemPayload p;
                 p.name = std::move(name);
                 p.fields.push_back({"password", ItemField::Kind::password, "p", true});
                 return p;
             };
             await(v.m.addItems({login("Bravo"), login("aardvark 2"), login("Zulu"), login("Bravo")}, "login", "ai_hidden"));
         },
         false},
        {"writes between two reads", [&] {
             writes.reseal(beta, [](ItemPayload& p) { p.name = "Mid"; });
             v.item("Echo");
             await(v.m.deleteItem(zeta));
         },
         false},
        {"a burst of more rows than are shifted one by one",
         [&] {
             std::vector<ItemPayload> burst;
             for (const auto* name : {"b1", "Z9", "a5", "m3", "Bravo", "c7", "y2", "d4", "x8", "e6", "AAA first"}) {
                 auto& p = burst.emplace_back();
                 p.name = name;
                 p.fields.push_back({"password", ItemField::Kind::password, "p", true});
             }
             await(v.m.addItems(std::move(burst), "login", "injectable"));
             writes.reseal(beta, [](ItemPayload& p) { p.name = "Mid 2"; });
         },
         false},
        {"a name taken again in another case", [&] { v.item("BRAVO"); }, false},
        {"delete", [&] { await(v.m.deleteItem(gamma)); }, false},
        {"group created", [&] { v.group("Home"); }, true},
        {"group renamed", [&] { await(v.m.renameGroup(work, "Job")); }, true},
        {"write from another connection", [&] { v.sql("UPDATE items SET aiAccess = 'ai_hidden'"); }, true},
        {"group deleted", [&] { await(v.m.deleteGroup(work)); }, true},
    };
    auto codesBefore = listing.codes();
    auto held = listing.sharedCodes();
    auto heldCodes = *held;
    for (const auto& c : cases) {
        c.write();
        auto read = await(v.m.readListing(listing.basis()));
        EXPECT_EQ(read.whole, c.whole) << c.kind;
        ASSERT_TRUE(listing.accepts(read)) << c.kind;
        const auto codesChanges = listing.codesChanges();
        listing.apply(std::move(read));
        await(window.refresh());
        auto rows = await(v.m.listItems());
        VaultWindowModel::sortForList(rows);  // the order the window shows
        const auto codes = await(v.m.listCodes());
        const auto tree = await(v.m.vaultTree());
        EXPECT_EQ(listing.rows(), rows) << c.kind;
        EXPECT_EQ(listing.codes(), codes) << c.kind;
        // The codes' readers pass over a write exactly when it left them be.
        EXPECT_EQ(listing.codesChanges() != codesChanges, codes != codesBefore) << c.kind;
        // A list showing the codes shares them: a change comes as a new list, the one held untouched.
        EXPECT_EQ(*held, heldCodes) << c.kind;
        if (!c.whole) {
            EXPECT_EQ(listing.sharedCodes() != held, codes != codesBefore) << c.kind;
        }
        held = listing.sharedCodes();
        heldCodes = *held;
        codesBefore = codes;
        EXPECT_EQ(listing.tree(), tree) << c.kind;
        EXPECT_EQ(window.rows(), rows) << c.kind;
        EXPECT_EQ(window.codes(), codes) << c.kind;
        EXPECT_EQ(window.tree(), tree) << c.kind;
        EXPECT_EQ(list.rows(), window.visibleRows()) << c.kind;
        const auto& keys = listing.searchKeys();
        ASSERT_EQ(keys.size(), rows.size()) << c.kind;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(keys[i].name, LocalizedSearch::key(rows[i].name)) << c.kind;
            EXPECT_EQ(keys[i].fieldLabel, LocalizedSearch::key(rows[i].fieldLabel)) << c.kind;
        }
        // Names shared by several rows, whatever their case, and the sidebar's counts, kept as rows
        // come and go, are what counting the rows gives.
        const auto folded = [](const std::string& name) { return QString::fromStdString(name).toCaseFolded(); };
        for (const auto& row : rows)
            EXPECT_EQ(listing.sharesName(row),
                      std::count_if(rows.begin(), rows.end(), [&](const auto& r) { return folded(r.name) == folded(row.name); }) > 1)
                << c.kind << " " << row.name;
        for (const std::string tier : {"injectable", "human_gated", "ai_hidden"})
            EXPECT_EQ(window.count(tier), std::count_if(rows.begin(), rows.end(), [&](const auto& r) { return r.aiAccess == tier; }))
                << c.kind << " " << tier;
        for (const auto& group : window.allGroups())
            EXPECT_EQ(window.groupCount(group.id),
                      std::count_if(rows.begin(), rows.end(), [&](const auto& r) { return r.groupID == group.id; }))
                << c.kind;
    }
    EXPECT_EQ(resets.size(), 0);
}

// Merged on several threads at once, runs of many equal items cut anywhere among them included.
TEST(InParallel, SortsAsOneThreadDoesAtEverySize) {
    std::mt19937 random(51);
    for (const std::size_t size : {0u, 255u, 300u, 777u, 2049u, 100003u}) {
        for (const unsigned distinct : {3u, 1000u, 1u << 30}) {
            std::vector<std::pair<unsigned, unsigned>> items(size);
            for (auto& item : items) item = {static_cast<unsigned>(random() % distinct), static_cast<unsigned>(random() % 4)};
            auto expected = items;
            std::sort(expected.begin(), expected.end());
            sortInParallel(items, std::less<>());
            EXPECT_EQ(items, expected) << size << " items, " << distinct << " keys";
        }
    }
}

// Several callers at once, one of them from inside another's share, all on the same workers: each
// share runs once, and a call returns only when all of its shares have.
TEST(InParallel, SharesRunOnceWhenCallsOverlapAndNest) {
    constexpr std::size_t kCallers = 4, kShares = 9, kNested = 5;
    std::array<std::array<std::atomic<int>, kShares + kNested>, kCallers> runs{};
    std::vector<std::thread> callers;
    for (std::size_t c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < 50; ++round)
                onThreads(kShares, [&](std::size_t t) {
                    ++runs[c][t];
                    if (t == 3) {
                        std::atomic<std::size_t> nestedDone{0};
                        onThreads(kNested, [&](std::size_t n) {
                            ++runs[c][kShares + n];
                            ++nestedDone;
                        });
                        EXPECT_EQ(nestedDone, kNested);
                    }
                });
        });
    for (auto& caller : callers) caller.join();
    for (std::size_t c = 0; c < kCallers; ++c)
        for (std::size_t t = 0; t < kShares + kNested; ++t) EXPECT_EQ(runs[c][t], 50) << "caller " << c << ", share " << t;
}

// A throw from the caller's own share comes back to it, after the shares the workers took have ended:
// they use the caller's locals.
TEST(InParallel, AThrowComesBackOnceTheOtherSharesHaveEnded) {
    std::atomic<int> running{0};
    EXPECT_THROW(onThreads(8,
                           [&](std::size_t t) {
                               if (t == 0) {
                                   // Once a worker is inside, so that there is one to wait for.
                                   for (int wait = 0; running == 0 && wait < 1000; ++wait)
                                       std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                   throw std::runtime_error("share 0");
                               }
                               ++running;
                               std::this_thread::sleep_for(std::chrono::milliseconds(20));
                               --running;
                           }),
                 std::runtime_error);
    EXPECT_EQ(running, 0);
}

// A throw from a share a worker took comes back to the caller too, once every share has ended.
TEST(InParallel, AWorkersThrowComesBackToTheCaller) {
    std::atomic<int> entered{0}, running{0};
    EXPECT_THROW(onThreads(8,
                           [&](std::size_t t) {
                               ++entered;
                               if (t == 0) {
                                   // The caller's own share: the others are on workers meanwhile.
                                   for (int wait = 0; entered < 2 && wait < 1000; ++wait)
                                       std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                   return;
                               }
                               ++running;
                               std::this_thread::sleep_for(std::chrono::milliseconds(5));
                               --running;
                               throw std::runtime_error("a worker's share");
                           }),
                 std::runtime_error);
    EXPECT_EQ(running, 0);
}

std::size_t threadsOfProcess() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// The workers stay while work keeps coming and end once none has for a while, as after a lock: what
// they held goes back with them.
TEST(InParallel, TheWorkersEndOnceNoWorkHasComeForAWhile) {
    const std::size_t workers = threadsFor(1u << 20) - 1;
    if (workers == 0) GTEST_SKIP() << "one processor: no workers";
    std::atomic<std::size_t> during{0};
    onThreads(workers + 1, [&](std::size_t t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (t == 0) during = threadsOfProcess();
    });
    std::size_t after = threadsOfProcess();
    for (int wait = 0; after + workers > during && wait < 300; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        after = threadsOfProcess();
    }
    EXPECT_LE(after + workers, during);
}

// The exit waits for the workers to have left the process: their teardown must not run beside exit
// handlers.
TEST(InParallel, TheExitWaitsForTheWorkersToHaveLeft) {
    onThreads(8, [](std::size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
    awaitWorkerThreadsEnded();
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        EXPECT_NE(name, inparallel::kWorkerName);
    }
}

// A whole read of several hundred items is opened, ordered and counted on several threads: what the
// listing takes in is what the items give one by one, in the order names compare, whether or not the
// read made search keys, and part reads carry on from it.
TEST(VaultListing, AWholeReadOnSeveralThreadsGivesWhatTheItemsGiveOneByOne) {
    OpenVault v;
    const auto work = v.group("Work");
    // Names equal but for case, accents or the identifier; not ASCII; with controls the list drops.
    const std::vector<std::string> stems{"alpha", "Alpha", "ALPHA",  "\u00C4rger", "\u00E4rger", "Zeta",  "zeta ",
                                         "Tab\there", "tab here", "\u65E5\u672C", "\u00E9mile", "Emile", "10", "9",
                                         "a-b", "a b", "\u00DF", "ss"};
    const auto login = [](std::string name, bool withCode) {
        ItemPayload p;
        p.name = std::move(name);
        p.fields.push_back({"password", ItemField::Kind::password, "p", true});
        if (withCode) p.fields.push_back({"otp", ItemField::Kind::otp, kCode, true});
        return p;
    };
    int made = 0;
    for (const std::string tier : {"injectable", "human_gated", "ai_hidden"}) {
        std::vector<ItemPayload> batch;
        for (int i = 0; i < 240; ++i, ++made)
            batch.push_back(login(stems[made % stems.size()] + (made % 5 == 0 ? "" : " " + std::to_string(made % 40)),
                                  made % 7 == 0));
        await(v.m.addItems(std::move(batch), "login", tier));
    }
    v.item("alpha", work);
    v.item("Fieldless", std::nullopt, {});
    const auto unreadable = v.item("Unreadable");
    v.sql("UPDATE items SET contentBlob = x'00' WHERE id = '" + unreadable.text() + "'");

    // Listed one by one, the rows keep the order the store reads them in, whichever thread opened them.
    std::vector<Uuid> stored, listed;
    for (const auto& group : v.peek->collections())
        for (const auto& item : v.peek->items(group.id, VaelStore::ItemOrder::byNameBlob)) stored.push_back(item.id);
    for (const auto& row : await(v.m.listItems())) listed.push_back(row.id);
    std::erase_if(stored, [&](const Uuid& id) { return std::find(listed.begin(), listed.end(), id) == listed.end(); });
    EXPECT_EQ(listed, stored);

    const auto expect = [&](const VaultListing& listing, const std::string& kind) {
        auto rows = await(v.m.listItems());
        const DisplayOrder order;
        std::sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return order.before(a.name, a.id, b.name, b.id); });
        ASSERT_EQ(listing.rows(), rows) << kind;
        std::vector<AppModel::CodeRow> codes;
        for (const auto& code : await(v.m.listCodes())) codes.push_back(code);
        std::sort(codes.begin(), codes.end(), [&](const auto& a, const auto& b) { return order.before(a.name, a.id, b.name, b.id); });
        EXPECT_EQ(listing.codes(), codes) << kind;
        const auto shown = [](const std::string& name) {
            return QString::fromStdString(displayLine(QString::fromStdString(name).toStdString())).toCaseFolded();
        };
        const auto& keys = listing.searchKeys();
        ASSERT_EQ(keys.size(), rows.size()) << kind;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(listing.row(rows[i].id), &listing.rows()[i]) << kind << " " << rows[i].name;
            EXPECT_EQ(listing.sharesName(rows[i]), std::count_if(rows.begin(), rows.end(), [&](const auto& r) {
                                                       return shown(r.name) == shown(rows[i].name);
                                                   }) > 1)
                << kind << " " << rows[i].name;
            EXPECT_EQ(keys[i].name, LocalizedSearch::key(rows[i].name)) << kind;
            EXPECT_EQ(keys[i].fieldLabel, LocalizedSearch::key(rows[i].fieldLabel)) << kind;
        }
        for (const std::string tier : {"injectable", "human_gated", "ai_hidden"})
            EXPECT_EQ(listing.tierCount(tier), std::count_if(rows.begin(), rows.end(), [&](const auto& r) { return r.aiAccess == tier; }))
                << kind << " " << tier;
        for (const auto& group : {work, rows.front().groupID})
            EXPECT_EQ(listing.groupRowCount(group),
                      std::count_if(rows.begin(), rows.end(), [&](const auto& r) { return r.groupID == group; }))
                << kind;
    };
    for (const bool keyed : {true, false}) {
        const std::string kind = keyed ? "keyed" : "not keyed";
        VaultListing listing;
        listing.apply(await(v.m.readListing(std::nullopt, keyed)));
        ASSERT_EQ(listing.rows().size(), 3u * 240 + 1) << kind;
        expect(listing, kind);
        // A part read carries on from the whole one.
        await(v.m.deleteItem(listing.rows()[5].id));
        await(v.m.moveItem(listing.rows()[50].id, work));
        v.item("ALPHA " + kind);
        auto part = await(v.m.readListing(listing.basis(), keyed));
        ASSERT_FALSE(part.whole) << kind;
        listing.apply(std::move(part));
        expect(listing, kind + ", then a part read");
    }
}

// Rows stay where they were put while the order of them changes: bursts of rows taken out, renamed and
// put in, fewer than were taken out and then more, leave every row found at the place it is shown at,
// its search keys beside it (made with the read or only later), and nothing of a row gone.
TEST(VaultListing, BurstsOfRowsTakenOutAndPutInLeaveEachRowFoundWhereItIsShown) {
    for (const bool keyed : {true, false}) {
        const std::string kind = keyed ? "keyed" : "keyed later";
        OpenVault v;
        SessionWrites writes{v};
        std::vector<Uuid> ids;
        for (int i = 0; i < 60; ++i) ids.push_back(v.item("item " + std::to_string(100 + i)));
        VaultListing listing;
        listing.apply(await(v.m.readListing(std::nullopt, keyed)));
        VaultWindowModel window(v.m);
        await(window.refresh());
        ItemListModel list(window);
        std::vector<Uuid> gone;
        const auto expect = [&](const std::string& step) {
            auto rows = await(v.m.listItems());
            VaultWindowModel::sortForList(rows);
            ASSERT_EQ(listing.rows(), rows) << kind << ", " << step;
            const auto keys = listing.searchKeys();
            ASSERT_EQ(keys.size(), rows.size()) << kind << ", " << step;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                EXPECT_EQ(listing.placeOf(rows[i].id), i) << kind << ", " << step << " " << rows[i].name;
                EXPECT_EQ(listing.row(rows[i].id), &listing.rows()[i]) << kind << ", " << step;
                EXPECT_EQ(keys[i].name, LocalizedSearch::key(rows[i].name)) << kind << ", " << step;
                EXPECT_EQ(keys[i].fieldLabel, LocalizedSearch::key(rows[i].fieldLabel)) << kind << ", " << step;
                EXPECT_EQ(list.indexOf(rows[i].id).row(), static_cast<int>(i)) << kind << ", " << step;
            }
            for (const auto& id : gone) {
                EXPECT_FALSE(listing.row(id)) << kind << ", " << step;
                EXPECT_FALSE(list.indexOf(id).isValid()) << kind << ", " << step;
            }
            EXPECT_EQ(list.rows(), window.visibleRows()) << kind << ", " << step;
        };
        const auto read = [&] {
            auto part = await(v.m.readListing(listing.basis(), keyed));
            ASSERT_FALSE(part.whole) << kind;
            listing.apply(std::move(part));
            await(window.refresh());
        };
        const auto remove = [&](std::size_t at) {
            await(v.m.deleteItem(ids[at]));
            gone.push_back(ids[at]);
        };
        for (std::size_t at = 0; at < ids.size(); at += 6) remove(at);
        for (std::size_t at = 1; at < ids.size(); at += 12)
            writes.reseal(ids[at], [&](ItemPayload& p) { p.name = "moved " + std::to_string(ids.size() - at); });
        ids.push_back(v.item("late"));
        read();
        expect("fewer put in than taken out");

        for (std::size_t at = 3; at < ids.size(); at += 4)
            if (std::find(gone.begin(), gone.end(), ids[at]) == gone.end()) remove(at);
        for (int i = 0; i < 25; ++i) ids.push_back(v.item((i % 2 ? "added " : "item 0") + std::to_string(i * 7)));
        read();
        expect("more put in than taken out");

        v.group("Home");  // the window reads whole
        listing.apply(await(v.m.readListing(std::nullopt, keyed)));
        await(window.refresh());
        expect("then read whole");
    }
}

TEST(VaultListing, APartReadContinuesOnlyItsOwnListing) {
    OpenVault v;
    VaultListing listing;
    listing.apply(await(v.m.readListing(std::nullopt)));
    const auto start = listing.basis();
    v.item("One");
    auto first = await(v.m.readListing(start));
    ASSERT_FALSE(first.whole);
    listing.apply(std::move(first));
    v.item("Two");
    EXPECT_FALSE(listing.accepts(await(v.m.readListing(start))));  // from a mark this listing has left
    EXPECT_TRUE(listing.accepts(await(v.m.readListing(listing.basis()))));

    // Another session's store: everything again.
    await(v.m.lock());
    auto locked = await(v.m.readListing(listing.basis()));
    EXPECT_TRUE(locked.whole);
    EXPECT_FALSE(locked.basis);
    EXPECT_FALSE(locked.prepared);
}

// A store that fails a read shows as what could be read, with the window's error sentence, never as a
// silently empty vault; the listing is then read whole again and, read in full, takes the sentence away.
TEST(VaultListing, AListingThatCannotBeReadSaysSoUntilOneIsReadInFull) {
    OpenVault v;
    v.item("Alpha");
    VaultListing listing;
    listing.apply(await(v.m.readListing(std::nullopt)));
    ASSERT_EQ(listing.rows().size(), 1u);
    EXPECT_FALSE(v.m.errorMessage());

    v.sql("ALTER TABLE items RENAME TO items_away");
    auto broken = await(v.m.readListing(std::nullopt));
    EXPECT_TRUE(broken.unreadable);
    EXPECT_EQ(v.m.errorMessage(), std::string(AppModel::kListingUnreadable));
    listing.apply(std::move(broken));

    v.sql("ALTER TABLE items_away RENAME TO items");
    auto again = await(v.m.readListing(listing.basis()));
    EXPECT_TRUE(again.whole);  // not continued from a listing read in part
    EXPECT_FALSE(again.unreadable);
    listing.apply(std::move(again));
    ASSERT_EQ(listing.rows().size(), 1u);
    EXPECT_EQ(listing.rows().front().name, "Alpha");
    EXPECT_FALSE(v.m.errorMessage());

    // Another error's sentence is not the listing's to take away.
    v.m.setErrorMessage("Couldn't delete the item.");
    await(v.m.readListing(listing.basis()));
    EXPECT_EQ(v.m.errorMessage(), "Couldn't delete the item.");
}

TEST(VaultWindow, RefreshesOneAtATimeAndTheLastSeesEveryWrite) {
    OpenVault v;
    VaultWindowModel window(v.m);
    await(window.refresh());
    v.item("One");
    auto first = window.refresh();
    v.item("Two");
    auto second = window.refresh();  // waits for the first, then reads what it missed
    await(std::move(second));
    await(std::move(first));
    auto rows = await(v.m.listItems());
    VaultWindowModel::sortForList(rows);
    EXPECT_EQ(window.rows(), rows);
    EXPECT_EQ(window.rows().size(), 2u);
}

}  // namespace
}  // namespace vael
