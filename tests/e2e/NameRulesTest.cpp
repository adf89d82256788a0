// The name rules over the real socket: a rename that would let an agent rebind the owner's references
// asks the owner; a name that hides what it is is refused; a reference reaches only the item whose
// name it spells, and a look-alike is refused by naming what it looks like.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostProcess.h"
#include "core/text/TextRules.h"

namespace vael::e2e {
namespace {

const std::string kPassphrase = "correct horse battery staple";

class NameRules : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.send("create " + kPassphrase)["ok"]);
        ASSERT_TRUE(waitForPath(socket, true));
    }

    json agent(const json& request) { return ask(socket, request); }
    std::string error(const json& request) { return agent(request).value("error", ""); }
    std::vector<std::string> prompts() { return host.send("prompts").value("prompts", std::vector<std::string>{}); }

    TempHome home;
    const std::string socket = home.socket();
    HostProcess host{home.path()};
};

// The owner's Gated item in "ops": renaming its group or project asks the owner,
// naming both names; a no leaves the name, so a new "ops" is the owner's group and the reference still
// reaches the owner's item. A group of injectable items only is renamed without a question.
TEST_F(NameRules, ARenameOfAGroupOrProjectHoldingGuardedItemsAsksTheOwnerFirst) {
    ASSERT_TRUE(agent({{"op", "project_create"}, {"name", "Work"}}).contains("id"));
    const auto ops = agent({{"op", "group_create"}, {"name", "ops"}, {"project", "Work"}});
    const auto owner = agent({{"op", "secret_create"},
                              {"name", "Deploy token"},
                              {"group", "ops"},
                              {"project", "Work"},
                              {"value", "OWNER-DEPLOY-TOKEN"},
                              {"ai_access", "human_gated"}});
    ASSERT_TRUE(
        agent(
            {{"op", "secret_create"}, {"name", "Open"}, {"group", "free"}, {"value", "o"}, {"ai_access", "injectable"}})
            .contains("ref"));
    ASSERT_TRUE(owner.contains("ref")) << owner.dump();

    struct Case {
        const char* what;
        json rename;
        const char* oldName;
        const char* newName;
    };
    const Case cases[] = {
        {"group", {{"op", "group_update"}, {"group", "ops"}, {"name", "ops-archive"}}, "ops", "ops-archive"},
        {"project", {{"op", "project_update"}, {"project", "Work"}, {"name", "Work-old"}}, "Work", "Work-old"},
    };
    ASSERT_TRUE(host.send("approve no")["ok"]);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = prompts().size();
        EXPECT_EQ(error(c.rename), "cancelled by the user");
        const auto asked = prompts();
        ASSERT_EQ(asked.size(), before + 1);
        const auto& prompt = asked.back();
        EXPECT_NE(prompt.find(std::string("Rename a ") + c.what), std::string::npos) << prompt;
        EXPECT_NE(prompt.find(std::string("\"") + c.oldName + "\" becomes \"" + c.newName + "\""), std::string::npos)
            << prompt;
        EXPECT_NE(prompt.find("Deploy token"), std::string::npos) << prompt;
    }
    EXPECT_NE(prompts().front().find("references stop working"), std::string::npos) << prompts().front();
    // Nothing moved: "ops" is still the owner's group, and the reference still reaches the owner's item.
    EXPECT_EQ(agent({{"op", "group_create"}, {"name", "ops"}, {"project", "Work"}}).value("id", ""), ops["id"]);
    ASSERT_TRUE(host.send("approve yes")["ok"]);
    EXPECT_EQ(agent({{"op", "resolve"}, {"ref", owner["ref"]}, {"approved", true}}).value("value", ""),
              "OWNER-DEPLOY-TOKEN");

    // No guarded item: no question.
    const auto before = prompts().size();
    EXPECT_EQ(agent({{"op", "group_update"}, {"group", "free"}, {"name", "free-2"}}).value("name", ""), "free-2");
    EXPECT_EQ(prompts().size(), before);
    // A yes renames the group shown.
    EXPECT_EQ(agent({{"op", "group_update"}, {"group", "ops"}, {"name", "ops-archive"}}).value("id", ""), ops["id"]);
    EXPECT_EQ(prompts().size(), before + 1);
}

