// Which secret changes need the owner's yes, and that the yes or no concerns the item written.
#include <gtest/gtest.h>

#include "OpsFixtures.h"
#include "app/agent/VaultResolver.h"
#include "tests/agent/UnsupportedItemSource.h"

namespace vael {
namespace {

using namespace testing;
using Op = VaultUDSRequest::Op;
using Kind = ItemField::Kind;
using MCase = VaultUDSManagementError::Case;

// Says no to everything and remembers why it was asked.
class RefusingGate : public BiometricGate {
public:
    bool authenticate(const std::string& reason) override {
        // Each reason is kept so a test can check that the gate was never asked.
        reasons.push_back(reason);
        return false;
    }
    std::vector<std::string> reasons;
};

class ApprovingGate : public BiometricGate {
public:
    bool authenticate(const std::string&) override { return true; }
};

// Sets the store order of an item: items are listed by their name blob, which nothing else reads.
void placeAt(OpsEnv& env, const Uuid& id, std::uint8_t position) {
    // The item must exist, since the optional is dereferenced.
    auto row = *env.store->item(id);
    // A one-byte blob: the item at position 1 sorts before the one at 2 when items are listed by
    // nameBlob.
    row.nameBlob = Bytes{position};
    env.store->upsertItem(row);
}

// The real item source, but another writer reorders two same-named items whenever getSecret has
// answered: a check made with a lookup of its own would then be about one item and the write
// about the other.
class InterleavedWrites : public UnsupportedItemSource {
public:
    InterleavedWrites(OpsEnv& env, Uuid first, Uuid second) : env_(env), first_(first), second_(second) {}

