/*
 * Tests VaultResolver over a FixtureItemSource that records the calls it receives and a
 * ScriptedGate that records each approval reason and answers from a script. The tests cover
 * several areas: how resolve and preview decide by AI access tier, kind and the approved flag; the
 * single refusal for any bad reference; what the kill switch still allows; how list and management
 * errors pass through; and how secret, group and project changes reach the gate through the item
 * source. Most tests compare the gate's reasons and the source's call log before and after a call
 * to see whether anyone was asked and what was read or written.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "Fixtures.h"
#include "app/agent/VaultResolver.h"
#include "app/agent/VaultUDSServer.h"
#include "crypto/CryptoError.h"

using namespace vael;
using vael::testing::FixtureItemSource;
using vael::testing::ScriptedGate;
using Op = VaultUDSRequest::Op;
using MCase = VaultUDSManagementError::Case;

namespace {

// Every fixture item carries these hosts and commands, so an allowed resolve must echo both lists
// unchanged.
const std::vector<std::string> kHosts = {"api.example.com"};
const std::vector<std::string> kCommands = {"curl"};

// The display name holds a right-to-left override and a trailing newline, so approval reasons
// built from it show whether such characters are stripped; value and kind can be set per case.
ResolvedItem item(UDSAIAccess tier, std::string type, std::string value = "s3cret/value") {
    return ResolvedItem{tier, std::move(value), std::move(type), "Git\u202eHub\n", "https://example.com/", kHosts,
                        kCommands};
}

// Returns the management error's code, or nullopt when the call returns normally; any other
// exception propagates to the test.
template <class Call>
std::optional<MCase> managementError(Call&& call) {
    try {
        call();
    } catch (const VaultUDSManagementError& error) {
        return error.code();
    }
    return std::nullopt;
}

// Fields not given here keep VaultUDSRequest's defaults, so a test sets only what its operation
// reads.
VaultUDSRequest request(Op op, std::optional<std::string> ref = std::nullopt, std::optional<bool> approved = {}) {
    VaultUDSRequest r;
    r.op = op;
    r.ref = std::move(ref);
    r.approved = approved;
    return r;
}

class ResolverTest : public ::testing::Test {
protected:
    // The kill-switch callback reads the atomic at each call, so a test can turn it on after the
    // resolver is built.
    ResolverTest()
        : source(std::make_shared<FixtureItemSource>()),
          gate(std::make_shared<ScriptedGate>()),
          resolver(source, gate, [this] { return killSwitch.load(); }) {}

    std::shared_ptr<FixtureItemSource> source;
    std::shared_ptr<ScriptedGate> gate;
    std::atomic<bool> killSwitch{false};
    // Declared last because members are initialized in declaration order: source, gate and
    // killSwitch must exist before the resolver's constructor receives them.
    VaultResolver resolver;
};

struct ResolveCase {
    const char* name;
    UDSAIAccess tier;
    const char* kind;
    std::optional<bool> approved;
    std::optional<bool> gateAnswer;  // none: the gate must not be asked
    // The whole response is compared, so a case fails on any extra or missing field, not only the
    // decision.
    VaultUDSResponse expected;
};

}  // namespace

TEST_F(ResolverTest, ResolveDecisionTable) {
    using D = UDSDecision;
    using T = UDSAIAccess;
    // An allowed answer carries the value, the kind, the hosts and the commands, and leaves
    // length, last4 and URL empty.
    auto released = [](T tier, const char* kind) {
        return VaultUDSResponse{D::allowed, tier, "s3cret/value", kind, std::nullopt, std::nullopt, std::nullopt,
                                kHosts, kCommands};
    };
    // Injectable items are released whatever approved says, and a gated username is released
    // without a prompt. A gated password needs approved set to true before the gate is asked, and
    // the gate's answer then releases or refuses it. A hidden item is refused even when approved.
    const std::vector<ResolveCase> cases = {
        {"injectable", T::injectable, "password", std::nullopt, std::nullopt, released(T::injectable, "password")},
        {"injectable ignores approved", T::injectable, "token", true, std::nullopt, released(T::injectable, "token")},
        {"gated username, not approved", T::humanGated, "username", std::nullopt, std::nullopt,
         released(T::humanGated, "username")},
        {"gated username, approved: still no prompt", T::humanGated, "username", true, std::nullopt,
         released(T::humanGated, "username")},
        {"gated, no approved key", T::humanGated, "password", std::nullopt, std::nullopt,
         VaultUDSResponse{D::needsApproval, T::humanGated, std::nullopt, "password"}},
        {"gated, approved false", T::humanGated, "password", false, std::nullopt,
         VaultUDSResponse{D::needsApproval, T::humanGated, std::nullopt, "password"}},
        {"gated, approved, granted", T::humanGated, "password", true, true, released(T::humanGated, "password")},
        {"gated, approved, refused", T::humanGated, "password", true, false,
         VaultUDSResponse{D::refused, T::humanGated}},
        {"hidden", T::aiHidden, "password", true, std::nullopt, VaultUDSResponse{D::refused, T::aiHidden}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case stores its item under the same reference before resolving it.
        source->add("local", "GitHub", "password", item(c.tier, c.kind));
        // The gate keeps reasons from every earlier case, so only the growth from this count
        // belongs to the current case.
        auto prompts = gate->reasons().size();
        if (c.gateAnswer) gate->script({*c.gateAnswer});
        auto answer = resolver.handle(request(Op::resolve, "vael://local/GitHub/password", c.approved));
        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(gate->reasons().size(), prompts + (c.gateAnswer ? 1 : 0));
    }
}

TEST_F(ResolverTest, ApprovalReasonNamesTheItemWithoutControlOrBidiCharacters) {
    source->add("local", "GitHub", "password", item(UDSAIAccess::humanGated, "password"));
    gate->script({true});
    resolver.handle(request(Op::resolve, "vael://local/GitHub/password", true));
    ASSERT_EQ(gate->reasons().size(), 1u);
    EXPECT_EQ(gate->reasons()[0], "Reveal \"GitHub\" to an automated action. An agent asks for this.");
}

TEST_F(ResolverTest, ResolveAndPreviewRefuseWhateverGoesWrong) {
    source->add("local", "a", "b", item(UDSAIAccess::injectable, "token"));
    // In order: no reference, an empty one, a wrong scheme, too few segments, a query, a missing
    // item and another collection; every one yields the same refusal for both operations.
    for (const auto& ref : std::vector<std::optional<std::string>>{std::nullopt, "", "https://local/a/b",
                                                                    "vael://local/a", "vael://local/a/b?attribute=x",
                                                                    "vael://local/a/missing", "vael://other/a/b"}) {
        EXPECT_EQ(resolver.handle(request(Op::resolve, ref)), VaultUDSResponse::refusal()) << ref.value_or("(none)");
        EXPECT_EQ(resolver.handle(request(Op::preview, ref)), VaultUDSResponse::refusal()) << ref.value_or("(none)");
    }
    // handle gives the same refusal for list and secretGet, which have their own resolver methods.
    EXPECT_EQ(resolver.handle(request(Op::list, "vael://local/a/b")), VaultUDSResponse::refusal());
    EXPECT_EQ(resolver.handle(request(Op::secretGet, "vael://local/a/b")), VaultUDSResponse::refusal());
    EXPECT_TRUE(gate->reasons().empty());
}

TEST_F(ResolverTest, KillSwitchStopsAllButGroupListGroupGetAndProjectList) {
    source->add("local", "a", "b", item(UDSAIAccess::injectable, "token"));
    source->setEntries({{"vael://local/a/b", "a", "token", UDSAIAccess::injectable}});
    // Set after construction; the callback handed to the resolver picks it up on the next call.
    killSwitch = true;
    EXPECT_EQ(resolver.handle(request(Op::resolve, "vael://local/a/b")), VaultUDSResponse::refusal());
    EXPECT_EQ(resolver.handle(request(Op::preview, "vael://local/a/b")), VaultUDSResponse::refusal());
    EXPECT_TRUE(resolver.listEntries(request(Op::list)).empty());

    auto req = request(Op::secretGet, "vael://local/a/b");
    // Fails the test if the call returns, and accepts only a management error whose code is
    // unsupported.
    auto expectUnsupported = [&](auto&& call, const char* name) {
        try {
            call();
            ADD_FAILURE() << name << " answered with the kill switch on";
        } catch (const VaultUDSManagementError& e) {
            EXPECT_EQ(e.code(), MCase::unsupported) << name;
        }
    };
    expectUnsupported([&] { resolver.captureSecret(req); }, "capture");
    expectUnsupported([&] { resolver.createSecret(req); }, "createSecret");
    expectUnsupported([&] { resolver.getSecret(req); }, "getSecret");
    expectUnsupported([&] { resolver.updateSecret(req); }, "updateSecret");
    expectUnsupported([&] { resolver.deleteSecret(req); }, "deleteSecret");
    expectUnsupported([&] { resolver.createGroup(req); }, "createGroup");
    expectUnsupported([&] { resolver.updateGroup(req); }, "updateGroup");
    expectUnsupported([&] { resolver.deleteGroup(req); }, "deleteGroup");
    expectUnsupported([&] { resolver.createProject(req); }, "createProject");
    expectUnsupported([&] { resolver.getProject(req); }, "getProject");
    expectUnsupported([&] { resolver.updateProject(req); }, "updateProject");
    expectUnsupported([&] { resolver.deleteProject(req); }, "deleteProject");
    expectUnsupported([&] { resolver.browserMatch(req); }, "browserMatch");
    expectUnsupported([&] { resolver.browserFill(req); }, "browserFill");
    expectUnsupported([&] { resolver.browserTotp(req); }, "browserTotp");
    expectUnsupported([&] { resolver.browserSave(req); }, "browserSave");
    EXPECT_TRUE(gate->reasons().empty());
    // Every blocked operation stops before the item source is reached, so nothing is read or
    // written.
    EXPECT_TRUE(source->calls().empty());

    // These three still reach the item source with the kill switch on, and the source's log shows
    // them in this order.
    EXPECT_EQ(resolver.listGroups().groups.size(), 1u);
    EXPECT_EQ(resolver.getGroup(req).name, "local");
    EXPECT_EQ(resolver.listProjects().projects.size(), 1u);
    EXPECT_EQ(source->calls(), (std::vector<std::string>{"listGroups", "getGroup", "listProjects"}));
}

TEST_F(ResolverTest, ListPassesCollectionAndQueryThroughAndItsErrorsUp) {
    source->setEntries({{"vael://local/a/b", "a", "token", UDSAIAccess::injectable}});
    auto req = request(Op::list);
    req.collection = "local";
    EXPECT_EQ(resolver.listEntries(req).size(), 1u);
    // No query was set, and the fixture's log shows the absent query as "-".
    EXPECT_EQ(source->calls().back(), "list local -");
    // From here the source throws this error, and listEntries passes it up rather than returning
    // an empty list.
    source->failWith(std::make_exception_ptr(VaultUDSManagementError(MCase::notFound)));
    EXPECT_THROW(resolver.listEntries(req), VaultUDSManagementError);
}

// Length counts grapheme clusters, and last4 appears only for injectable values longer than eight
// clusters. For example, "abcdefg" plus the family emoji is 8 clusters, so there is no last4,
// while "abcdefgh" plus it is 9 and its last four are "fgh" and the emoji. Nine accented e's are
// 18 code points but 9 clusters.
TEST_F(ResolverTest, PreviewCountsGraphemesAndShowsLast4OnlyForLongInjectableValues) {
    // A family emoji is five code points and one character.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    struct Case {
        UDSAIAccess tier;
        std::string value;
        std::int64_t length;
        std::optional<std::string> last4;
    };
    const std::vector<Case> cases = {
        {UDSAIAccess::injectable, "abcdefgh", 8, std::nullopt},
        {UDSAIAccess::injectable, "abcdefghi", 9, "fghi"},
        {UDSAIAccess::injectable, "abcdefg" + family, 8, std::nullopt},
        {UDSAIAccess::injectable, "abcdefgh" + family, 9, "fgh" + family},
        {UDSAIAccess::injectable, "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", 9,
         "e\u0301e\u0301e\u0301e\u0301"},
        {UDSAIAccess::injectable, "", 0, std::nullopt},
        {UDSAIAccess::humanGated, "abcdefghijklmnop", 16, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        source->add("local", "a", "b", item(c.tier, "token", c.value));
        // approved is true, yet preview never asks the gate for any tier, as the check below the
        // loop shows.
        auto answer = resolver.handle(request(Op::preview, "vael://local/a/b", true));
        // A preview never carries the value or the commands, but it does give the URL and hosts.
        VaultUDSResponse expected{UDSDecision::allowed, c.tier, std::nullopt, "token", c.length, c.last4,
                                  "https://example.com/", kHosts, std::nullopt};
        EXPECT_EQ(answer, expected);
    }
    EXPECT_TRUE(gate->reasons().empty());
}

TEST_F(ResolverTest, PreviewRefusesHiddenItemsAndOmitsAbsentUrlAndHosts) {
    source->add("local", "h", "b", item(UDSAIAccess::aiHidden, "token"));
    EXPECT_EQ(resolver.handle(request(Op::preview, "vael://local/h/b")), VaultUDSResponse::refusal());
    // This item is built without a URL, hosts or commands, so the preview answer leaves all three
    // out and reports length 1 for "v".
    source->add("local", "bare", "b", ResolvedItem{UDSAIAccess::humanGated, "v", "password", "bare"});
    EXPECT_EQ(resolver.handle(request(Op::preview, "vael://local/bare/b")),
              (VaultUDSResponse{UDSDecision::allowed, UDSAIAccess::humanGated, std::nullopt, "password", 1}));
}

TEST_F(ResolverTest, SecretChangesAndDeletionsAskTheGateThroughTheItemSource) {
    auto req = request(Op::secretUpdate, "vael://local/a/b");
    req.name = "reason";
    // The gate's answers are used in call order: the update is approved and then refused, and the
    // delete likewise.
    gate->script({true, false, true, false});
    EXPECT_EQ(resolver.updateSecret(req).id, "ID");
    EXPECT_EQ(managementError([&] { resolver.updateSecret(req); }), MCase::cancelled);
    EXPECT_TRUE(resolver.deleteSecret(req).deleted);
    EXPECT_EQ(managementError([&] { resolver.deleteSecret(req); }), MCase::cancelled);
    // The reason is the request's name followed by the agent sentence, the same for changes and
    // deletions.
    EXPECT_EQ(gate->reasons(), std::vector<std::string>(4, "reason. An agent asks for this."));
    // "updated" and "deleted" are logged only after approval; a refused call logs its operation
    // alone and then throws cancelled.
    EXPECT_EQ(source->calls(), (std::vector<std::string>{"updateSecret", "updated", "updateSecret", "deleteSecret",
                                                         "deleted", "deleteSecret"}));
}

// The item source finds the target first and asks, through the resolver's gate, about what it found.
TEST_F(ResolverTest, GroupAndProjectDeletionsAskTheGateThroughTheItemSource) {
    auto req = request(Op::groupDelete);
    req.group = "scratch";
    req.project = "Work";
    // Both deletions are approved, then the second group deletion is refused.
    gate->script({true, true, false});
    EXPECT_TRUE(resolver.deleteGroup(req).deleted);
    EXPECT_TRUE(resolver.deleteProject(req).deleted);
    EXPECT_EQ(managementError([&] { resolver.deleteGroup(req); }), MCase::cancelled);
    const auto asks = [](std::string name) { return name + ". An agent asks for this."; };
    EXPECT_EQ(gate->reasons(), (std::vector<std::string>{asks("scratch"), asks("Work"), asks("scratch")}));
    EXPECT_EQ(source->calls(),
              (std::vector<std::string>{"deleteGroup", "deleted", "deleteProject", "deleted", "deleteGroup"}));

    // A target the item source does not find is never asked about.
    source->failWith(std::make_exception_ptr(VaultUDSManagementError(MCase::notFound)));
    EXPECT_THROW(resolver.deleteGroup(req), VaultUDSManagementError);
    // Still three reasons: the failing lookup threw before the gate could be asked.
    EXPECT_EQ(gate->reasons().size(), 3u);
}

TEST_F(ResolverTest, OtherWrappersNeverAskAndPassTheSourceThrough) {
    auto req = request(Op::browserFill);
    // The fixture's own answers come back unchanged, with no gate reason added.
    EXPECT_EQ(resolver.browserFill(req).password, "pw/1");
    EXPECT_EQ(resolver.getSecret(req).id, "ID");
    EXPECT_EQ(resolver.getProject(req).name, "Personal");
    EXPECT_TRUE(gate->reasons().empty());
}

TEST(VaultItemSourceDefaults, OperationsNotOfferedAreUnsupported) {
    // Overrides only lookup and list, so every other operation keeps UnsupportedItemSource's
    // default, which throws.
    struct Minimal : vael::testing::UnsupportedItemSource {
        std::optional<ResolvedItem> lookup(const VaultRef&) override { return std::nullopt; }
        std::vector<VaultUDSListEntry> list(const std::optional<std::string>&,
                                            const std::optional<std::string>&) override {
            return {};
        }
    } source;
    VaultUDSRequest req;
    EXPECT_THROW(source.captureSecret(req), VaultUDSManagementError);
    EXPECT_THROW(source.listGroups(), VaultUDSManagementError);
    EXPECT_THROW(source.browserSave(req), VaultUDSManagementError);
    try {
        // Even with an approving callback, an operation that is not offered reports unsupported.
        source.deleteProject(req, [](const std::string&) { return true; });
    } catch (const VaultUDSManagementError& e) {
        EXPECT_EQ(e.code(), MCase::unsupported);
    }
}

TEST(VaultResolverConstruction, NeedsEveryCollaborator) {
    auto source = std::make_shared<FixtureItemSource>();
    auto gate = std::make_shared<ScriptedGate>();
    EXPECT_THROW(VaultResolver(nullptr, gate, [] { return false; }), std::invalid_argument);
    EXPECT_THROW(VaultResolver(source, nullptr, [] { return false; }), std::invalid_argument);
    // An empty kill-switch function is rejected just like a null source or gate.
    EXPECT_THROW(VaultResolver(source, gate, {}), std::invalid_argument);
}

// An answer that cannot stand is never passed off as the owner's: after the session ended the agent
// hears that the vault locked, and where nobody could be asked it hears that, for reveals and
// changes alike; the item source writes nothing and no value is read.
TEST(ResolverOwnerReach, AnAnswerAfterTheSessionOrFromNobodyIsSaidAsSuch) {
    // Answers every check the same way. whileAsking runs inside the check, so a test can change
    // state while the owner is being asked. authenticate is true only for a confirmed answer.
    struct AnsweringGate final : BiometricGate {
        Answer answer = Answer::confirmed;
        std::function<void()> whileAsking;
        bool authenticate(const std::string& reason) override { return check(reason) == Answer::confirmed; }
        Answer check(const std::string&) override {
            if (whileAsking) whileAsking();
            return answer;
        }
    };
    auto source = std::make_shared<FixtureItemSource>();
    auto gate = std::make_shared<AnsweringGate>();
    std::atomic<bool> open{true};
    // The last callback says whether the vault session is open; the resolver consults it after the
    // gate answers.
    VaultResolver resolver(source, gate, [] { return false; }, [&] { return open.load(); });
    source->add("local", "GitHub", "password", item(UDSAIAccess::humanGated, "password"));
    const auto reveal = request(Op::resolve, "vael://local/GitHub/password", true);
    auto change = request(Op::secretUpdate, "vael://local/GitHub/password");
    change.name = "reason";

    // The session closes while the gate is asking, so a confirmed answer comes too late and both
    // calls throw VaelCryptoError.
    gate->whileAsking = [&] { open = false; };
    EXPECT_THROW(resolver.handle(reveal), VaelCryptoError);
    EXPECT_THROW(resolver.updateSecret(change), VaelCryptoError);
    // This locked error becomes the unlock-and-retry message that an agent receives.
    EXPECT_EQ(VaultUDSServer::wireMessage(std::make_exception_ptr(VaelCryptoError(VaelCryptoError::Code::Locked, ""))),
              "vault is locked \u2014 open Vael and unlock it, then retry");

    open = true;
    gate->whileAsking = nullptr;
    // Both reasons for being unable to ask throw ApprovalUnavailableError carrying that reason,
    // for a reveal and for a change alike.
    for (auto why : {BiometricGate::Answer::notInstalled, BiometricGate::Answer::unavailable}) {
        gate->answer = why;
        try {
            resolver.handle(reveal);
            ADD_FAILURE() << "a reveal nobody approved was answered";
        } catch (const ApprovalUnavailableError& error) {
            EXPECT_EQ(error.why(), why);
            EXPECT_EQ(VaultUDSServer::wireMessage(std::current_exception()).rfind("approval unavailable \u2014 Vael cannot ask the owner on this computer: ", 0), 0u);
        }
        EXPECT_THROW(resolver.updateSecret(change), ApprovalUnavailableError);
    }
    // Each reveal found its item once, to decide and to show, and never read it after the answer.
    const std::vector<std::string> round = {"lookup", "updateSecret"};
    std::vector<std::string> expected;
    // Three rounds: one when the session closed, then one for each unavailable answer.
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), round.begin(), round.end());
    EXPECT_EQ(source->calls(), expected);
}
