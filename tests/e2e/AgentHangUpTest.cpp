// An agent that hangs up while the owner is asked for it, over the real socket with the host's held
// approval gate: its prompt is withdrawn, and the owner's later yes writes nothing.
#include <gtest/gtest.h>

#include <string>

#include "HostProcess.h"

namespace vael::e2e {
namespace {

const std::string kPassphrase = "correct horse battery staple";

class AgentHangUp : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.send("create " + kPassphrase)["ok"]); }

    json agent(const json& request) { return ask(socket, request); }
    // The item's value as an approved reveal gives it.
    std::string valueOf(const json& ref) {
        EXPECT_TRUE(host.send("approve yes")["ok"]);
        return agent({{"op", "resolve"}, {"ref", ref}, {"approved", true}}).value("value", "<gone>");
    }

    TempHome home;
    const std::string socket = home.socket();
    HostProcess host{home.path()};
};

TEST_F(AgentHangUp, APromptWhoseAgentHangsUpIsWithdrawnAndALaterYesWritesNothing) {
    ASSERT_FALSE(agent({{"op", "group_create"}, {"name", "team"}}).contains("error"));
    const auto item = agent({{"op", "secret_create"}, {"name", "Prod DB root password"}, {"value", "old"},
                             {"ai_access", "human_gated"}, {"group", "team"}, {"kind", "password"},
                             {"field_label", "password"}});
    ASSERT_TRUE(item.contains("ref")) << item.dump();
    const json requests[] = {
        {{"op", "secret_update"}, {"ref", item["ref"]}, {"value", "written after the agent left"}},
        {{"op", "secret_update"}, {"ref", item["ref"]}, {"ai_access", "injectable"}},
        {{"op", "secret_delete"}, {"ref", item["ref"]}},
        {{"op", "group_delete"}, {"group", "team"}},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.dump());
        ASSERT_TRUE(host.send("approve hold")["ok"]);
        {
            AgentConnection connection(socket);
            ASSERT_TRUE(connection.send(request));
            ASSERT_TRUE(waitForOpenPrompts(host, 1));
        }
        EXPECT_TRUE(waitForOpenPrompts(host, 0)) << "the prompt stayed open after its agent hung up";
        // The owner, slow to answer, says yes to whatever is still open.
        ASSERT_TRUE(host.send("approve release yes")["ok"]);
        EXPECT_EQ(valueOf(item["ref"]), "old");
        EXPECT_EQ(agent({{"op", "secret_get"}, {"ref", item["ref"]}}).value("ai_access", ""), "human_gated");
    }
}

}  // namespace
}  // namespace vael::e2e