    // lookup and list are forwarded unchanged; only getSecret reorders.
    std::optional<ResolvedItem> lookup(const VaultRef& ref) override { return env_.source->lookup(ref); }
    std::vector<VaultUDSListEntry> list(const std::optional<std::string>& c, const std::optional<std::string>& q) override {
        return env_.source->list(c, q);
    }
    VaultUDSSecretMetadata getSecret(const VaultUDSRequest& request) override {
        auto answer = env_.source->getSecret(request);
        // The reorder happens after the answer is taken, so once any getSecret returns, second_ is
        // listed before first_.
        placeAt(env_, first_, 2);
        placeAt(env_, second_, 1);
        return answer;
    }
    VaultUDSSecretMetadata updateSecret(const VaultUDSRequest& request, const ApproveChange& approve) override {
        // updateSecret is forwarded with the caller's approval, so the real source decides which
        // item the write concerns.
        return env_.source->updateSecret(request, approve);
    }

private:
    OpsEnv& env_;
    Uuid first_, second_;
};

TEST(OwnerApproval, ATierChangeThroughAReferenceTwinsAnswerIsRefusedUnasked) {
    OpsEnv env;
    // Two items named Twin in the same group. Only their tiers (injectable and ai_hidden) and
    // their values differ.
    const auto decoy = env.addItem(kDefaultGroup, payload("Twin", {field("token", Kind::token, "d")}), "injectable");
    const auto hidden = env.addItem(kDefaultGroup, payload("Twin", {field("token", Kind::token, "h")}), "ai_hidden");
    auto gate = std::make_shared<RefusingGate>();
    VaultResolver resolver(std::make_shared<InterleavedWrites>(env, decoy.id, hidden.id), gate, [] { return false; });

    auto req = request(Op::secretUpdate);
    req.ref = "vael://local/Twin/token";
    // The request asks to make whichever item the reference reaches injectable.
    req.aiAccess = "injectable";
    const auto before = env.footprint();
    for (int order = 0; order < 2; ++order) {
        // Order 0 lists the decoy first and order 1 lists the hidden item first. In both,
        // getSecret then puts the hidden item first.
        placeAt(env, order ? hidden.id : decoy.id, 1);
        placeAt(env, order ? decoy.id : hidden.id, 2);
        EXPECT_THROW(resolver.updateSecret(req), VaultUDSManagementError);
    }
    // The gate was never asked, so the refusal came before any prompt.
    EXPECT_TRUE(gate->reasons.empty());
    // Only the first part of the footprint is compared.
    EXPECT_EQ(std::get<0>(env.footprint()), std::get<0>(before));
    EXPECT_EQ(env.store->item(hidden.id)->aiAccess, "ai_hidden");
}

// Each part of a change to a guarded item is named, about the item as it is now.
TEST(OwnerApproval, OnlyChangesThatReadMoreOrAlterAGuardedItemAskAndThePromptNamesEachPart) {
    // tier is the item's level before the change; change edits the request; prompt is the expected
    // single reason.
    struct Case {
        const char* name;
        std::string tier;
        std::function<void(VaultUDSRequest&)> change;
        std::string prompt;  // empty: not asked
    };
    // Every prompt names the item and where it is after its reason sentence.
    const std::string kChange = "Change a secret in Vael: \"Login\" in \"local\". ";
    // kTier opens the prompt when the tier changes, and kChange otherwise. The tier part comes
    // before the other parts, as in the rename, move and widen case.
    const std::string kTier = "Change an automated-access level in Vael: \"Login\" in \"local\". ";
    const std::vector<Case> cases = {
        {"same kind, same website", "human_gated",
         [](auto& r) {
             r.kind = "password";
             r.url = "https://a.example";
         },
         ""},
        {"same value, same name", "human_gated",
         [](auto& r) {
             r.value = "pw";
             r.name = "Login";
         },
         ""},
        {"its own group named", "ai_hidden",
         [](auto& r) {
             r.group = "local";
             r.project = "Personal";
         },
         ""},
        {"its own project named by id", "human_gated", [](auto& r) { r.project = kDefaultProject.text(); }, ""},
        {"same tier named", "ai_hidden", [](auto& r) { r.aiAccess = "ai_hidden"; }, ""},
        {"website cleared", "ai_hidden", [](auto& r) { r.url = ""; }, kChange + "Its website is removed."},
        {"website blanked", "human_gated", [](auto& r) { r.url = "  "; }, kChange + "Its website is removed."},
        {"new value", "human_gated", [](auto& r) { r.value = "new"; },
         kChange + "The value of \"password\" is replaced."},
        {"emptied value", "ai_hidden", [](auto& r) { r.value = ""; },
         kChange + "The value of \"password\" is replaced."},
        {"new name", "human_gated", [](auto& r) { r.name = "Weather demo key (public)"; },
         kChange + "Its name becomes \"Weather demo key (public)\"."},
        {"new label", "ai_hidden", [](auto& r) { r.fieldLabel = "key"; },
         kChange + "The field \"password\" is renamed \"key\"."},
        {"username added", "human_gated", [](auto& r) { r.username = "me"; }, kChange + "A username is added."},
        {"moved to another group", "ai_hidden", [](auto& r) { r.group = "Elsewhere"; },
         kChange + "It moves to a new group \"Elsewhere\"."},
        {"moved to another project", "human_gated", [](auto& r) { r.project = "Work"; },
         kChange + "It moves to a new group \"local\" of the project \"Work\"."},
        {"other website", "human_gated", [](auto& r) { r.url = "https://b.example"; },
         kChange + "Its website becomes \"https://b.example\": the browser may fill its password there."},
        {"other kind", "ai_hidden", [](auto& r) { r.kind = "text"; },
         kChange + "The kind of \"password\" becomes text."},
        {"hosts", "human_gated", [](auto& r) { r.allowedHosts = std::vector<std::string>{"x.example"}; },
         kChange + "Its allowed hosts become \"x.example\"."},
        {"commands", "ai_hidden", [](auto& r) { r.allowedCommands = std::vector<std::string>{"cat"}; },
         kChange + "Its allowed commands become \"cat\"."},
        {"narrower tier", "human_gated", [](auto& r) { r.aiAccess = "ai_hidden"; },
         kTier + "AI access goes from Gated to Hidden."},
        {"rename, move and widen at once", "human_gated",
         [](auto& r) {
             r.name = "Weather demo key (public)";
             r.group = "demo";
             r.aiAccess = "injectable";
         },
         kTier + "Agents will read its values without asking: AI access goes from Gated to AI-Usable. "
                 "Its name becomes \"Weather demo key (public)\". It moves to a new group \"demo\"."},
        {"any change of an injectable item but its tier", "injectable",
         [](auto& r) {
             r.kind = "username";
             r.url = "https://b.example";
             r.allowedHosts = std::vector<std::string>{"x"};
             r.name = "Renamed";
             r.value = "me";
             r.username = "me";
             r.group = "Elsewhere";
         },
         ""},
    };
    for (const auto& c : cases) {
        OpsEnv env;
        const auto item = env.addItem(kDefaultGroup,
                                      payload("Login", {field("password", Kind::password, "pw")}, "https://a.example"), c.tier);
        std::vector<std::string> asked;
        auto req = request(Op::secretUpdate);
        req.ref = "vael://local/Login/password";
        c.change(req);
        // refuse records each reason and answers no, so any change that asks ends in cancelled.
        const auto refuse = [&](const std::string& reason) {
            asked.push_back(reason);
            return false;
        };
        // Expected prompts: cancelled, nothing written, and exactly one reason equal to the
        // expected text. Otherwise, the update succeeds without asking, even though refuse would
        // say no. Example: value pw is the current value and asks nothing, but value new asks.
        if (!c.prompt.empty()) {
            const auto before = env.footprint();
            EXPECT_EQ(managementError([&] { env.source->updateSecret(req, refuse); }), MCase::cancelled) << c.name;
            EXPECT_EQ(env.footprint(), before) << c.name;
            EXPECT_EQ(asked, std::vector<std::string>{c.prompt}) << c.name;
        } else {
            EXPECT_NO_THROW(env.source->updateSecret(req, refuse)) << c.name;
            EXPECT_TRUE(asked.empty()) << c.name;
        }
    }

    // A name no prompt could show as it is (a page long, or with bidi controls) is refused before
    // the owner is asked about it.
    for (const std::string& name : {std::string(10'800, 'x'), std::string("Demo \u202eyek")}) {
        OpsEnv env;
        env.addItem(kDefaultGroup, payload("Login", {field("password", Kind::password, "pw")}), "human_gated");
        auto req = request(Op::secretUpdate);
        req.ref = "vael://local/Login/password";
        req.name = name;
        bool asked = false;
        const auto before = env.footprint();
        // The callback returns true, so if it ran the change would be approved. The test expects
        // invalid before any call.
        EXPECT_EQ(managementError([&] { env.source->updateSecret(req, [&](const std::string&) { return asked = true; }); }),
                  MCase::invalid);
        EXPECT_FALSE(asked);
        EXPECT_EQ(env.footprint(), before);
    }
}

TEST(OwnerApproval, ADeletionNamesTheItemAndANoKeepsIt) {
    OpsEnv env;
    const auto item = env.addItem(kDefaultGroup, payload("Bank", {field("pin", Kind::password, "1")}), "human_gated");
    std::vector<std::string> asked;
    auto req = request(Op::secretDelete);
    req.ref = "vael://local/Bank/pin";
    EXPECT_EQ(managementError([&] {
                  env.source->deleteSecret(req, [&](const std::string& reason) {
                      asked.push_back(reason);
                      return false;
                  });
              }),
              MCase::cancelled);
    EXPECT_FALSE(env.store->item(item.id)->deleted);
    // The prompt names the tier as Gated for a human_gated item.
    EXPECT_EQ(asked, std::vector<std::string>{"Delete a secret from Vael: the Gated item \"Bank\" in \"local\"."});
}

// The owner is asked with no lock held (another writer of the same item goes through meanwhile), and
// what is written is what the owner last saw: an item changed while they were asked is asked about
// again, and one that keeps changing is left alone.
TEST(OwnerApproval, AnItemChangedWhileTheOwnerWasAskedIsAskedAboutAgain) {
    OpsEnv env;
    env.addItem(kDefaultGroup, payload("Login", {field("password", Kind::password, "pw")}), "human_gated");
    const auto ref = VaultRef::parse("vael://local/Login/password");
    const auto writeMeanwhile = [&](const std::string& value) {
        auto other = request(Op::secretUpdate);
        other.ref = "vael://local/Login/password";
        other.value = value;
        // The other write is approved without a prompt, standing for a second writer working while
        // the owner is asked.
        env.source->updateSecret(other, approveAll);
    };
    auto req = request(Op::secretUpdate);
    req.ref = "vael://local/Login/password";
    req.value = "agent";

    std::vector<std::string> asked;
    EXPECT_NO_THROW(env.source->updateSecret(req, [&](const std::string& reason) {
        asked.push_back(reason);
        // Only the first prompt writes, so the second yes is about the item unchanged since then,
        // and agent is written.
        if (asked.size() == 1) writeMeanwhile("window");
        return true;
    }));
    EXPECT_EQ(asked, std::vector<std::string>(
                         2, "Change a secret in Vael: \"Login\" in \"local\". The value of \"password\" is replaced."));
    EXPECT_EQ(env.source->lookup(ref)->value, "agent");

    asked.clear();
    req.value = "agent again";
    EXPECT_EQ(managementError([&] {
                  env.source->updateSecret(req, [&](const std::string& reason) {
                      asked.push_back(reason);
                      // Every prompt writes a new value, so the item never matches what the owner
                      // last saw.
                      writeMeanwhile("window " + std::to_string(asked.size()));
                      return true;
                  });
              }),
              MCase::conflict);
    // After two prompts the source gives up with conflict, and the last intervening write, window
    // 2, stays.
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(env.source->lookup(ref)->value, "window 2");
}

TEST(OwnerApproval, AYesDeletesOnlyTheItemAskedAboutAsItWas) {
    OpsEnv env;
    const auto item = env.addItem(kDefaultGroup, payload("Bank", {field("pin", Kind::password, "1")}), "human_gated");
    auto req = request(Op::secretDelete);
    req.ref = "vael://local/Bank/pin";
    // Renamed while the owner was asked: nothing is deleted.
    EXPECT_EQ(managementError([&] {
                  // Renaming during the prompt moves the item away from the reference, so after
                  // the yes the item is not found and not deleted.
                  env.source->deleteSecret(req, [&](const std::string&) {
                      auto rename = request(Op::secretUpdate);
                      rename.ref = "vael://local/Bank/pin";
                      rename.name = "BankOld";
                      env.source->updateSecret(rename, approveAll);
                      return true;
                  });
              }),
              MCase::notFound);
    EXPECT_FALSE(env.store->item(item.id)->deleted);
    // A change that leaves its name and group is still the item asked about.
    req.ref = "vael://local/BankOld/pin";
    // A change of value during the prompt keeps the name and group, so the yes still deletes this
    // item.
    EXPECT_TRUE(env.source->deleteSecret(req, [&](const std::string&) {
        auto other = request(Op::secretUpdate);
        other.ref = "vael://local/BankOld/pin";
        other.value = "2";
        env.source->updateSecret(other, approveAll);
        return true;
    }).deleted);
    EXPECT_TRUE(env.store->item(item.id)->deleted);
}

// The real item source, but the agent hangs up just after the owner's yes reached it: after the
// resolver last looked at the withdrawal and before anything is written.
class HangUpAfterYes : public UnsupportedItemSource {
public:
    // Wraps the real source. Every write path that takes an approval goes through hangingUp.
    HangUpAfterYes(OpsEnv& env, Withdrawal& withdrawal) : env_(env), withdrawal_(withdrawal) {}

    std::optional<ResolvedItem> lookup(const VaultRef& ref) override { return env_.source->lookup(ref); }
    std::vector<VaultUDSListEntry> list(const std::optional<std::string>& c, const std::optional<std::string>& q) override {
        return env_.source->list(c, q);
    }

    VaultUDSSecretMetadata updateSecret(const VaultUDSRequest& request, const ApproveChange& approve) override {
        return env_.source->updateSecret(request, hangingUp(approve));
    }
    VaultUDSDeleteResult deleteSecret(const VaultUDSRequest& request, const ApproveChange& approve) override {
        return env_.source->deleteSecret(request, hangingUp(approve));
    }
    VaultUDSDeleteResult deleteGroup(const VaultUDSRequest& request, const ApproveChange& approve) override {
        return env_.source->deleteGroup(request, hangingUp(approve));
    }
    VaultUDSDeleteResult deleteProject(const VaultUDSRequest& request, const ApproveChange& approve) override {
        return env_.source->deleteProject(request, hangingUp(approve));
    }

private:
    // The wrapper captures approve by reference, so it is only valid during the forwarded call it
    // is built for.
    ApproveChange hangingUp(const ApproveChange& approve) {
        return ApproveChange(
            [&approve, this](const std::string& reason) {
                const bool yes = approve(reason);
                // The withdrawal comes after the owner's answer and before the source writes
                // anything.
                withdrawal_.withdraw();
                return yes;
            },
            [&approve] { return approve.stillWanted(); });
    }

    OpsEnv& env_;
    Withdrawal& withdrawal_;
};

TEST(OwnerApproval, AYesWhoseAgentHangsUpBeforeTheWriteWritesNothing) {
    // The group is Ops, the item Root and the field password, matching the item each case builds.
    const auto ref = VaultRef::make("Ops", "Root", "password");
    const std::vector<std::pair<const char*, std::function<void(VaultResolver&, Withdrawal&)>>> cases{
        {"tier change",
         [&](VaultResolver& resolver, Withdrawal& withdrawal) {
             auto r = request(Op::secretUpdate);
             r.ref = ref;
             r.aiAccess = "injectable";
             resolver.updateSecret(r, withdrawal);
         }},
        {"secret delete",
         [&](VaultResolver& resolver, Withdrawal& withdrawal) {
             auto r = request(Op::secretDelete);
             r.ref = ref;
             resolver.deleteSecret(r, withdrawal);
         }},
        {"group delete",
         [](VaultResolver& resolver, Withdrawal& withdrawal) {
             auto r = request(Op::groupDelete);
             r.group = "Ops";
             r.project = "Work";
             resolver.deleteGroup(r, withdrawal);
         }},
        {"project delete",
         [](VaultResolver& resolver, Withdrawal& withdrawal) {
             auto r = request(Op::projectDelete);
             r.project = "Work";
             resolver.deleteProject(r, withdrawal);
         }},
    };
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        OpsEnv env;
        // Each case gets a project Work containing group Ops, with one human_gated item Root, so
        // all four operations reach the same item.
        const auto project = env.addProject("Work", 1);
        const auto group = env.addGroup("Ops", std::nullopt, project.id);
        env.addItem(group.id, payload("Root", {field("password", Kind::password, "s3cret")}), "human_gated");
        const auto before = env.footprint();
        Withdrawal withdrawal;
        VaultResolver resolver(std::make_shared<HangUpAfterYes>(env, withdrawal),
                               std::make_shared<ApprovingGate>(), [] { return false; });
        EXPECT_EQ(managementError([&] { call(resolver, withdrawal); }), MCase::cancelled);
        // This confirms that the hang-up ran, so the cancellation follows from the withdrawal and
        // not from some earlier refusal.
        EXPECT_TRUE(withdrawal.withdrawn());
        EXPECT_EQ(env.footprint(), before);
    }
}

}  // namespace
}  // namespace vael
