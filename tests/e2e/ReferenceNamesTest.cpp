// One reference, one item, over the real socket: a group an agent renames cannot take the owner's
// reference over, and the list shows each reference once.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace vael::e2e