// Names with a control character or a line break, a word that mixes scripts as a look-alike does,
// what the window and prompts do not show, or more than a prompt shows whole are refused to every
// write that names something; a word in each of two scripts is a name.
TEST_F(NameRules, ANameThatHidesWhatItIsIsRefusedToEveryWrite) {
    ASSERT_TRUE(host.send("approve yes")["ok"]);
    const auto other = agent({{"op", "secret_create"}, {"name", "Other"}, {"value", "o"}, {"ai_access", "injectable"}});
    ASSERT_TRUE(agent({{"op", "group_create"}, {"name", "staging"}}).contains("id"));
    ASSERT_TRUE(agent({{"op", "project_create"}, {"name", "proj1"}}).contains("id"));
    struct Case {
        const char* name;
        const char* says;
    };
    const Case cases[] = {
        {"Deploy token\u0001", "control character"},  {"Deploy\ntoken", "line break"},
        {"Deploy token\u0002x", "control character"}, {"Deploy\u0085token", "control character"},
        {"Deploy\u2028token", "line break"},          {"\u051Aueue token", "mixes letters"},
        {"Dep\u04CFoy token", "mixes letters"},
        {"Deploy\u200B token", "invisible characters"},
        {"Payroll\u00AD", "invisible characters"},
        {"Cafe\u0301\u0302\u0303\u0304", "three marks"},
    };
    const std::string longest(kLongestNameColumns + 1, 'x');
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({longest.c_str(), "at most 352 columns"});
    for (const auto& c : all) {
        SCOPED_TRACE(std::string(c.name).substr(0, 40));
        const std::string name = c.name;
        const std::vector<json> writes = {
            {{"op", "secret_create"}, {"name", name}, {"value", "AGENT"}, {"ai_access", "injectable"}},
            {{"op", "secret_update"}, {"ref", other["ref"]}, {"name", name}},
            {{"op", "browser_save"}, {"url", "https://attacker.example"}, {"name", name}, {"value", "AGENT"}},
            {{"op", "group_create"}, {"name", name}},
            {{"op", "group_update"}, {"group", "staging"}, {"name", name}},
            {{"op", "project_create"}, {"name", name}},
            {{"op", "project_update"}, {"project", "proj1"}, {"name", name}},
        };
        for (const auto& write : writes) {
            EXPECT_NE(error(write).find(c.says), std::string::npos) << write.dump();
        }
        ASSERT_TRUE(host.send("capture " + json{{"name", name}, {"password", "AGENT"}}.dump())["ok"]);
        EXPECT_NE(error({{"op", "capture"}, {"url", "https://attacker.example/login"}}).find(c.says),
                  std::string::npos);
    }
    // A rename that would add only an invisible character is refused too: it would change nothing
    // the owner could see.
    EXPECT_NE(error({{"op", "group_update"}, {"group", "staging"}, {"name", "staging\u200B"}}).find("invisible"),
              std::string::npos);
    EXPECT_NE(error({{"op", "project_update"}, {"project", "proj1"}, {"name", "proj1\u00AD"}}).find("invisible"),
              std::string::npos);
    EXPECT_TRUE(agent({{"op", "secret_create"},
                       {"name", "API \u043A\u043B\u044E\u0447"},
                       {"value", "v"},
                       {"ai_access", "injectable"}})
                    .contains("ref"));
    std::vector<std::string> names;
    for (const auto& entry : agent({{"op", "list"}})) names.push_back(entry.value("name", ""));
    EXPECT_EQ(names, (std::vector<std::string>{"API \u043A\u043B\u044E\u0447", "Other"}));
}

// A reference by a look-alike spelling reaches nothing, and taking the look-alike name is refused by
// naming the item it looks like and its group.
TEST_F(NameRules, AReferenceReachesOnlyTheItemWhoseNameItSpells) {
    struct Case {
        const char* owners;
        const char* lookAlike;
        const char* lookAlikeRef;
    };
    const Case cases[] = {
        {"Modern", "Modem", "vael://work/Modem/token"},
        {"db1", "dbl", "vael://work/dbl/token"},
        {"Home", "Horne", "vael://work/Horne/token"},
        {"cop token", "\u0441\u043E\u0440 token", "vael://work/%D1%81%D0%BE%D1%80%20token/token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owners);
        const auto owner = agent({{"op", "secret_create"},
                                  {"name", c.owners},
                                  {"group", "work"},
                                  {"value", "OWNER"},
                                  {"ai_access", "injectable"}});
        ASSERT_TRUE(owner.contains("ref")) << owner.dump();
        EXPECT_EQ(agent({{"op", "resolve"}, {"ref", owner["ref"]}}).value("value", ""), "OWNER");
        const auto reached = agent({{"op", "resolve"}, {"ref", c.lookAlikeRef}});
        EXPECT_FALSE(reached.contains("value")) << reached.dump();
        EXPECT_FALSE(agent({{"op", "secret_get"}, {"ref", c.lookAlikeRef}}).contains("id"));
        const auto taken = error({{"op", "secret_create"},
                                  {"name", c.lookAlike},
                                  {"group", "work"},
                                  {"value", "AGENT"},
                                  {"ai_access", "injectable"}});
        const std::string blocker = std::string("\u201C") + c.owners + "\u201D in the group \u201Cwork\u201D";
        EXPECT_EQ(taken, blocker + " already looks like this name \u2014 choose a name that reads differently.");
    }
    // Groups and projects alike: a look-alike is refused by naming the one it looks like.
    ASSERT_TRUE(agent({{"op", "project_create"}, {"name", "Modern"}}).contains("id"));
    EXPECT_EQ(error({{"op", "project_create"}, {"name", "Modem"}}),
              "The project \u201CModern\u201D in Vael already looks like this name \u2014 choose a name that reads "
              "differently.");
    ASSERT_TRUE(agent({{"op", "group_create"}, {"name", "Modern"}}).contains("id"));
    EXPECT_EQ(
        error({{"op", "group_create"}, {"name", "Modem"}}),
        "The group \u201CModern\u201D in its project already looks like this name \u2014 choose a name that reads "
        "differently.");
    EXPECT_EQ(error({{"op", "group_update"}, {"group", "w\u043Erk"}, {"name", "other"}}).substr(0, 9), "not found");
    // The list's group filter spells the group as references do.
    EXPECT_EQ(agent({{"op", "list"}, {"collection", "w\u043Erk"}}), json::array());
    EXPECT_EQ(agent({{"op", "list"}, {"collection", "work"}}).size(), std::size(cases));
}

}  // namespace
}  // namespace vael::e2e
