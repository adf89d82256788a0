// Two writers of one item: agent connections on their own threads, each held inside its server call
// so that the other runs exactly where a lost update or an undone deletion would happen.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "OpsFixtures.h"

using namespace vael;
using namespace vael::testing;
using Kind = ItemField::Kind;
using Op = VaultUDSRequest::Op;
using MCase = VaultUDSManagementError::Case;

namespace {

// Holds the first call of `method` until released.
class HeldCall {
public:
    HeldCall(test::ScriptedSyncAPI& api, std::string method) {
        api.onCall([this, method = std::move(method)](const test::ScriptedSyncAPI::Call& call) {
            if (call.method != method || taken_.exchange(true)) return;
            std::unique_lock lock(mutex_);
            entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        });
    }
    void waitUntilEntered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::atomic<bool> taken_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

VaultUDSRequest update(std::optional<std::string> value, std::optional<std::string> url) {
    auto r = request(Op::secretUpdate);
    r.ref = "vael://local/Deploy/token";
    r.value = std::move(value);
    r.url = std::move(url);
    return r;
}

// Runs `second` while `first` waits inside its server call, then lets `first` go on. The pause only
// gives `second` the chance to run ahead; a sound store gives the same result without it.
template <class First, class Second>
void interleave(HeldCall& held, First first, Second second) {
    std::thread one(first);
    held.waitUntilEntered();
    std::thread two(second);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.release();
    one.join();
    two.join();
}

}  // namespace

TEST(ItemSourceConcurrency, TwoConnectionsChangingOneItemKeepBothChanges) {
    OpsEnv env;
    auto row = env.addItem(kDefaultGroup, payload("Deploy", {field("token", Kind::token, "old")}));
    HeldCall held(*env.api, "putItem");
    interleave(
        held, [&] { env.source->updateSecret(update("new value", std::nullopt), approveAll); },
        [&] { env.source->updateSecret(update(std::nullopt, "https://b.example"), approveAll); });

    const auto stored = env.payloadOf(row.id);
    EXPECT_EQ(stored.fields.front().value, "new value");
    EXPECT_EQ(stored.url, "https://b.example");
}

TEST(ItemSourceConcurrency, AnsweredDeletionIsNeverUndoneByAnUpdateInFlight) {
    OpsEnv env;
    auto row = env.addItem(kDefaultGroup, payload("Deploy", {field("token", Kind::token, "old")}));
    HeldCall held(*env.api, "putItem");
    VaultUDSDeleteResult deleted;
    interleave(
        held, [&] { env.source->updateSecret(update("new value", std::nullopt), approveAll); },
        [&] {
            auto r = request(Op::secretDelete);
            r.ref = "vael://local/Deploy/token";
            deleted = env.source->deleteSecret(r, approveAll);
        });

    EXPECT_TRUE(deleted.deleted);
    EXPECT_TRUE(env.store->item(row.id)->deleted);
    // Any later update answers "not found" and leaves the tombstone.
    EXPECT_EQ(managementError([&] { env.source->updateSecret(update("again", std::nullopt), approveAll); }),
              MCase::notFound);
    EXPECT_TRUE(env.store->item(row.id)->deleted);
}

TEST(ItemSourceConcurrency, BrowserSaveAndAnUpdateOfOneLoginKeepBoth) {
    OpsEnv env;
    auto row = env.addItem(kDefaultGroup,
                           payload("Deploy", {field("username", Kind::username, "ann", false),
                                              field("token", Kind::password, "old")},
                                   "https://login.example.com"));
    HeldCall held(*env.api, "putItem");
    interleave(
        held,
        [&] {
            auto r = request(Op::secretUpdate);
            r.ref = "vael://local/Deploy/username";
            r.allowedHosts = std::vector<std::string>{"api.example.com"};
            env.source->updateSecret(r, approveAll);
        },
        [&] {
            auto r = request(Op::browserSave);
            r.url = "https://login.example.com";
            r.username = "ann";
            r.value = "fresh";
            env.source->browserSave(r);
        });

    const auto stored = env.payloadOf(row.id);
    EXPECT_EQ(stored.fields.back().value, "fresh");
    EXPECT_EQ(stored.allowedHosts, std::vector<std::string>{"api.example.com"});
}

// One lock per record: a record held for long never holds another, whatever their ids; writers of
// one record take turns; nothing is kept once everyone is done.
TEST(RecordWriteLocksTest, AHeldRecordHoldsNoOtherAndEntriesGoWhenDone) {
    RecordWriteLocks locks;
    const auto held = Uuid::random();
    auto lock = locks.lock(held);
    for (int i = 0; i < 256; ++i) {
        auto other = std::async(std::launch::async, [&] { return locks.lock(Uuid::random()).owns_lock(); });
        ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_TRUE(other.get());
    }
    std::atomic<bool> entered{false};
    auto same = std::async(std::launch::async, [&] {
        auto second = locks.lock(held);
        entered = true;
    });
    EXPECT_EQ(same.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_FALSE(entered);
    lock.unlock();
    ASSERT_EQ(same.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(entered);
    EXPECT_EQ(locks.recordsInUse(), 0u);
}

// A move into a group, or a group made in a project, while its approved deletion is under way: the
// deletion either takes it too or goes first, and its answer says all of what happened.
TEST(ItemSourceConcurrency, NothingMovedOrMadeDuringADeletionIsLeftLiveUnderIt) {
    OpsEnv env;
    auto doomed = env.addGroup("doomed");
    auto counted = env.addItem(doomed.id, payload("counted", {field("token", Kind::token, "1")}));
    auto mover = env.addItem(kDefaultGroup, payload("mover", {field("password", Kind::password, "2")}));
    HeldCall held(*env.api, "deleteItem");
    std::optional<MCase> deleteFailure;
    std::optional<MCase> moveFailure;
    interleave(
        held,
        [&] {
            auto r = request(Op::groupDelete);
            r.group = "doomed";
            deleteFailure = managementError([&] { env.source->deleteGroup(r, approveAll); });
        },
        [&] {
            auto r = request(Op::secretUpdate);
            r.ref = "vael://local/mover/password";
            r.group = "doomed";
            moveFailure = managementError([&] { env.source->updateSecret(r, approveAll); });
        });

    const bool groupGone = env.store->collection(doomed.id)->deleted;
    EXPECT_EQ(groupGone, !deleteFailure);
    EXPECT_EQ(env.store->item(counted.id)->deleted, groupGone);
    const auto moved = *env.store->item(mover.id);
    EXPECT_FALSE(moved.deleted && !moveFailure);
    EXPECT_TRUE(!groupGone || moved.collectionId != doomed.id || moved.deleted);
}

TEST(ItemSourceConcurrency, AGroupMadeInAProjectBeingDeletedIsNotLeftUnderIt) {
    OpsEnv env;
    auto project = env.addProject("Doomed", 1);
    auto group = env.addGroup("old", std::nullopt, project.id, 1);
    env.addItem(group.id, payload("counted", {field("token", Kind::token, "1")}));
    HeldCall held(*env.api, "deleteItem");
    std::optional<MCase> deleteFailure;
    interleave(
        held,
        [&] {
            auto r = request(Op::projectDelete);
            r.project = "Doomed";
            deleteFailure = managementError([&] { env.source->deleteProject(r, approveAll); });
        },
        [&] {
            auto r = request(Op::groupCreate);
            r.name = "new";
            r.project = project.id.text();
            managementError([&] { env.source->createGroup(r); });
        });

    EXPECT_FALSE(deleteFailure);
    EXPECT_TRUE(env.store->project(project.id)->deleted);
    for (const auto& row : env.store->collections(project.id)) EXPECT_TRUE(row.deleted) << row.id.text();
}

TEST(ItemSourceConcurrency, AGroupDeletionNamesTheOwnersOlderGuardedItemsBeforeAnAgentsNewOnes) {
    OpsEnv env;
    auto group = env.addGroup("Work");
    env.addItem(group.id, payload("Prod DB root password", {field("password", Kind::password, "p")}), "humanGated");
    env.clock->advance(std::chrono::seconds(5));
    for (const auto* name : {"AAA temp 1", "AAA temp 2", "AAA temp 3"}) {
        auto r = request(Op::secretCreate);
        r.name = name;
        r.value = "v";
        r.group = "Work";
        env.source->createSecret(r);
    }
    std::string asked;
    auto r = request(Op::groupDelete);
    r.group = "Work";
    EXPECT_EQ(managementError([&] {
                  env.source->deleteGroup(r, [&](const std::string& prompt) {
                      asked = prompt;
                      return false;
                  });
              }),
              MCase::cancelled);
    EXPECT_NE(asked.find("\"Prod DB root password\""), std::string::npos) << asked;
}

namespace {

struct RevealCase {
    const char* what;
    std::function<void(OpsEnv&, ItemRecord row)> change;
    std::optional<std::string> value;
    UDSAIAccess tier = UDSAIAccess::injectable;
};

// Writes that land between a reveal's lookup and its open, and what the open answers after each.
std::vector<RevealCase> writesBetweenLookupAndOpen() {
    using Case = RevealCase;
    const auto resealed = [](OpsEnv& env, ItemRecord& row, const std::string& name, const std::string& value) {
        auto sealed = env.vault->sealBlob(encodeItemPayload(payload(name, {field("f", Kind::token, value)})), row.id,
                                          env.defaultKey);
        row.nameBlob = row.contentBlob = sealed.blob;
        row.wrappedItemKey = sealed.wrappedKey;
    };
    const std::vector<Case> cases{
        {"nothing written", [](OpsEnv&, ItemRecord) {}, "v1"},
        {"written by this store (a sync, the window)",
         [resealed](OpsEnv& env, ItemRecord row) {
             resealed(env, row, "alpha", "v2");
             env.store->upsertItem(row);
         },
         "v2"},
        {"written by another connection",
         [resealed](OpsEnv& env, ItemRecord row) {
             resealed(env, row, "alpha", "v2");
             VaelStore(env.dir.file("replica.sqlite").string()).upsertItem(row);
         },
         "v2"},
        {"updated by an agent",
         [](OpsEnv& env, ItemRecord) {
             auto update = request(Op::secretUpdate);
             update.ref = "vael://local/alpha/f";
             update.value = "agent";
             env.source->updateSecret(update, approveAll);
         },
         "agent"},
        {"made hidden",
         [](OpsEnv& env, ItemRecord row) {
             row.aiAccess = "ai_hidden";
             VaelStore(env.dir.file("replica.sqlite").string()).upsertItem(row);
         },
         "v1", UDSAIAccess::aiHidden},
        {"renamed while another item took its name",
         [resealed](OpsEnv& env, ItemRecord row) {
             resealed(env, row, "beta", "v2");
             env.store->upsertItem(row);
             env.addItem(kDefaultGroup, payload("alpha", {field("f", Kind::token, "other")}));
         },
         "v2"},
        {"deleted", [](OpsEnv& env, ItemRecord row) {
             row.deleted = true;
             env.store->upsertItem(row);
         },
         std::nullopt},
        {"locked", [](OpsEnv& env, ItemRecord) { env.vault->lock(); }, std::nullopt},
        {"another item written", [](OpsEnv& env, ItemRecord) {
             env.addItem(kDefaultGroup, payload("gamma", {field("f", Kind::token, "g")}));
         },
         "v1"},
    };
    return cases;
}

}  // namespace

// A reveal opens the value after the owner's answer, from the row its name lookup read only while
// nothing was written since: whatever is written between the lookup and the open, by this store,
// another connection of the process or an agent, is what the open answers, never the row as found.
TEST(ItemSourceConcurrency, ARevealOpensTheItemAsItIsWhenOpenedNotAsItWasFound) {
    for (const auto& c : writesBetweenLookupAndOpen()) {
        OpsEnv env;
        const auto item = env.addItem(kDefaultGroup, payload("alpha", {field("f", Kind::token, "v1")}));
        const VaultRef ref{"local", "alpha", "f", VaultRef::Attribute::value};
        // Once to keep the name, once more to be answered from what is kept.
        for (int round = 0; round < 2; ++round) {
            auto candidate = env.source->findForReveal(ref);
            ASSERT_TRUE(candidate) << c.what;
            EXPECT_TRUE(candidate->shown.value.empty()) << c.what;
            if (round == 1) c.change(env, *env.store->item(item.id));
            const auto opened = candidate->open();
            EXPECT_EQ(opened ? std::optional(opened->value) : std::nullopt, round == 0 ? "v1" : c.value) << c.what;
            if (round == 1 && opened) {
                EXPECT_EQ(opened->aiAccess, c.tier) << c.what;
            }
        }
    }
}

// The first lookup of a name opens the row, values and all, for the request that made it: what it
// opened answers only while nothing was written since, of any tier.
TEST(ItemSourceConcurrency, ARevealWhoseLookupOpenedTheRowStillOpensTheItemAsItIsWhenOpened) {
    for (const auto* tier : {"injectable", "human_gated"}) {
        for (const auto& c : writesBetweenLookupAndOpen()) {
            OpsEnv env;
            const auto item = env.addItem(kDefaultGroup, payload("alpha", {field("f", Kind::token, "v1")}), tier);
            auto candidate = env.source->findForReveal({"local", "alpha", "f", VaultRef::Attribute::value});
            ASSERT_TRUE(candidate) << c.what << " " << tier;
            EXPECT_TRUE(candidate->shown.value.empty()) << c.what << " " << tier;
            c.change(env, *env.store->item(item.id));
            const auto opened = candidate->open();
            EXPECT_EQ(opened ? std::optional(opened->value) : std::nullopt, c.value) << c.what << " " << tier;
        }
    }
}
