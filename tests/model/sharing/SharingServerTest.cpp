/*
 * Runs sharing and key-rotation flows end to end against a FakeVaelServer over HTTP, with real
 * model objects on both sides. The first test goes through invite creation, the invitee's claim,
 * listing invites, fingerprint verification and grant. It then checks the server's stored grant,
 * the member list and the trusted-key pins file on disk. The second test rotates the local group
 * key, changes the group from a second API client and syncs. It then checks that the pull keeps
 * the rotated key and that items still open after lock and unlock.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "FakeVaelServer.h"
#include "api/VaelAPIClient.h"
#include "app/model/sharing/AcceptInviteViewModel.h"
#include "app/model/sharing/InvitesModel.h"
#include "app/model/sharing/MembersViewModel.h"
#include "app/model/sharing/NewInviteViewModel.h"
#include "app/model/sharing/VerifyGrantViewModel.h"
#include "model/ServerFixtures.h"
#include "model/SharingFixtures.h"

namespace vael::testing {
namespace {

// Returns the whole file as text; a file that cannot be opened gives an empty string, which the
// pin decoder then has to reject.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The owner invites, the invitee claims with the link's token, the owner types the fingerprint the
// invitee reads out and grants the default group: all over real HTTP.
TEST(SharingOnServer, FromInviteToGrantWithTheTypedFingerprintPinned) {
    fake::FakeVaelServer server;  // outlives both clients
    // Registers the harness's local org on the server so the owner's sharing calls target an org
    // it knows.
    server.addOrg(fake::FakeVaelServer::Org{AppModel::localOrgID(), "", 1, {}});
    TestAccount invitee;
    // The server account carries the invitee's own public keys, so a grant sealed to it can be
    // opened by the invitee's vault.
    const auto account = server.addAccount(fake::FakeVaelServer::Account{
        Uuid::random(), "robin", invitee.x25519(), invitee.ed25519(), "", "", {}, {}});
    auto inviteeClient = std::make_shared<VaelAPIClient>(server.baseURL());
    inviteeClient->setSessionToken(server.issueSessionToken(account.id));

    AppModelServices services;
    services.serverBaseURL = server.baseURL();
    ModelHarness h{services};
    h.create();
    auto context = h.model->makeSharingContext();
    ASSERT_TRUE(context);

    auto newInvite = std::make_shared<NewInviteViewModel>(context->api, context->orgID, context->publicBaseURL,
                                                          context->callerRole, context->orgLabel,
                                                          context->inviterLabel, context->folders);
    // Selecting the local collection makes the invite, and later the grant, cover the default
    // group.
    newInvite->setFolderSelected(AppModel::localCollectionID(), true);
    QCoro::waitFor(newInvite->create());
    ASSERT_TRUE(newInvite->inviteLink()) << newInvite->errorMessage().value_or("");
    // The test server speaks plain http, which the link reader rightly refuses: take the token as written.
    const auto token = server.invite(newInvite->created()->id)->token;
    // The link carries the token after a '#' under the server base URL.
    EXPECT_EQ(*newInvite->inviteLink(), server.baseURL() + "/invite#" + token);

    auto accept = std::make_shared<AcceptInviteViewModel>(inviteeClient, invitee.vault, token, invitee.fingerprint());
    QCoro::waitFor(accept->accept());
    // Claiming alone gives no access; the invitee waits until the owner grants.
    ASSERT_EQ(accept->state(), AcceptInviteViewModel::State::waitingForAccess);
    EXPECT_EQ(accept->orgID(), AppModel::localOrgID());

    auto invites = std::make_shared<InvitesModel>(context->api, context->orgID);
    QCoro::waitFor(invites->reload());
    ASSERT_EQ(invites->invites().size(), 1u);
    // The owner sees the single invite as claimed, which is what the verify step below loads.
    EXPECT_EQ(invites->invites()[0].status, "claimed");

    auto verify = std::make_shared<VerifyGrantViewModel>(context->api, context->vault, context->trustStore,
                                                         context->orgID, invites->invites()[0].id,
                                                         context->collectionKeys, 0);
    QCoro::waitFor(verify->load());
    ASSERT_EQ(verify->state(), VerifyGrantViewModel::State::ready) << verify->errorMessage().value_or("");
    // Uppercasing and trailing spaces mimic hand typing; the grant only succeeds if these
    // differences are tolerated.
    verify->setTypedFingerprint(QString::fromStdString(accept->ownFingerprint()).toUpper().toStdString() + "  ");
    QCoro::waitFor(verify->confirmAndGrant());
    ASSERT_EQ(verify->state(), VerifyGrantViewModel::State::granted) << verify->errorMessage().value_or("");

    const auto stored = server.invite(invites->invites()[0].id);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->grants.size(), 1u);
    // The invitee unseals the granted key with its own vault; it must match the owner's key for
    // the default group.
    auto opened = invitee.vault->openSealedCollectionKey(*Base64URL::decode(stored->grants[0].sealedKey));
    EXPECT_TRUE(sameGroupKey(*h.model->vault(), context->collectionKeys.at(AppModel::localCollectionID()),
                             *invitee.vault, opened));

    auto members = std::make_shared<MembersViewModel>(context->api, context->orgID);
    QCoro::waitFor(members->load());
    EXPECT_TRUE(std::any_of(members->members().begin(), members->members().end(),
                            [&](const auto& m) { return m.accountId == account.id; }));

    // The owner's trusted-key file must now pin the invitee's fingerprint as confirmed, read back
    // from disk.
    const auto pins = decodeTrustedKeyPins(readFile(h.home.paths().trustedKeys()));
    ASSERT_TRUE(pins);
    EXPECT_EQ(pins->at(account.id), (TrustedKeyPin{.fingerprint = invitee.fingerprint(), .confirmed = true}));
}

// The server keeps the group's key as created. After a rotation here, the account's other device
// reorders the default group; the pull that brings the change keeps the rotated key, and the items
// sealed under it still open after a lock.
TEST(SharingOnServer, ARotatedGroupKeyOutlastsAChangeOfTheGroupFromAnotherDevice) {
    ServerHarness s;
    s.h.create();
    auto& m = s.model();
    await(m.addItem("GitHub", "token", "ghp-1", "injectable", std::nullopt));
    s.connect("owner");
    ASSERT_TRUE(m.isServerConnected()) << m.errorMessage().value_or("");
    const auto account = s.server.account("owner");
    ASSERT_TRUE(account);

    // Rotation re-wraps the group key locally; one rotation must reach the server.
    QCoro::waitFor(m.rotateLocalCollection(0));
    ASSERT_EQ(m.errorMessage(), std::nullopt);
    ASSERT_EQ(s.server.rotations().size(), 1u);
    VaelStore peek(s.h.home.paths().replica);
    const auto rotated = peek.collection(AppModel::localCollectionID())->wrappedKey;
    const auto group = s.server.collection(AppModel::localCollectionID());
    ASSERT_TRUE(group);
    // The server's stored wrapped key stays as first created, so it differs from the rotated local
    // copy.
    ASSERT_NE(*Base64URL::decode(group->wrappedKey), rotated);

    VaelAPIClient otherDevice(s.server.baseURL());
    otherDevice.setSessionToken(s.server.issueSessionToken(account->id));
    // Passes the existing name blob and sort 5, so only the order changes.
    otherDevice.patchCollection(AppModel::localCollectionID(), *Base64URL::decode(group->nameBlob), std::nullopt,
                                std::nullopt, 5);
    QCoro::waitFor(m.runSync());
    EXPECT_EQ(peek.collection(AppModel::localCollectionID())->sort, 5) << "the change was pulled";
    // The pulled change updates sort but must not overwrite the rotated key with the server's
    // older one.
    EXPECT_EQ(peek.collection(AppModel::localCollectionID())->wrappedKey, rotated);

    // Lock then unlock makes the model reopen items with the stored key, proving the rotated key
    // still decrypts them.
    s.h.lock();
    s.h.unlock();
    const auto rows = await(m.listItems());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "GitHub");
}

}  // namespace
}  // namespace vael::testing
