/*
 * Widget tests for the sharing screens run against a scripted invite server and a fixture owner
 * and invitee account. The SharingScreens fixture fills the server with one member and three
 * invites, and builds the sharing context that each screen takes. Each test drives a screen
 * through its states: loading, failure, retry, keyboard, typed fingerprints and grant. It checks
 * visibility, enabled buttons, error texts and what a screen reader hears. Helpers save optional
 * screenshots and walk the accessibility tree; tests wait on the model's state with `spinUntil`
 * before checking widgets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include "ui/UiFixtures.h"
#include "app/ui/sharing/AddExistingMemberSheet.h"
#include "app/ui/sharing/InviteAcceptScreen.h"
#include "app/ui/sharing/MembersScreen.h"
#include "app/ui/sharing/NewInviteSheet.h"
#include "app/ui/sharing/SharingWidgets.h"
#include "app/ui/sharing/VerifyGrantSheet.h"
#include "model/ItemFixtures.h"
#include "model/SharingFixtures.h"

namespace vael {
namespace {

using testing::child;
using testing::ModelHarness;
using testing::ScriptedInviteAPI;
using testing::settle;
using testing::spinUntil;
using testing::TestAccount;

// The folder every test shares or grants. `kAccount` is the invitee's account id, which the member
// row's object names embed.
const Uuid kFolder = AppModel::localCollectionID();
const Uuid kAccount = Uuid::fromText("AC000000-0000-0000-0000-000000000001");

// Saves what a user would see when VAEL_SHOTS names a folder; the test never depends on it.
void shoot(QWidget* widget, const QString& name) {
    // Without the variable nothing is written and no settling happens, so screenshots never change
    // what a test observes.
    const auto folder = qEnvironmentVariable("VAEL_SHOTS");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    settle();
    widget->grab().save(folder + "/" + name + ".png");
}

struct SharingScreens : ::testing::Test {
    TestAccount owner, invitee;
    std::shared_ptr<ScriptedInviteAPI> api = std::make_shared<ScriptedInviteAPI>();
    std::shared_ptr<InMemoryTrustedKeyStore> pins = std::make_shared<InMemoryTrustedKeyStore>();
    testing::ScriptedTimerSource timers;
    SharingContext context;

    // Runs before each test, so every test starts from this server state and may then change it.
    void SetUp() override {
        // One folder, `kFolder`, named "local", with a fresh collection key from the owner's
        // vault, which the verify and add-member sheets grant.
        context = SharingContext{api, owner.vault, pins, AppModel::localOrgID(), "owner", "Personal", "You",
                                 "https://vael.example", {{kFolder, "local"}}, {{kFolder, owner.vault->newCollectionKey()}}};
        // The server's word on the fingerprint is never shown: the one of the keys it lists is.
        api->members = {MemberDTO{kAccount, "admin", "0000 0000", invitee.x25519(), invitee.ed25519()}};
        // A claimed invite bound to the invitee's account and keys. The verify sheet checks these
        // keys against the typed fingerprint.
        InviteDTO claimed;
        claimed.id = "I-CLAIMED";
        claimed.role = "member";
        claimed.status = "claimed";
        claimed.recipient = "robin@example.com";
        claimed.claimedAccountId = kAccount;
        claimed.inviteeX25519PublicKey = invitee.x25519();
        claimed.inviteeEd25519PublicKey = invitee.ed25519();
        InviteDTO pending;
        pending.id = "I-PENDING";
        pending.role = "viewer";
        pending.status = "pending";
        // Copied from the pending invite and given the status "Claimed", which differs in case
        // from "claimed". The members test expects neither a verify nor a revoke button for it.
        InviteDTO expired = pending;
        expired.id = "I-OTHER";
        expired.status = "Claimed";
        api->invites = {claimed, pending, expired};
        // The invite that `getInvite` returns, and `account` is what a handle lookup returns.
        api->invite = claimed;
        api->account = AccountDTO{kAccount, "robin", invitee.x25519(), invitee.ed25519()};
    }
};

TEST_F(SharingScreens, MembersScreenListsMembersAndInvitesWithTheirButtons) {
    MembersScreen screen(context, timers);
    screen.show();
    // Waits for the first invite fetch to land, so the rows exist before they are looked up.
    ASSERT_TRUE(spinUntil([&] { return api->count("listInvites") == 1 && !screen.invitesModel()->invites().empty(); }));
    settle();
    EXPECT_TRUE(child<QWidget>(&screen, "members.member." + QString::fromStdString(kAccount.text())));
    EXPECT_TRUE(child<QPushButton>(&screen, "members.verify.I-CLAIMED"));
    EXPECT_TRUE(child<QPushButton>(&screen, "members.revoke.I-PENDING"));
    // The "Claimed" invite gets neither button.
    EXPECT_EQ(screen.findChild<QPushButton*>("members.verify.I-OTHER"), nullptr);
    EXPECT_EQ(screen.findChild<QPushButton*>("members.revoke.I-OTHER"), nullptr);
    shoot(&screen, "members");

    // The server goes away: the list stays, and the error line says both lists failed.
    api->failOn("listMembers");
    api->failOn("listInvites");
    screen.reload();
    ASSERT_TRUE(spinUntil([&] { return screen.invitesModel()->errorMessage().has_value(); }));
    settle();
    EXPECT_TRUE(child<QPushButton>(&screen, "members.revoke.I-PENDING"));
    // Both failures are joined into one error line, members first.
    EXPECT_EQ(child<ErrorBar>(&screen, "errorBar")->message(), "Could not load members. Could not load invites.");
    shoot(&screen, "members-offline");

    api->succeedOn("listMembers");
    api->succeedOn("listInvites");
    // Succeeding again with no invites: the error bar hides and the empty-state text becomes
    // reachable by a screen reader.
    api->invites.clear();
    screen.reload();
    ASSERT_TRUE(spinUntil([&] { return screen.invitesModel()->invites().empty(); }));
    settle();
    EXPECT_FALSE(child<ErrorBar>(&screen, "errorBar")->isVisible());
    EXPECT_TRUE(testing::reachableAccessible(&screen, "No invites yet"));
}

// Every object a screen reader reaches walking down from `root`, with the name it hears.
std::map<QObject*, QString> heardFrom(QWidget* root) {
    // Keyed by object, so an object reached twice keeps the name heard last.
    std::map<QObject*, QString> heard;
    // Depth-first with an explicit stack; a null interface, whether the root's or a child's, is
    // skipped.
    std::vector<QAccessibleInterface*> open{QAccessible::queryAccessibleInterface(root)};
    while (!open.empty()) {
        auto* node = open.back();
        open.pop_back();
        if (!node) continue;
        heard[node->object()] = node->text(QAccessible::Name);
        for (int i = 0; i < node->childCount(); ++i) open.push_back(node->child(i));
    }
    return heard;
}

// Each row's buttons are reached by a screen reader and by Tab, and say whose row they act on; the
// role button also says the role it shows, and follows a change made from its menu.
TEST_F(SharingScreens, MembersScreenRowButtonsAreReadAndReachedByTab) {
    MembersScreen screen(context, timers);
    screen.show();
    screen.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));
    ASSERT_TRUE(spinUntil([&] { return api->count("listInvites") == 1 && !screen.invitesModel()->invites().empty(); }));
    settle();
    const auto id = QString::fromStdString(kAccount.text());
    const auto member = QString::fromStdString(invitee.fingerprint());
    // Each button's name must contain every listed part: the action, whose row it is and, for role
    // and revoke, the role shown.
    const struct {
        QString objectName;
        QStringList heard;
    } cases[] = {
        {"members.role." + id, {"Role", member, "admin"}},
        {"members.remove." + id, {"Remove", member}},
        {"members.verify.I-CLAIMED", {"Verify", "robin@example.com"}},
        {"members.revoke.I-PENDING", {"Revoke", "viewer"}},
    };

    std::set<QWidget*> tabbed;
    // Tabbing starts at the invite button. Twenty presses record each widget focus passes through,
    // which is enough to pass every row button on this screen.
    child<QWidget>(&screen, "members.invite")->setFocus(Qt::TabFocusReason);
    for (int press = 0; press < 20; ++press) {
        tabbed.insert(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    const auto heard = heardFrom(&screen);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.objectName.toStdString());
        auto* button = child<QAbstractButton>(&screen, c.objectName);
        ASSERT_TRUE(button);
        ASSERT_TRUE(heard.count(button)) << "not in the accessibility tree";
        for (const auto& part : c.heard) EXPECT_TRUE(heard.at(button).contains(part)) << heard.at(button).toStdString();
        EXPECT_TRUE(tabbed.count(button)) << "Tab never reaches it";
    }

    // A new role from the menu: the button is read with it, and the keyboard stays on it.
    auto* role = child<QToolButton>(&screen, "members.role." + id);
    role->setFocus(Qt::TabFocusReason);
    const auto entries = role->menu()->actions();
    // The role menu must offer "viewer"; triggering it sends the change to the scripted server.
    const auto viewer = std::find_if(entries.begin(), entries.end(), [](QAction* a) { return a->text() == "viewer"; });
    ASSERT_NE(viewer, entries.end());
    (*viewer)->trigger();
    // Waits until the members model holds the new role, that is, until the server round trip is
    // done.
    ASSERT_TRUE(spinUntil([&] { return screen.membersModel()->members().front().role == "viewer"; }));
    settle();
    // Looked up again by name, so the checks hold even if the row was rebuilt on the change.
    role = child<QToolButton>(&screen, "members.role." + id);
    EXPECT_EQ(role->text(), "viewer");
    EXPECT_TRUE(heardFrom(&screen)[role].contains("viewer"));
    // Keyboard users keep their place: focus is on the role button after the change.
    EXPECT_EQ(QApplication::focusWidget(), role);
}

// Folder names and the server's role, status and recipient texts show exactly as written, on one
// line: "&" is no mnemonic, line breaks, bidi controls and invisible characters go.
TEST_F(SharingScreens, StoredAndServerTextsShowPlainOnOneLine) {
    // Inputs with '&', a newline, a right-to-left override (U+202E), a zero-width space (U+200B)
    // and a left-to-right isolate (U+2066) in folder, role and recipient texts.
    context.folders = {{kFolder, "R&D\nLab\u202E\u200B"}};
    api->members = {MemberDTO{kAccount, "ad&min\n\u2066x", "", invitee.x25519(), invitee.ed25519()}};
    api->invites.front().recipient = "robin\u202E@example.com\nnext line";
    MembersScreen screen(context, timers);
    screen.show();
    ASSERT_TRUE(spinUntil([&] { return api->count("listInvites") == 1 && !screen.invitesModel()->invites().empty(); }));
    settle();
    const auto id = QString::fromStdString(kAccount.text());
    auto* role = child<QToolButton>(&screen, "members.role." + id);
    // On a button, '&' is doubled so it shows literally rather than marking a shortcut. The
    // newline becomes a space and U+2066 is dropped.
    EXPECT_EQ(role->text(), "ad&&min x");
    const auto texts = [](QWidget* box) {
        QStringList shown;
        for (auto* label : box->findChildren<QLabel*>()) {
            // Every label in the row must be plain text, so server text is never read as rich
            // text.
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            shown << label->text();
        }
        return shown;
    };
    EXPECT_TRUE(texts(child<QWidget>(&screen, "members.memberText." + id)).contains("ad&min x"));
    EXPECT_TRUE(texts(child<QWidget>(&screen, "members.inviteText.I-CLAIMED")).contains("robin@example.com next line"));
    shoot(&screen, "members-server-texts");

    // A verify sheet for the claimed invite, to see the folder name as its checkbox shows it.
    auto vm = std::make_shared<VerifyGrantViewModel>(api, owner.vault, pins, context.orgID, "I-CLAIMED",
                                                     context.collectionKeys, 0);
    auto* sheet = new VerifyGrantSheet(context, vm, [] {});
    sheet->show();
    QCoro::waitFor(vm->load());
    settle();
    auto* folder = child<QCheckBox>(sheet, "verifyGrant.folder." + QString::fromStdString(kFolder.text()));
    // The checkbox text doubles '&' and keeps "R&D Lab" on one line, while the accessible name
    // keeps the single '&'.
    EXPECT_EQ(folder->text(), "R&&D Lab");
    EXPECT_EQ(folder->accessibleName(), "R&D Lab");
    shoot(sheet, "verify-folder-names");
    sheet->close();
    settle();
}

TEST_F(SharingScreens, NewInviteSheetCreatesOnceThenShowsTheLink) {
    auto vm = std::make_shared<NewInviteViewModel>(api, context.orgID, context.publicBaseURL, "owner", "Personal",
                                                   "You", context.folders);
    auto* sheet = new NewInviteSheet(vm, timers);
    sheet->show();
    // The sheet opens at a fixed 460 × 520.
    EXPECT_EQ(sheet->size(), QSize(460, 520));
    auto* expiry = child<QSpinBox>(sheet, "newInvite.expiry");
    // The expiry defaults to 72 hours.
    EXPECT_EQ(expiry->text(), "Expires in 72 h");
    // Asking for 500 hours leaves the model at 168, so the expiry is capped there.
    expiry->setValue(500);
    EXPECT_EQ(vm->ttlHours(), 168);
    EXPECT_EQ(child<QComboBox>(sheet, "newInvite.role")->currentText(), "member");
    shoot(sheet, "new-invite");
    // Return creates nothing, from the form or from a focused button.
    for (const char* name : {"newInvite.expiry", "newInvite.close", "newInvite.create"}) {
        child<QWidget>(sheet, name)->setFocus();
        QTest::keyClick(child<QWidget>(sheet, name), Qt::Key_Return);
    }
    settle();
    EXPECT_FALSE(vm->busy());
    EXPECT_EQ(api->count("createInvite"), 0);
    EXPECT_TRUE(sheet->isVisible());

    // The first click fails and shows the error bar; the second, after the server succeeds again,
    // creates the invite.
    api->failOn("createInvite");
    QTest::mouseClick(child<QPushButton>(sheet, "newInvite.create"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return vm->errorMessage().has_value(); }));
    EXPECT_TRUE(child<ErrorBar>(sheet, "errorBar")->isVisible());
    shoot(sheet, "new-invite-failed");

    api->succeedOn("createInvite");
    // A 120-character token makes the link too long to show whole.
    api->created.token = std::string(120, 'x');
    QTest::mouseClick(child<QPushButton>(sheet, "newInvite.create"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return vm->inviteLink().has_value(); }));
    settle();
    EXPECT_FALSE(child<QPushButton>(sheet, "newInvite.create")->isVisible());
    // The link label is elided with "…" (U+2026) rather than widening the sheet.
    EXPECT_TRUE(child<QLabel>(sheet, "newInvite.link")->text().contains(QChar(0x2026)));
    shoot(sheet, "new-invite-created");
    QTest::keyClick(sheet, Qt::Key_Escape);
    settle();
}

TEST_F(SharingScreens, VerifyGrantSheetEnablesGrantOnlyForTheMatchingFingerprint) {
    auto vm = std::make_shared<VerifyGrantViewModel>(api, owner.vault, pins, context.orgID, "I-CLAIMED",
                                                     context.collectionKeys, 0);
    int granted = 0;
    auto* sheet = new VerifyGrantSheet(context, vm, [&] { ++granted; });
    sheet->show();
    shoot(sheet, "verify-loading");
    // Runs the model's load coroutine to completion, so the grant state below is the loaded one.
    QCoro::waitFor(vm->load());
    settle();
    auto* grant = child<QPushButton>(sheet, "verifyGrant.grant");
    // Grant stays disabled until the typed fingerprint matches, even though the folder starts
    // checked.
    EXPECT_FALSE(grant->isEnabled());
    EXPECT_TRUE(child<QCheckBox>(sheet, "verifyGrant.folder." + QString::fromStdString(kFolder.text()))->isChecked());
    auto* typed = child<QLineEdit>(sheet, "verifyGrant.typed");
    // A screen reader hears the fingerprint to compare, not only its caption.
    auto* shown = QAccessible::queryAccessibleInterface(child<QWidget>(sheet, "verifyGrant.fingerprint"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text(QAccessible::Name), "Fingerprint");
    // The accessible value is the invitee's fingerprint itself, computed from the keys the server
    // lists.
    EXPECT_EQ(shown->text(QAccessible::Value).toStdString(), invitee.fingerprint());
    // Typed in upper case and still accepted, so the comparison ignores case.
    QTest::keyClicks(typed, QString::fromStdString(invitee.fingerprint()).toUpper());
    EXPECT_TRUE(grant->isEnabled());
    // One character short disables grant again; typing the last character back re-enables it.
    typed->backspace();
    EXPECT_FALSE(grant->isEnabled());
    QTest::keyClicks(typed, QString::fromStdString(invitee.fingerprint()).right(1));
    shoot(sheet, "verify-ready");
    // Return neither cancels nor grants: the typed fingerprint stays.
    for (const char* name : {"verifyGrant.typed", "verifyGrant.cancel", "verifyGrant.grant"}) {
        child<QWidget>(sheet, name)->setFocus();
        QTest::keyClick(child<QWidget>(sheet, name), Qt::Key_Return);
    }
    settle();
    EXPECT_TRUE(sheet->isVisible());
    // The model is still ready, not granted and not cancelled, after Return on each control.
    EXPECT_EQ(vm->state(), VerifyGrantViewModel::State::ready);
    EXPECT_FALSE(typed->text().isEmpty());

    QTest::mouseClick(grant, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return vm->state() == VerifyGrantViewModel::State::granted; }));
    settle();
    // The callback runs once on grant, and the cancel button turns into "Done".
    EXPECT_EQ(granted, 1);
    EXPECT_EQ(child<QPushButton>(sheet, "verifyGrant.cancel")->text(), "Done");
    EXPECT_FALSE(grant->isVisible());
    shoot(sheet, "verify-granted");
    QTest::keyClick(sheet, Qt::Key_Escape);  // Done: onGranted once more
    settle();
    EXPECT_EQ(granted, 2);
}

TEST_F(SharingScreens, AVerifyGrantLoadFailureLeavesOnlyCancel) {
    // The invite fetch fails, so the sheet never gets keys to compare.
    api->failOn("getInvite");
    auto vm = std::make_shared<VerifyGrantViewModel>(api, owner.vault, pins, context.orgID, "I-CLAIMED",
                                                     context.collectionKeys, 0);
    auto* sheet = new VerifyGrantSheet(context, vm, {});
    sheet->show();
    QCoro::waitFor(vm->load());
    settle();
    EXPECT_EQ(child<ErrorBar>(sheet, "errorBar")->message(), "Could not load the invite.");
    EXPECT_FALSE(child<QPushButton>(sheet, "verifyGrant.grant")->isEnabled());
    shoot(sheet, "verify-error");
    sheet->close();
    settle();
}

TEST_F(SharingScreens, AddExistingMemberSheetFollowsLookupAndGrant) {
    auto* sheet = new AddExistingMemberSheet(context);
    sheet->show();
    EXPECT_FALSE(child<QWidget>(sheet, "addMember.found")->isVisible());
    // Before any lookup, the found section is hidden and add is disabled.
    EXPECT_FALSE(child<QPushButton>(sheet, "addMember.add")->isEnabled());
    EXPECT_FALSE(child<ErrorBar>(sheet, "errorBar")->isVisible());
    shoot(sheet, "add-member");

    // Asked for "robyn", the server answers with "robin": refused in a sentence, nothing shown of it.
    auto vm = sheet->model();
    // The scripted server answers every lookup with the "robin" account, so asking for "robyn"
    // gets a different handle back, which is refused.
    QTest::keyClicks(child<QLineEdit>(sheet, "addMember.handle"), "robyn");
    QTest::mouseClick(child<QPushButton>(sheet, "addMember.lookup"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return vm->state() == AddExistingMemberViewModel::State::error; }));
    settle();
    EXPECT_EQ(child<ErrorBar>(sheet, "errorBar")->message().toStdString(), AddExistingMemberViewModel::kOtherHandle);
    EXPECT_FALSE(child<QWidget>(sheet, "addMember.found")->isVisible());
    shoot(sheet, "add-member-other-handle");

    child<QLineEdit>(sheet, "addMember.handle")->clear();
    QTest::keyClicks(child<QLineEdit>(sheet, "addMember.handle"), "robin");
    QTest::mouseClick(child<QPushButton>(sheet, "addMember.lookup"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return vm->state() == AddExistingMemberViewModel::State::found; }));
    settle();
    EXPECT_TRUE(child<QWidget>(sheet, "addMember.found")->isVisible());
    // Four roles are offered in the role combo box.
    EXPECT_EQ(child<QComboBox>(sheet, "addMember.role")->count(), 4);
    child<QCheckBox>(sheet, "addMember.folder." + QString::fromStdString(kFolder.text()))->setChecked(true);
    // A folder alone is not enough; add is enabled only once the fingerprint is typed too.
    EXPECT_FALSE(child<QPushButton>(sheet, "addMember.add")->isEnabled());
    QTest::keyClicks(child<QLineEdit>(sheet, "addMember.typed"), QString::fromStdString(invitee.fingerprint()));
    EXPECT_TRUE(child<QPushButton>(sheet, "addMember.add")->isEnabled());
    shoot(sheet, "add-member-found");

    // While the grant is sent, no other account can be looked up over the one it goes to.
    api->holdOn("addExistingMember");
    QTest::mouseClick(child<QPushButton>(sheet, "addMember.add"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return api->waiting("addExistingMember"); }));
    EXPECT_FALSE(child<QPushButton>(sheet, "addMember.lookup")->isEnabled());
    api->letGo();
    ASSERT_TRUE(spinUntil([&] { return vm->state() == AddExistingMemberViewModel::State::granted; }));
    settle();
    // Lookup comes back once the grant is done, and the sheet shows the added state with a "Done"
    // button.
    EXPECT_TRUE(child<QPushButton>(sheet, "addMember.lookup")->isEnabled());
    EXPECT_TRUE(child<QWidget>(sheet, "addMember.added")->isVisible());
    EXPECT_EQ(child<QPushButton>(sheet, "addMember.cancel")->text(), "Done");
    shoot(sheet, "add-member-added");
    sheet->close();
    settle();
}

TEST_F(SharingScreens, InviteAcceptScreenClaimsWaitsAndCancels) {
    ModelHarness h;
    h.create();
    // A link with the "vael" scheme puts the model into the accepting-invite phase and records the
    // pending invite the screen is built from.
    h.model->handleInviteURL("vael://invite/tok-1");
    ASSERT_EQ(h.model->phase(), AppModel::Phase::acceptingInvite);
    InviteAcceptScreen screen(*h.model, *h.model->pendingInvite());
    screen.resize(540, 560);
    screen.show();
    EXPECT_TRUE(child<QWidget>(&screen, "acceptInvite.title")->isVisible());
    shoot(&screen, "accept-invite");

    // The card's own model (the model's invite interface would reach no server).
    auto scripted = std::make_shared<AcceptInviteViewModel>(api, invitee.vault, "tok-1", invitee.fingerprint());
    // Driven by its own view model over the scripted server, independent of the screen above.
    AcceptInviteCard card(scripted);
    card.show();
    api->failOn("claimInvite");
    QTest::mouseClick(child<QPushButton>(&card, "acceptInvite.accept"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return scripted->state() == AcceptInviteViewModel::State::error; }));
    // A failed claim shows the error sentence in the card's own label.
    EXPECT_EQ(child<QLabel>(&card, "acceptInvite.errorText")->text(), "Could not accept the invite. The server is unreachable.");
    shoot(&card, "accept-invite-error");
    api->succeedOn("claimInvite");
    // Retried directly on the model. A successful claim waits for the owner to grant access and
    // shows the invitee's own fingerprint to compare.
    scripted->accept();
    ASSERT_TRUE(spinUntil([&] { return scripted->state() == AcceptInviteViewModel::State::waitingForAccess; }));
    settle();
    EXPECT_EQ(child<QLabel>(&card, "acceptInvite.fingerprint")->text(), QString::fromStdString(invitee.fingerprint()));
    shoot(&card, "accept-invite-waiting");

    // Escape on the screen cancels accepting: the model returns to unlocked and drops the pending
    // invite.
    QTest::keyClick(&screen, Qt::Key_Escape);
    EXPECT_EQ(h.model->phase(), AppModel::Phase::unlocked);
    EXPECT_FALSE(h.model->pendingInvite());
}

}  // namespace
}  // namespace vael
