// What an agent hears when the owner's answer cannot stand: the vault locked while the owner was
// asked, or nobody could be asked on this computer; and which site a capture names.
#include <gtest/gtest.h>

#include <thread>

#include "HostProcess.h"

namespace vael::e2e {
namespace {

const std::string kPassphrase = "correct horse battery staple";
const std::string kLocked = "vault is locked \u2014 open Vael and unlock it, then retry";

class OwnerReach : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.send("create " + kPassphrase)["ok"]);
        ASSERT_TRUE(waitForPath(socket, true));
        gated = ask(socket, {{"op", "secret_create"}, {"name", "Prod DB root password"}, {"value", "s3cret-root"},
                             {"ai_access", "human_gated"}});
        ASSERT_TRUE(gated.contains("ref")) << gated.dump();
    }

    json tierAfterUnlock() {
        EXPECT_TRUE(host.send("unlock " + kPassphrase)["ok"]);
        return ask(socket, {{"op", "secret_get"}, {"ref", gated["ref"]}});
    }

    TempHome home;
    const std::string socket = home.socket();
    HostProcess host{home.path()};
    json gated;
};

// A lock ends every open approval: the waiting agents hear that the vault locked, and a yes given
// afterwards releases no value and writes nothing.
TEST_F(OwnerReach, ALockAnswersEveryOpenApprovalAndAYesAfterItDoesNothing) {
    constexpr int kReveals = 4;
    ASSERT_TRUE(host.send("approve hold")["ok"]);
    std::vector<json> reveals(kReveals);
    std::vector<std::thread> agents;
    for (int i = 0; i < kReveals; ++i) {
        agents.emplace_back([&, i] { reveals[i] = ask(socket, {{"op", "resolve"}, {"ref", gated["ref"]}, {"approved", true}}); });
    }
    json loosened;
    agents.emplace_back([&] {
        loosened = ask(socket, {{"op", "secret_update"}, {"ref", gated["ref"]}, {"ai_access", "injectable"}});
    });
    ASSERT_TRUE(waitForOpenPrompts(host, kReveals + 1));

    ASSERT_TRUE(host.send("lock")["ok"]);
    ASSERT_TRUE(host.send("approve release yes")["ok"]);
    for (auto& agent : agents) agent.join();
    for (const auto& answer : reveals) {
        EXPECT_FALSE(answer.contains("value")) << answer.dump();
        EXPECT_EQ(answer, json({{"error", kLocked}}));
    }
    EXPECT_EQ(loosened, json({{"error", kLocked}}));
    EXPECT_EQ(tierAfterUnlock().value("ai_access", ""), "human_gated");
}

// Without the presence policy nobody can be asked: the agent is told so (not that the owner said
// no), nothing changes, and the window shows the one command that adds the policy.
TEST_F(OwnerReach, AMissingPresencePolicyIsSaidToTheAgentAndTheOwner) {
    ASSERT_TRUE(host.send("approve missing-policy")["ok"]);
    const auto reveal = ask(socket, {{"op", "resolve"}, {"ref", gated["ref"]}, {"approved", true}});
    const auto loosen = ask(socket, {{"op", "secret_update"}, {"ref", gated["ref"]}, {"ai_access", "injectable"}});
    const auto change = ask(socket, {{"op", "secret_update"}, {"ref", gated["ref"]}, {"value", "other"}});
    for (const auto& answer : {reveal, loosen, change}) {
        EXPECT_FALSE(answer.contains("value")) << answer.dump();
        EXPECT_NE(answer.value("error", "").find("Vael cannot ask the owner on this computer: its polkit policy is not installed"),
                  std::string::npos)
            << answer.dump();
    }
    const auto status = host.send("status");
    EXPECT_NE(status.value("errorMessage", "").find(
                  "Add it with: sudo install -D -m 644 /opt/vael/share/vael/com.dastrel.vael.policy "
                  "/usr/share/polkit-1/actions/com.dastrel.vael.policy"),
              std::string::npos)
        << status.dump();
    EXPECT_EQ(ask(socket, {{"op", "secret_get"}, {"ref", gated["ref"]}}).value("ai_access", ""), "human_gated");

    ASSERT_TRUE(host.send("approve policy-installed")["ok"]);
    ASSERT_TRUE(host.send("approve yes")["ok"]);
    EXPECT_EQ(ask(socket, {{"op", "resolve"}, {"ref", gated["ref"]}, {"approved", true}}).value("value", ""), "s3cret-root");
}

// The capture sheet names the site that is stored: a host that hides characters is refused, and a
// look-alike is asked about and stored in its ASCII form. A name already taken is refused.
TEST_F(OwnerReach, ACaptureStoresTheSiteTheSheetShows) {
    const json sheet = {{"name", "GitHub"}, {"username", "me"}, {"password", "pw"}, {"aiAccess", "human_gated"}};
    for (const std::string hidden : {"https://gith\u200bub.com/", "https://\u202emoc.buhtig/", "https://github\u2024com/",
                                     "https://git\u00adhub.com/"}) {
        const auto answer = ask(socket, {{"op", "capture"}, {"url", hidden}});
        EXPECT_EQ(answer.value("error", "").rfind("invalid", 0), 0u) << hidden << " " << answer.dump();
    }
    EXPECT_TRUE(host.send("capture-origins")["origins"].empty());

    ASSERT_TRUE(host.send("capture " + sheet.dump())["ok"]);
    const auto lookalike = ask(socket, {{"op", "capture"}, {"url", "https://g\u0456thub.com/login"}});
    EXPECT_EQ(lookalike.value("url", ""), "https://xn--gthub-n2e.com/login") << lookalike.dump();
    EXPECT_EQ(host.send("capture-origins")["origins"], json({"https://xn--gthub-n2e.com/login"}));

    ASSERT_TRUE(host.send("capture " + sheet.dump())["ok"]);
    const auto twice = ask(socket, {{"op", "capture"}, {"url", "https://github.com/"}});
    EXPECT_NE(twice.value("error", "").find("\u201CGitHub\u201D already exists"), std::string::npos) << twice.dump();
}

}  // namespace
}  // namespace vael::e2e
