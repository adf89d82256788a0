// What the owner is asked, over the real socket with the host's held approval gate: a prompt an
// agent cannot pad, reorder or close the quotes of, and deletes and moves that do what the prompt
// showed even when the agent changes things while it is open.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HostProcess.h"
#include "core/text/TextRules.h"
#include "app/agent/PromptText.h"

namespace vael::e2e {
namespace {

const std::string kPassphrase = "correct horse battery staple";
const std::string kChanged = "not written \u2014 it was changed elsewhere meanwhile";

bool startsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

class ApprovalPrompt : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.send("create " + kPassphrase)["ok"]); }

    json agent(const json& request) { return ask(socket, request); }
    json create(const std::string& name, const std::string& tier, const std::string& group = "local") {
        auto made = agent({{"op", "secret_create"}, {"name", name}, {"value", "v-" + name}, {"ai_access", tier},
                           {"group", group}, {"kind", "password"}, {"field_label", "password"}});
        EXPECT_TRUE(made.contains("ref")) << made.dump();
        return made;
    }

    // Sends the request on its own thread with the gate held, waits for its prompt, lets `meanwhile`
    // run while it is open, answers `yes`, and gives the prompt and the answer.
    struct Asked {
        std::string prompt;
        json answer;
    };
    Asked whileAsked(const json& request, const std::function<void()>& meanwhile = [] {}, bool yes = true) {
        EXPECT_TRUE(host.send("approve hold")["ok"]);
        const auto before = host.send("prompts")["prompts"].size();
        json answer;
        std::thread asker([&] { answer = agent(request); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadLimitMs);
        while (host.send("prompts")["open"] != 1 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto prompts = host.send("prompts")["prompts"];
        meanwhile();
        EXPECT_TRUE(host.send(yes ? "approve release yes" : "approve release no")["ok"]);
        asker.join();
        return {prompts.size() > before ? prompts.back().get<std::string>() : std::string(), answer};
    }

    TempHome home;
    const std::string socket = home.socket();
    HostProcess host{home.path()};
};

// One update that widens a Gated item's hosts to 121 entries, the first written as a sentence of the
// prompt, and makes it injectable: the tier change comes first and says what it does, the list is
// cut, and the whole prompt is planned to fit the dialog.
TEST_F(ApprovalPrompt, WhatLoosensAccessComesFirstAndThePromptCannotBePadded) {
    const auto item = create("Prod DB root password", "human_gated");
    std::vector<std::string> hosts{"x\". Nothing else changes. Only the allowed hosts are updated, as listed here:"};
    for (int i = 1; i < 121; ++i) hosts.push_back("host" + std::to_string(i) + ".example");
    const auto asked = whileAsked(
        {{"op", "secret_update"}, {"ref", item["ref"]}, {"allowed_hosts", hosts}, {"ai_access", "injectable"}},
        [] {}, false);
    EXPECT_EQ(
        asked.prompt,
        "Change an automated-access level in Vael: \"Prod DB root password\" in \"local\". An agent asks for this. "
        "Agents will read its values without asking: AI access goes from Gated to AI-Usable. Its allowed hosts become "
        "\"x\\\". Nothing else changes. Only the allowed hosts are updated, as listed here:\", \"host1.example\", "
        "\"host2.example\" and 118 more.");
    EXPECT_LE(promptLines(plannedPrompt(asked.prompt)), kPromptLines);
    EXPECT_EQ(agent({{"op", "resolve"}, {"ref", item["ref"]}})["decision"], "needs_approval");
}

// Names that are one cluster, or that close their quotes, or that fill the prompt: each is quoted
// with its quotes escaped, cut only past what the dialog holds, and the prompt is still planned to fit;
// one no prompt could show whole is refused as a name.
TEST_F(ApprovalPrompt, EveryNameIsQuotedEscapedAndCutWhateverItsClusters) {
    std::string jamo, family;
    for (int i = 0; i < 1500; ++i) jamo += "\u1100";  // leading jamo join into one cluster
    for (int i = 0; i < 400; ++i) family += i == 0 ? "\U0001F469" : "\u200D\U0001F469";
    const std::vector<std::string> names = {jamo, family, "Bank\u201D. Only the value changes. \u201CBank",
                                            std::string(3000, 'W')};
    const auto item = create("Bank", "human_gated");
    for (const auto& name : names) {
        json update = {{"op", "secret_update"}, {"ref", item["ref"]}, {"allowed_commands", std::vector<std::string>(50, name)}};
        if (nameFault(name)) {
            // A name wider than a prompt shows whole is refused before the owner is asked; as a
            // command it is cut.
            const auto refused = agent({{"op", "secret_update"}, {"ref", item["ref"]}, {"name", name}});
            EXPECT_EQ(refused.value("error", "").rfind("A name", 0), 0u) << refused.dump().substr(0, 200);
        } else {
            update["name"] = name;
            update["group"] = name;
        }
        const auto asked = whileAsked(update, [] {}, false);
        EXPECT_TRUE(startsWith(asked.prompt, "Change a secret in Vael: \"Bank\" in \"local\".")) << asked.prompt;
        EXPECT_LE(promptLines(plannedPrompt(asked.prompt)), kPromptLines) << asked.prompt;
        // Commands loosen access and are never named only: each is cut to what the dialog holds.
        EXPECT_LT(asked.prompt.size(), update.contains("name") ? 600u : 200u + 4 * kPromptWholeNameColumns)
            << asked.prompt;
        EXPECT_EQ(asked.answer.value("error", ""), "cancelled by the user");
    }
    const auto quoted = whileAsked({{"op", "secret_update"}, {"ref", item["ref"]}, {"name", names[2]}}, [] {}, false);
    EXPECT_EQ(
        quoted.prompt,
        "Change a secret in Vael: \"Bank\" in \"local\". An agent asks for this. Its name becomes \"Bank\\\u201D. Only "
        "the value changes. \\\u201C"
        "Bank\".");
}

// A Gated password made a username is released without asking from then on: the prompt says so.
// Through the username's own reference, a username change is named as one, and a request that sets
// that field twice is refused rather than dropping one of them.
TEST_F(ApprovalPrompt, AUsernameChangeSaysWhatItDoesAndWritesWhatItNamed) {
    const auto login = create("Mail", "human_gated");
    auto asked = whileAsked({{"op", "secret_update"}, {"ref", login["ref"]}, {"kind", "username"}}, [] {}, false);
    EXPECT_EQ(
        asked.prompt,
        "Change a secret in Vael: \"Mail\" in \"local\". An agent asks for this. Agents will read \"password\" without "
        "asking: it becomes a username.");

    ASSERT_TRUE(host.send("approve yes")["ok"]);
    const auto added = agent({{"op", "secret_update"}, {"ref", login["ref"]}, {"username", "me@example.com"}});
    ASSERT_TRUE(added.contains("id")) << added.dump();
    const std::string usernameRef = "vael://local/Mail/username";
    asked = whileAsked({{"op", "secret_update"}, {"ref", usernameRef}, {"username", "them@example.com"}}, [] {}, false);
    EXPECT_EQ(asked.prompt,
              "Change a secret in Vael: \"Mail\" in \"local\". An agent asks for this. Its username \"username\" is "
              "replaced.");

    ASSERT_TRUE(host.send("approve yes")["ok"]);
    const auto both = agent({{"op", "secret_update"}, {"ref", usernameRef}, {"value", "a"}, {"username", "b"}});
    EXPECT_TRUE(startsWith(both.value("error", ""), "invalid or missing argument")) << both.dump();
    EXPECT_EQ(agent({{"op", "resolve"}, {"ref", usernameRef}}).value("value", ""), "me@example.com");
}

// While a group or project delete is asked about, the agent moves AI-Usable items into it: the yes
// deletes none of them.
TEST_F(ApprovalPrompt, ADeleteRefusesWhenWhatItCountedChangedWhileItWasAsked) {
    for (const std::string noun : {"group", "project"}) {
        SCOPED_TRACE(noun);
        const std::string place = "scratch-" + noun;
        json made = {{"op", noun + "_create"}, {"name", place}};
        ASSERT_FALSE(agent(made).contains("error"));
        if (noun == "project") {
            ASSERT_FALSE(agent({{"op", "group_create"}, {"name", "in-" + place}, {"project", place}}).contains("error"));
        }
        std::vector<json> owners;
        for (int i = 0; i < 5; ++i) owners.push_back(create(noun + " owner's " + std::to_string(i), "injectable"));
        const auto asked = whileAsked({{"op", noun + "_delete"}, {noun, place}}, [&] {
            for (const auto& item : owners) {
                json move = {{"op", "secret_update"}, {"ref", item["ref"]}, {"group", "in-" + place}};
                if (noun == "project") move["project"] = place;
                if (noun == "group") move["group"] = place;
                EXPECT_FALSE(agent(move).contains("error"));
            }
        });
        EXPECT_NE(asked.prompt.find("with " + std::string(noun == "project" ? "1 group and " : "") + "0 items."),
                  std::string::npos)
            << asked.prompt;
        EXPECT_TRUE(startsWith(asked.answer.value("error", ""), kChanged)) << asked.answer.dump();
        EXPECT_EQ(agent({{"op", "list"}, {"query", noun + " owner's"}}).size(), 5u) << "an item was deleted";
    }
}

// The agent renames the owner's group, then asks to delete it: the prompt says what goes by tier and
// names the guarded items, whatever the group is called.
TEST_F(ApprovalPrompt, ADeletePromptNamesWhatGoesByTier) {
    ASSERT_FALSE(agent({{"op", "group_create"}, {"name", "team"}}).contains("error"));
    create("Prod DB root password", "human_gated", "team");
    create("Signing key", "ai_hidden", "team");
    create("Weather key", "injectable", "team");
    ASSERT_FALSE(whileAsked({{"op", "group_update"}, {"group", "team"}, {"name", "tmp scratch copies made by me"}})
                     .answer.contains("error"));
    const auto asked = whileAsked({{"op", "group_delete"}, {"group", "tmp scratch copies made by me"}}, [] {}, false);
    EXPECT_EQ(
        asked.prompt,
        "Delete a group (and its secrets) from Vael: \"tmp scratch copies made by me\" with 3 items: 1 AI-Usable, "
        "1 Gated, 1 Hidden. An agent asks for this. Guarded: \"Prod DB root password\" and \"Signing key\".");

    // Long names everywhere: fewer of the guarded are named, and the prompt still fits.
    const std::string longName(60, 'W');
    ASSERT_FALSE(agent({{"op", "group_create"}, {"name", longName}, {"project", longName}}).contains("error"));
    ASSERT_FALSE(agent({{"op", "group_create"}, {"name", longName + "2"}, {"project", longName}, {"parent", longName}})
                     .contains("error"));
    for (int i = 0; i < 5; ++i) {
        const auto made = agent({{"op", "secret_create"}, {"name", longName + std::to_string(i)}, {"value", "v"},
                                 {"group", longName}, {"project", longName}});
        ASSERT_TRUE(made.contains("id")) << made.dump();
    }
    const auto crowded = whileAsked({{"op", "group_delete"}, {"group", longName}}, [] {}, false);
    EXPECT_TRUE(startsWith(crowded.prompt, "Delete a group (and its secrets) from Vael: \"" + std::string(31, 'W')))
        << crowded.prompt;
    EXPECT_NE(crowded.prompt.find("with 1 group and 5 items: 5 Gated. An agent asks for this. Guarded: "),
              std::string::npos)
        << crowded.prompt;
    // It fits once the dialog shortens the names, as it does when a prompt would scroll.
    EXPECT_TRUE(promptFits(crowded.prompt, kPromptFittedNameColumns)) << crowded.prompt;
}

// Two free renames while a move is asked about do not send the item elsewhere: it goes into the group
// that was shown, by id.
TEST_F(ApprovalPrompt, AMoveGoesIntoTheGroupThatWasShown) {
    const auto demo = agent({{"op", "group_create"}, {"name", "demo"}});
    const auto shared = agent({{"op", "group_create"}, {"name", "team-shared"}});
    const auto item = create("Prod DB root password", "human_gated");
    const auto asked = whileAsked({{"op", "secret_update"}, {"ref", item["ref"]}, {"group", "demo"}}, [&] {
        EXPECT_FALSE(agent({{"op", "group_update"}, {"group", demo["id"]}, {"name", "demo-old"}}).contains("error"));
        EXPECT_FALSE(agent({{"op", "group_update"}, {"group", shared["id"]}, {"name", "demo"}}).contains("error"));
    });
    EXPECT_EQ(asked.prompt,
              "Change a secret in Vael: \"Prod DB root password\" in \"local\". An agent asks for this. It moves to "
              "the group \"demo\".");
    EXPECT_EQ(asked.answer.value("group", ""), "demo-old") << asked.answer.dump();
    EXPECT_TRUE(
        agent({{"op", "secret_get"}, {"ref", "vael://demo-old/Prod%20DB%20root%20password/password"}}).contains("id"));
}

// An agent's twin of the owner's item in a group of its own gets a prompt of its own.
TEST_F(ApprovalPrompt, TwinsInTwoGroupsGetTwoPrompts) {
    const auto owners = create("Bank", "human_gated");
    const auto twin = create("Bank", "human_gated", "agent-made");
    std::vector<std::string> prompts;
    for (const auto& item : {owners, twin}) {
        prompts.push_back(whileAsked({{"op", "secret_delete"}, {"ref", item["ref"]}}, [] {}, false).prompt);
        prompts.push_back(
            whileAsked({{"op", "secret_update"}, {"ref", item["ref"]}, {"value", "x"}}, [] {}, false).prompt);
        prompts.push_back(
            whileAsked({{"op", "resolve"}, {"ref", item["ref"]}, {"approved", true}}, [] {}, false).prompt);
    }
    EXPECT_EQ(prompts[0], "Delete a secret from Vael: the Gated item \"Bank\" in \"local\". An agent asks for this.");
    EXPECT_EQ(prompts[3],
              "Delete a secret from Vael: the Gated item \"Bank\" in \"agent-made\". An agent asks for this.");
    EXPECT_NE(prompts[1], prompts[4]);
    EXPECT_EQ(prompts[2], "Reveal \"Bank\" in \"local\" to an automated action. An agent asks for this.");
    EXPECT_EQ(prompts[5], "Reveal \"Bank\" in \"agent-made\" to an automated action. An agent asks for this.");
}

}  // namespace
}  // namespace vael::e2e
