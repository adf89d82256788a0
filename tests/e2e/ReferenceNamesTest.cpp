// One reference, one item, over the real socket: a group an agent renames cannot take the owner's
// reference over, a slash inside a name stays inside it, and the list shows each reference once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostProcess.h"

namespace vael::e2e {
namespace {

const std::string kPassphrase = "correct horse battery staple";

TEST(ReferenceNames, AGroupRenameThatWouldMakeTheOwnersReferenceAnswerTwoItemsIsRefused) {
    TempHome home;
    const std::string socket = home.socket();
    HostProcess host{home.path()};
    ASSERT_TRUE(host.send("create " + kPassphrase)["ok"]);
    ASSERT_TRUE(waitForPath(socket, true));
    const auto owner = ask(socket, {{"op", "secret_create"}, {"name", "Deploy token"}, {"group", "ops"},
                                    {"value", "OWNER-DEPLOY-TOKEN"}, {"field_label", "password"},
                                    {"ai_access", "injectable"}});
    ASSERT_EQ(owner.value("ref", ""), "vael://ops/Deploy%20token/password") << owner.dump();

    // The agent's own project, group and item, under a name of their own: all allowed.
    ASSERT_TRUE(ask(socket, {{"op", "project_create"}, {"name", "proj0"}}).contains("id"));
    ASSERT_TRUE(ask(socket, {{"op", "group_create"}, {"name", "staging"}, {"project", "proj0"}}).contains("id"));
    const auto agents = ask(socket, {{"op", "secret_create"}, {"name", "Deploy token"}, {"group", "staging"},
                                     {"project", "proj0"}, {"value", "AGENT-VALUE-0"}, {"field_label", "password"},
                                     {"ai_access", "injectable"}});
    ASSERT_TRUE(agents.contains("ref")) << agents.dump();

    // Renamed "ops", its item would answer the owner's reference too.
    const auto renamed = ask(socket, {{"op", "group_update"}, {"group", "staging"}, {"name", "ops"}});
    EXPECT_EQ(renamed.value("error", ""),
              "\u201C" "Deploy token" "\u201D already exists in the group \u201C" "ops" "\u201D \u2014 choose another name.")
        << renamed.dump();
    // A second group "ops" in the owner's project is refused outright.
    const auto second = ask(socket, {{"op", "group_create"}, {"name", "ops"}, {"parent", "local"}});
    EXPECT_NE(second.value("error", "").find("already exists"), std::string::npos) << second.dump();

    const auto resolved = ask(socket, {{"op", "resolve"}, {"ref", owner["ref"]}});
    EXPECT_EQ(resolved.value("value", ""), "OWNER-DEPLOY-TOKEN") << resolved.dump();
    int listed = 0;
    for (const auto& entry : ask(socket, {{"op", "list"}})) {
        if (entry.value("ref", "") == owner["ref"]) {
            ++listed;
            EXPECT_FALSE(entry.contains("two_items_answer")) << entry.dump();
        }
    }
    EXPECT_EQ(listed, 1);
}

// A slash in a name is escaped in its reference and stays part of the name: the listed reference
// reaches its item, and the owner's "/db" never reaches an agent's "db" beside it.
TEST(ReferenceNames, ASlashInANameStaysInsideItsReference) {
    TempHome home;
    const std::string socket = home.socket();
    HostProcess host{home.path()};
    ASSERT_TRUE(host.send("create " + kPassphrase)["ok"]);
    ASSERT_TRUE(waitForPath(socket, true));
    ASSERT_TRUE(host.send("approve yes")["ok"]);
    const auto deploy = ask(socket, {{"op", "secret_create"}, {"name", "ci/deploy"}, {"value", "CI-DEPLOY"},
                                     {"ai_access", "injectable"}});
    ASSERT_EQ(deploy.value("ref", ""), "vael://local/ci%2Fdeploy/token") << deploy.dump();
    const auto owner = ask(socket, {{"op", "secret_create"}, {"name", "/db"}, {"group", "ops"},
                                    {"value", "OWNER-DB"}, {"field_label", "password"}, {"ai_access", "human_gated"}});
    ASSERT_EQ(owner.value("ref", ""), "vael://ops/%2Fdb/password") << owner.dump();
    const auto agents = ask(socket, {{"op", "secret_create"}, {"name", "db"}, {"group", "ops"}, {"value", "AGENT-DB"},
                                     {"field_label", "password"}, {"ai_access", "injectable"}});
    ASSERT_TRUE(agents.contains("ref")) << agents.dump();

    for (const auto& entry : ask(socket, {{"op", "list"}})) {
        if (entry.value("name", "") == "ci/deploy") {
            EXPECT_EQ(entry.value("ref", ""), deploy["ref"]);
        }
    }
    EXPECT_EQ(ask(socket, {{"op", "resolve"}, {"ref", deploy["ref"]}}).value("value", ""), "CI-DEPLOY");
    // The owner's reference asks about the owner's item, and a no gives nothing and writes nothing.
    ASSERT_TRUE(host.send("approve no")["ok"]);
    const auto refused = ask(socket, {{"op", "resolve"}, {"ref", owner["ref"]}, {"approved", true}});
    EXPECT_FALSE(refused.contains("value")) << refused.dump();
    const auto update = ask(socket, {{"op", "secret_update"}, {"ref", owner["ref"]}, {"value", "TAKEN"}});
    EXPECT_FALSE(update.contains("id")) << update.dump();
    const auto asked = host.send("prompts").value("prompts", std::vector<std::string>{});
    ASSERT_FALSE(asked.empty());
    EXPECT_NE(asked.back().find("\"/db\""), std::string::npos) << asked.back();
    ASSERT_TRUE(host.send("approve yes")["ok"]);
    EXPECT_EQ(ask(socket, {{"op", "resolve"}, {"ref", owner["ref"]}, {"approved", true}}).value("value", ""), "OWNER-DB");
    EXPECT_EQ(ask(socket, {{"op", "resolve"}, {"ref", agents["ref"]}}).value("value", ""), "AGENT-DB");
}

}  // namespace
}  // namespace vael::e2e
