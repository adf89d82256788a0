/*
 * Tests AppModel's sharing wiring through the SharingVault fixture: an unlocked model built with a
 * scripted invite API, a recording sync API and an accepting bootstrap API, plus a second
 * VaelStore on the replica file to read what was written. The tests cover the sharing context made
 * for the default collection and rotation of the local collection key with its item keys and
 * project names. They also cover rollback when the local write or the server step fails, writes
 * that race a rotation, re-wrapping of queued pending changes, and a lock during the server call.
 * Calls are held and released with holdOn and letGo on the scripted API, and spinUntil pumps
 * events until a condition holds.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/model/sharing/AcceptInviteViewModel.h"
#include "app/model/sharing/RotateCollectionViewModel.h"
#include "model/ItemFixtures.h"
#include "model/SharingFixtures.h"
#include "store/RecordJson.h"

namespace vael::testing {
namespace {

// An unlocked model whose invite interface is scripted; a second connection peeks at the replica.
struct SharingVault : ::testing::Test {
    // Declared before h because members initialise in declaration order and h's initialiser passes
    // this pointer to services(); swapping the two would hand over a null pointer.
    std::shared_ptr<ScriptedInviteAPI> invites = std::make_shared<ScriptedInviteAPI>();
    ModelHarness h{services(invites)};
    AppModel& m = *h.model;
    std::unique_ptr<VaelStore> peek;
    // Gives the single listed member real x25519 and ed25519 keys, so rotations have someone to
    // seal the new key to.
    TestAccount member;

    // Static so it can run inside h's member initialiser, before the fixture's body exists.
    static AppModelServices services(std::shared_ptr<ScriptedInviteAPI> invites) {
        AppModelServices s;
        s.syncAPI = std::make_shared<RecordingSyncAPI>();
        s.bootstrapAPI = std::make_shared<AcceptingBootstrapAPI>();
        s.inviteAPI = std::move(invites);
        // Rotation and sharing tests read the public base URL derived from this value.
        s.serverBaseURL = "https://vael.example:8443/api/v1";
        return s;
    }
    void SetUp() override {
        h.create();
        ASSERT_TRUE(m.hasSession());
        // Opened only after create(), on the same replica path as the session's store.
        peek = std::make_unique<VaelStore>(h.home.paths().replica);
        // One member with an empty server fingerprint; ServerRefusals clears this list to reach
        // kNoMembers.
        invites->members = {MemberDTO{Uuid::random(), "member", "", member.x25519(), member.ed25519()}};
    }
    // Names are read through the session's own listing and sorted, so comparisons don't depend on
    // listing order.
    std::vector<std::string> itemNames() {
        std::vector<std::string> names;
        for (const auto& row : await(m.listItems())) names.push_back(row.name);
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> projectNames() {
        std::vector<std::string> names;
        for (const auto& project : await(m.vaultTree())) names.push_back(project.name);
        std::sort(names.begin(), names.end());
        return names;
    }
    // Writes straight to the replica with raw SQLite to plant faults, such as a trigger or a
    // dropped table, that the model cannot see coming.
    void execSQL(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(h.home.paths().replica.c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);  // the session's store may be writing
        // On failure, SQLite's error text is printed with the expectation.
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
};

// The context is for the default collection with the caller as owner. The public base URL is
// serverBaseURL with its path dropped, and the one folder is named "local". The key in the context
// is the same group key the model holds. Once the session is locked no context or rotation model
// is made.
TEST_F(SharingVault, TheContextSharesTheDefaultGroupUnderTheOpenKey) {
    auto context = m.makeSharingContext();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->api, m.inviteAPI());
    EXPECT_EQ(context->orgID, AppModel::localOrgID());
    EXPECT_EQ(context->callerRole, "owner");
    EXPECT_EQ(context->orgLabel, "Personal");
    EXPECT_EQ(context->inviterLabel, "You");
    EXPECT_EQ(context->publicBaseURL, "https://vael.example:8443");
    EXPECT_EQ(context->folders, (std::vector<SharingFolder>{{AppModel::localCollectionID(), "local"}}));
    ASSERT_EQ(context->collectionKeys.size(), 1u);
    EXPECT_TRUE(sameGroupKey(*m.vault(), *m.collectionKey(), *m.vault(),
                             context->collectionKeys.at(AppModel::localCollectionID())));

    EXPECT_EQ(m.makeAcceptInviteViewModel("tok")->ownFingerprint(),
              ModelHarness::sharedVault().accountPublicKeys.fingerprint());
    h.lock();
    EXPECT_FALSE(m.makeSharingContext());
    EXPECT_FALSE(m.makeRotateCollectionViewModel(0));
    std::filesystem::remove(h.home.paths().vaultConfig);
    // With the vault config file removed, the accept model has no own fingerprint to show.
    EXPECT_EQ(m.makeAcceptInviteViewModel("tok")->ownFingerprint(), "");
}

TEST_F(SharingVault, RotationSwitchesTheGroupItemsAndProjectNamesTogether) {
    await(m.addItem("GitHub", "token", "ghp-1", "injectable", std::nullopt));
    await(m.addItem("AWS", "key", "aws-1", "injectable", std::nullopt));
    ASSERT_TRUE(await(m.createProject("Work")));
    const auto before = peek->collection(AppModel::localCollectionID())->wrappedKey;

    // 3 is the current epoch; the server receives 4, and both item keys are re-wrapped under the
    // new key.
    await(m.rotateLocalCollection(3));
    EXPECT_EQ(m.errorMessage(), std::nullopt);
    EXPECT_EQ(invites->rotatedEpoch, 4u);
    EXPECT_EQ(invites->rotatedItemKeys.size(), 2u);
    EXPECT_NE(peek->collection(AppModel::localCollectionID())->wrappedKey, before);
    EXPECT_EQ(itemNames(), (std::vector<std::string>{"AWS", "GitHub"}));
    // "Personal" is the default project and "Work" was created above; both names still read after
    // the switch.
    EXPECT_EQ(projectNames(), (std::vector<std::string>{"Personal", "Work"}));

    // The stored group key is the new one: the next session opens everything.
    h.lock();
    // Unlocking again loads the stored group key from the replica, so readable items here prove
    // the new key was written.
    h.unlock();
    EXPECT_EQ(itemNames(), (std::vector<std::string>{"AWS", "GitHub"}));
    EXPECT_EQ(projectNames(), (std::vector<std::string>{"Personal", "Work"}));
}

// The trigger makes every UPDATE on projects abort, so the local part of the rotation fails after
// the server call was made once. The collection row and item rows equal their snapshots, and items
// still open under the old key.
TEST_F(SharingVault, AFailedLocalUpdateWritesNothingAndKeepsTheOldKey) {
    await(m.addItem("GitHub", "token", "ghp-1", "injectable", std::nullopt));
    const auto group = peek->collection(AppModel::localCollectionID());
    const auto items = peek->items(AppModel::localCollectionID());
    // RAISE(ABORT) rolls back the statement, and the model reports kLocalRotationFailed.
    execSQL("CREATE TRIGGER refuse BEFORE UPDATE ON projects BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    await(m.rotateLocalCollection(0));
    EXPECT_EQ(invites->count("rotateCollectionKey"), 1);
    EXPECT_EQ(m.errorMessage(), std::optional<std::string>(AppModel::kLocalRotationFailed));
    EXPECT_EQ(peek->collection(AppModel::localCollectionID()), group);
    EXPECT_EQ(peek->items(AppModel::localCollectionID()), items);
    EXPECT_EQ(itemNames(), std::vector<std::string>{"GitHub"});
}

// With no members the rotation stops at kNoMembers. With the items table gone, reading item keys
// fails before any server call, so the call count is unchanged.
TEST_F(SharingVault, ServerRefusalsAndUnreadableItemsChangeNothingLocally) {
    invites->members.clear();
    await(m.rotateLocalCollection(0));
    EXPECT_EQ(m.errorMessage(), std::optional<std::string>(RotateCollectionViewModel::kNoMembers));

    invites->members = {MemberDTO{Uuid::random(), "member", "", member.x25519(), member.ed25519()}};
    const auto callsBefore = invites->calls().size();
    execSQL("DROP TABLE items;");
    await(m.rotateLocalCollection(0));
    EXPECT_EQ(m.errorMessage(), std::optional<std::string>(AppModel::kRotationFailed));
    EXPECT_EQ(invites->calls().size(), callsBefore);  // nothing asked, nothing sent
}

// Records the outcome in flags owned by the caller; the test keeps them alive on its stack until
// spinUntil sees one set.
QCoro::Task<> addLate(AppModel* model, bool* added, std::exception_ptr* failure) {
    try {
        co_await model->addItem("Late", "token", "late-1", "injectable", std::nullopt);
        *added = true;
    } catch (...) {
        *failure = std::current_exception();
    }
}

// The server's rotate call is held while an add to the default collection starts. The add must
// neither land during the wait nor succeed after it, and an add begun after the switch succeeds.
TEST_F(SharingVault, WritesToTheDefaultGroupWaitForTheKeySwitch) {
    await(m.addItem("GitHub", "token", "ghp-1", "injectable", std::nullopt));
    invites->holdOn("rotateCollectionKey");
    auto rotating = m.rotateLocalCollection(0);
    // Waits until the rotation is parked inside the scripted server call.
    ASSERT_TRUE(spinUntil([&] { return invites->waiting("rotateCollectionKey"); }));

    // Began under the key being retired: it waits, then fails rather than land under that key.
    std::exception_ptr failure;
    bool added = false;
    auto adding = addLate(&m, &added, &failure);
    // Fifty event-loop passes give the add every chance to write if it did not wait; the row count
    // shows it didn't.
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(peek->items(AppModel::localCollectionID()).size(), 1u);

    invites->letGo();
    QCoro::waitFor(std::move(rotating));
    ASSERT_TRUE(spinUntil([&] { return added || failure; }));
    EXPECT_FALSE(added);
    // Only GitHub's key was re-wrapped; the late item was never part of the rotation.
    EXPECT_EQ(invites->rotatedItemKeys.size(), 1u);
    EXPECT_EQ(itemNames(), std::vector<std::string>{"GitHub"});

    // Begun after the switch, under the new key.
    await(m.addItem("Later", "token", "later-1", "injectable", std::nullopt));
    EXPECT_EQ(itemNames(), (std::vector<std::string>{"GitHub", "Later"}));
}

// An item change still waiting for the server is sent as it was queued: its item key must open under
// the group key the server holds after the rotation.
TEST_F(SharingVault, RotationRewrapsTheItemKeysOfQueuedChanges) {
    ItemPayload payload;
    payload.name = "GitHub";
    // setOTPField below queues exactly one pending change whose body holds a sealed item key.
    const auto id = await(m.addItem(std::move(payload), "login", "injectable", std::nullopt));
    await(m.setOTPField(id, "JBSWY3DPEHPK3PXP"));
    ASSERT_EQ(peek->pendingOps(id).size(), 1u);

    await(m.rotateLocalCollection(0));
    ASSERT_EQ(m.errorMessage(), std::nullopt);
    // Decodes the queued body from its JSON blob and opens it with the session's current, new,
    // group key.
    const auto queued = itemBodyFromJson(textView(peek->pendingOps(id).front().payloadBlob));
    const auto opened = itemlayout::openPayload(*m.vault(), queued.toRecord(false), *m.collectionKey());
    EXPECT_EQ(opened.name, "GitHub");
    // The one field is the OTP field set above.
    EXPECT_EQ(opened.fields.size(), 1u);
}

// Locked while the server takes the new key: the local copy still switches to it.
TEST_F(SharingVault, ALockDuringTheRotationsServerCallKeepsTheNewKey) {
    await(m.addItem("GitHub", "token", "ghp-1", "injectable", std::nullopt));
    const auto before = peek->collection(AppModel::localCollectionID())->wrappedKey;
    invites->holdOn("rotateCollectionKey");
    auto rotating = m.rotateLocalCollection(0);
    ASSERT_TRUE(spinUntil([&] { return invites->waiting("rotateCollectionKey"); }));
    // The lock is requested while the server call is held; the rotation is finished first, then
    // the lock.
    auto locking = m.lock();
    invites->letGo();
    QCoro::waitFor(std::move(rotating));
    QCoro::waitFor(std::move(locking));
    EXPECT_EQ(m.phase(), AppModel::Phase::locked);
    // The local wrapped key changed even though the session locked meanwhile, and unlocking opens
    // the item under it.
    EXPECT_NE(peek->collection(AppModel::localCollectionID())->wrappedKey, before);

    h.unlock();
    EXPECT_EQ(itemNames(), std::vector<std::string>{"GitHub"});
}

}  // namespace
}  // namespace vael::testing
