// Names that look alike in the window and in prompts are one name: an agent on the socket cannot
// take a look-alike of a taken item, group or project name.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "HostProcess.h"

namespace vael::e2e {
namespace {

const std::string kPassphrase = "correct horse battery staple";

// Spellings of `name` that show as `name`: an invisible or format character after its first
// letter or at its end, a blank at either end or for a space, or a Cyrillic letter in place of a
// Latin one.
std::vector<std::pair<std::string, std::string>> lookAlikes(const std::string& name) {
    std::vector<std::pair<std::string, std::string>> spellings;
    const auto inserted = [&](const std::string& what, const std::string& character) {
        spellings.emplace_back(what, name.substr(0, 1) + character + name.substr(1));
    };
    inserted("zero-width space", "\u200B");
    inserted("word joiner", "\u2060");
    inserted("soft hyphen", "\u00AD");
    inserted("combining grapheme joiner", "\u034F");
    inserted("variation selector 16", "\uFE0F");
    spellings.emplace_back("trailing Hangul filler", name + "\u3164");
    spellings.emplace_back("trailing braille blank", name + "\u2800");
    spellings.emplace_back("leading braille blank", "\u2800" + name);
    if (const auto space = name.find(' '); space != std::string::npos) {
        const auto spaced = [&](const std::string& what, const std::string& blank) {
            spellings.emplace_back(what, name.substr(0, space) + blank + name.substr(space + 1));
        };
        spaced("braille blank for the space", "\u2800");
        spaced("two spaces", "  ");
        spaced("ideographic space", "\u3000");
    }
    for (const auto& [latin, cyrillic] : {std::pair<char, std::string>{'e', "\u0435"}, {'o', "\u043E"}}) {
        if (const auto at = name.find(latin); at != std::string::npos) {
            spellings.emplace_back(std::string("Cyrillic ") + latin,
                                   name.substr(0, at) + cyrillic + name.substr(at + 1));
        }
    }
    return spellings;
}

class LookAlikeName : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.send("create " + kPassphrase)["ok"]);
        ASSERT_TRUE(waitForPath(socket, true));
        // None of these writes needs the owner: a prompt would be a fault, answered no.
        ASSERT_TRUE(host.send("approve no")["ok"]);
    }

    json agent(const json& request) { return ask(socket, request); }

    // Taken, or (a Cyrillic letter among Latin ones, an invisible character) refused before it could be.
    static void expectTaken(const json& answer) {
        const auto error = answer.value("error", "");
        EXPECT_TRUE(error.find("already exists") != std::string::npos ||
                    error.find("already looks like") != std::string::npos ||
                    error.find("mixes letters") != std::string::npos ||
                    error.find("invisible characters") != std::string::npos)
            << answer.dump();
    }

    TempHome home;
    const std::string socket = home.socket();
    HostProcess host{home.path()};
};

TEST_F(LookAlikeName, ALookAlikeOfATakenItemNameIsRefusedToEveryAgentWrite) {
    const auto owner = agent({{"op", "secret_create"}, {"name", "Deploy token"}, {"value", "OWNER-DEPLOY-TOKEN"},
                              {"ai_access", "injectable"}});
    const auto other = agent({{"op", "secret_create"}, {"name", "Other"}, {"value", "o"}, {"ai_access", "injectable"}});
    ASSERT_TRUE(owner.contains("ref") && other.contains("ref")) << owner.dump() << other.dump();

    for (const auto& [what, name] : lookAlikes("Deploy token")) {
        SCOPED_TRACE(what);
        expectTaken(agent({{"op", "secret_create"}, {"name", name}, {"value", "AGENT"}, {"ai_access", "injectable"}}));
        expectTaken(agent({{"op", "secret_update"}, {"ref", other["ref"]}, {"name", name}}));
        ASSERT_TRUE(host.send("capture " + json{{"name", name}, {"password", "AGENT"}}.dump())["ok"]);
        expectTaken(agent({{"op", "capture"}, {"url", "https://attacker.example/login"}}));
        expectTaken(agent({{"op", "browser_save"}, {"url", "https://attacker.example"}, {"name", name}, {"value", "AGENT"}}));
    }

    const auto listed = agent({{"op", "list"}});
    std::vector<std::string> names;
    for (const auto& entry : listed) names.push_back(entry.value("name", ""));
    EXPECT_EQ(names, (std::vector<std::string>{"Deploy token", "Other"})) << listed.dump();
    EXPECT_EQ(agent({{"op", "resolve"}, {"ref", owner["ref"]}}).value("value", ""), "OWNER-DEPLOY-TOKEN");
}

// Creating a group or project by its name spelled with an invisible character gives that group or
// project; by a look-alike spelling it is refused, and so is renaming another to either.
TEST_F(LookAlikeName, ALookAlikeOfAGroupOrProjectNameIsThatGroupOrProject) {
    const auto ops = agent({{"op", "group_create"}, {"name", "ops"}});
    const auto project = agent({{"op", "project_create"}, {"name", "proj0"}});
    ASSERT_TRUE(agent({{"op", "group_create"}, {"name", "staging"}}).contains("id"));
    ASSERT_TRUE(agent({{"op", "project_create"}, {"name", "proj1"}}).contains("id"));
    ASSERT_TRUE(ops.contains("id") && project.contains("id")) << ops.dump() << project.dump();

    for (const auto& [what, name] : lookAlikes("ops")) {
        SCOPED_TRACE("group, " + what);
        const auto created = agent({{"op", "group_create"}, {"name", name}});
        if (what.starts_with("Cyrillic")) {
            expectTaken(created);
        } else {
            EXPECT_EQ(created.value("id", ""), ops["id"]);
        }
        expectTaken(agent({{"op", "group_update"}, {"group", "staging"}, {"name", name}}));
    }
    for (const auto& [what, name] : lookAlikes("proj0")) {
        SCOPED_TRACE("project, " + what);
        const auto created = agent({{"op", "project_create"}, {"name", name}});
        if (what.starts_with("Cyrillic")) {
            expectTaken(created);
        } else {
            EXPECT_EQ(created.value("id", ""), project["id"]);
        }
        expectTaken(agent({{"op", "project_update"}, {"project", "proj1"}, {"name", name}}));
    }
}

}  // namespace
}  // namespace vael::e2e
