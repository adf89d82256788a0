// Two agent connections writing one item at once, over the real socket: nothing either was told
// succeeded is lost, and a deletion that was answered stays done.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "HostProcess.h"

namespace vael::e2e {
namespace {

// The vault is created with this passphrase in SetUp and reopened with it after each lock, so both
// uses must stay the same string.
const std::string kPassphrase = "correct horse battery staple";

// Matches only a prefix, since rfind from position 0 cannot look further; an answer with no
// "error" key gives an empty string and so counts as found.
bool notFound(const json& answer) { return answer.value("error", "").rfind("not found", 0) == 0; }

// Each test gets a fresh home, a host process on it and that home's socket path; the members are
// built in the order they are declared, so home must stay first.
class ConcurrentWriters : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.send("create " + kPassphrase)["ok"]);
        // Puts the host's approval answer at yes, so requests that need the owner go through; a
        // test that wants to read or hold a prompt switches the gate to "approve hold" itself.
        ASSERT_TRUE(host.send("approve yes")["ok"]);
    }

    // Makes an injectable item with value "v0" and gives its reference; on failure the expectation
    // is recorded and an empty string is returned, which later requests then use.
    std::string createSecret(const std::string& name) {
        const auto created =
            ask(socket, {{"op", "secret_create"}, {"name", name}, {"value", "v0"}, {"ai_access", "injectable"}});
        EXPECT_TRUE(created.contains("ref")) << created.dump();
        return created.value("ref", "");
    }

    // Waits, bounded, until `count` approval prompts are open (their connections waiting on the owner).
    void waitForOpenPrompts(int count) { ASSERT_TRUE(e2e::waitForOpenPrompts(host, count)) << "no prompt opened"; }
    // Gives the newest prompt text; callers use it only after waitForOpenPrompts, so the list
    // holds at least one entry.
    std::string lastPrompt() { return host.send("prompts")["prompts"].back().get<std::string>(); }

    TempHome home;
    const std::string socket = home.socket();
    HostProcess host{home.path()};
};

TEST_F(ConcurrentWriters, AValueWriterAndAUrlWriterBothKeepTheirLastWrite) {
    // Each round uses a new item, so no write from an earlier round can satisfy this round's
    // checks.
    constexpr int kRounds = 8, kWrites = 12;
    for (int round = 0; round < kRounds; ++round) {
        const auto ref = createSecret("shared " + std::to_string(round));
        std::vector<std::string> valueFailures, urlFailures;
        // Each writer on its own connection, answers checked on its own thread.
        auto writer = [&](const char* field, auto valueOf, std::vector<std::string>& failures) {
            AgentConnection connection(socket);
            for (int i = 0; i < kWrites; ++i) {
                auto answer = connection.ask({{"op", "secret_update"}, {"ref", ref}, {field, valueOf(i)}});
                if (!answer || answer->contains("error")) failures.push_back(answer ? answer->dump() : "no answer");
            }
        };
        // std::thread copies its arguments, so std::ref is what lets the writer fill this round's
        // vector rather than a copy.
        std::thread values(writer, "value", [](int i) { return "value-" + std::to_string(i); }, std::ref(valueFailures));
        std::thread urls(writer, "url", [](int i) { return "https://site" + std::to_string(i) + ".example"; },
                         std::ref(urlFailures));
        values.join();
        urls.join();
        // The streamed message is evaluated only when the expectation fails, so front() is reached
        // only on a non-empty vector.
        EXPECT_TRUE(valueFailures.empty()) << valueFailures.front();
        EXPECT_TRUE(urlFailures.empty()) << urlFailures.front();

        const auto last = std::to_string(kWrites - 1);
        EXPECT_EQ(ask(socket, {{"op", "resolve"}, {"ref", ref}})["value"], "value-" + last) << "round " << round;
        EXPECT_EQ(ask(socket, {{"op", "secret_get"}, {"ref", ref}})["url"], "https://site" + last + ".example")
            << "round " << round;
    }
}

TEST_F(ConcurrentWriters, AnAnsweredDeleteStaysDoneWhileAnotherConnectionKeepsUpdating) {
    // Twenty rounds, each racing ten updates on one connection against a delete on another.
    constexpr int kRounds = 20, kWrites = 10;
    std::vector<std::string> deletedRefs;
    for (int round = 0; round < kRounds; ++round) {
        const auto ref = createSecret("doomed " + std::to_string(round));
        std::vector<std::string> unexpected;
        std::thread updater([&] {
            AgentConnection connection(socket);
            for (int i = 0; i < kWrites; ++i) {
                auto answer = connection.ask({{"op", "secret_update"}, {"ref", ref}, {"value", "late-" + std::to_string(i)}});
                // Either it came before the delete, or it finds nothing.
                if (!answer || (answer->contains("error") && !notFound(*answer))) {
                    unexpected.push_back(answer ? answer->dump() : "no answer");
                }
            }
        });
        AgentConnection deleter(socket);
        // The delete runs on the main thread while the updater thread is still writing.
        const auto deleted = deleter.ask({{"op", "secret_delete"}, {"ref", ref}});
        updater.join();
        ASSERT_TRUE(deleted);
        // The answer must be exactly {"deleted": true}, nothing more.
        EXPECT_EQ(*deleted, json({{"deleted", true}})) << deleted->dump();
        EXPECT_TRUE(unexpected.empty()) << unexpected.front();

        // After the answered delete, neither a read nor a later update may find or bring back the
        // item.
        EXPECT_TRUE(notFound(ask(socket, {{"op", "secret_get"}, {"ref", ref}}))) << "round " << round;
        EXPECT_TRUE(notFound(ask(socket, {{"op", "secret_update"}, {"ref", ref}, {"value", "after"}}))) << "round " << round;
        deletedRefs.push_back(ref);
    }

    // Locking and unlocking reopens the vault from what was stored, so an empty list shows that no
    // late update wrote a deleted item back; SetUp creates no items, so empty is the only right
    // answer.
    ASSERT_TRUE(host.send("lock")["ok"]);
    ASSERT_TRUE(host.send("unlock " + kPassphrase)["ok"]);
    EXPECT_EQ(ask(socket, {{"op", "list"}}), json::array());
    for (const auto& ref : deletedRefs) {
        EXPECT_TRUE(notFound(ask(socket, {{"op", "secret_get"}, {"ref", ref}}))) << ref;
        EXPECT_TRUE(notFound(ask(socket, {{"op", "secret_update"}, {"ref", ref}, {"value", "after"}}))) << ref;
    }
}

// Groups and projects: a rename that read the record before an answered deletion never brings it back;
// one that lands while the owner is asked leaves the deletion not found.
TEST_F(ConcurrentWriters, AnAnsweredGroupOrProjectDeleteStaysDoneWhileAnotherConnectionRenamesIt) {
    // One entry per kind; defaultName is the single record the listing must still show once every
    // created one is gone.
    struct Kind {
        std::string noun;  // "group" or "project": its operations and the request key that names it
        std::string defaultName;
    };
    constexpr int kRounds = 12, kWrites = 8;
    // Twelve rounds per kind, each racing eight renames against a delete by id.
    for (const Kind& kind : {Kind{"group", "local"}, Kind{"project", "Personal"}}) {
        std::vector<std::string> deletedIds;
        for (int round = 0; round < kRounds; ++round) {
            const auto name = kind.noun + " " + std::to_string(round);
            const auto created = ask(socket, {{"op", kind.noun + "_create"}, {"name", name}});
            ASSERT_TRUE(created.contains("id")) << created.dump();
            const auto id = created["id"].get<std::string>();
            std::vector<std::string> unexpected;
            std::thread renamer([&] {
                AgentConnection connection(socket);
                for (int i = 0; i < kWrites; ++i) {
                    auto answer = connection.ask(
                        {{"op", kind.noun + "_update"}, {kind.noun, id}, {"name", name + "." + std::to_string(i)}});
                    if (!answer || (answer->contains("error") && !notFound(*answer))) {
                        unexpected.push_back(answer ? answer->dump() : "no answer");
                    }
                }
            });
            AgentConnection deleter(socket);
            const auto deleted = deleter.ask({{"op", kind.noun + "_delete"}, {kind.noun, id}});
            renamer.join();
            ASSERT_TRUE(deleted);
            EXPECT_TRUE(unexpected.empty()) << unexpected.front();
            // Two outcomes are accepted: the delete lands first, or a rename lands while the owner
            // is being asked and the delete then finds nothing.
            if (notFound(*deleted)) {
                // Renamed while the owner was asked: nothing was deleted, and the next ask is about the new name.
                EXPECT_EQ(ask(socket, {{"op", kind.noun + "_get"}, {kind.noun, id}}).value("name", ""),
                          name + "." + std::to_string(kWrites - 1));
                // The record then carries the last rename, index 7, and a second delete by id
                // removes it.
                EXPECT_EQ(ask(socket, {{"op", kind.noun + "_delete"}, {kind.noun, id}}), json({{"deleted", true}}));
            } else {
                EXPECT_EQ(*deleted, json({{"deleted", true}})) << deleted->dump();
            }
            EXPECT_TRUE(notFound(ask(socket, {{"op", kind.noun + "_get"}, {kind.noun, id}}))) << name;
            EXPECT_TRUE(notFound(ask(socket, {{"op", kind.noun + "_update"}, {kind.noun, id}, {"name", "again"}})))
                << name;
            deletedIds.push_back(id);
        }

        ASSERT_TRUE(host.send("lock")["ok"]);
        ASSERT_TRUE(host.send("unlock " + kPassphrase)["ok"]);
        // Only the default record may remain after the reload, so every deleted id stayed deleted.
        const auto listed = ask(socket, {{"op", kind.noun + "_list"}})[kind.noun + "s"];
        ASSERT_EQ(listed.size(), 1u) << listed.dump();
        EXPECT_EQ(listed[0]["name"], kind.defaultName);
        for (const auto& id : deletedIds) {
            EXPECT_TRUE(notFound(ask(socket, {{"op", kind.noun + "_get"}, {kind.noun, id}}))) << id;
        }
    }
}

// The owner is asked about the group or project as it is then; what the agent renames while the
// prompt is open is not what a yes deletes.
TEST_F(ConcurrentWriters, ADeleteDeletesOnlyWhatTheOwnerWasAskedAbout) {
    // The same scenario runs for both kinds; SCOPED_TRACE marks which one failed.
    for (const std::string noun : {"group", "project"}) {
        SCOPED_TRACE(noun);
        const auto scratch = ask(socket, {{"op", noun + "_create"}, {"name", "scratch"}});
        const auto prod = ask(socket, {{"op", noun + "_create"}, {"name", "prod"}});
        json secret = {{"op", "secret_create"}, {"name", "Prod DB root password"}, {"value", "root"}};
        secret[noun] = "prod";
        // A project holds items through a group, so the secret goes into group "db" inside project
        // "prod".
        if (noun == "project") secret["group"] = "db";
        const auto guarded = ask(socket, secret);
        ASSERT_TRUE(guarded.contains("id")) << guarded.dump();
        const std::string reason = noun == "group" ? "Delete a group (and its secrets) from Vael: "
                                                   : "Delete a project (and everything in it) from Vael: ";

        // With the gate held, prompts stay open until an "approve release" answers them.
        ASSERT_TRUE(host.send("approve hold")["ok"]);
        json answer;
        std::thread deleter([&] { answer = ask(socket, {{"op", noun + "_delete"}, {noun, "scratch"}}); });
        waitForOpenPrompts(1);
        // The prompt is built from "scratch" as it was when asked: empty.
        EXPECT_EQ(lastPrompt(), reason + "\"scratch\" with 0 items. An agent asks for this.");
        // This rename of the empty holder returns without error while the delete still waits.
        EXPECT_FALSE(ask(socket, {{"op", noun + "_update"}, {noun, "scratch"}, {"name", "scratch-old"}}).contains("error"));
        // Renaming a holder of a guarded item asks the owner too; both are answered yes at once.
        json renamed;
        // Renaming "prod", which holds the guarded item, to "scratch" opens a second prompt, so
        // two must be open before the release.
        std::thread renamer([&] { renamed = ask(socket, {{"op", noun + "_update"}, {noun, "prod"}, {"name", "scratch"}}); });
        waitForOpenPrompts(2);
        ASSERT_TRUE(host.send("approve release yes")["ok"]);
        deleter.join();
        renamer.join();
        EXPECT_FALSE(renamed.contains("error")) << renamed.dump();
        // The yes answers both; the delete was about the record now named "scratch-old", so it
        // reports not found rather than deleting the one renamed into its place.
        EXPECT_TRUE(notFound(answer)) << answer.dump();
        EXPECT_EQ(ask(socket, {{"op", noun + "_get"}, {noun, scratch["id"]}}).value("name", ""), "scratch-old");
        EXPECT_EQ(ask(socket, {{"op", noun + "_get"}, {noun, prod["id"]}}).value("name", ""), "scratch");
        // For a group the kept item is reached through its holder's new name "scratch"; for a
        // project, through its own reference.
        const auto kept = ask(socket, {{"op", "secret_get"}, {"ref", noun == "group" ? "vael://scratch/Prod%20DB%20root%20password/token"
                                                                                        : guarded["ref"].get<std::string>()}});
        EXPECT_EQ(kept.value("id", ""), guarded["id"]) << kept.dump();

        // Asked about as it is, the same request deletes it and what it holds.
        ASSERT_TRUE(host.send("approve hold")["ok"]);
        // Asked again, the prompt now counts the guarded item, and the yes deletes the holder and
        // the item.
        std::thread again([&] { answer = ask(socket, {{"op", noun + "_delete"}, {noun, "scratch"}}); });
        waitForOpenPrompts(1);
        EXPECT_EQ(lastPrompt(), reason + "\"scratch\" with " + (noun == "group" ? "" : "1 group and ") +
                                    "1 item: 1 Gated. An agent asks for this. Guarded: \"Prod DB root password\".");
        ASSERT_TRUE(host.send("approve release yes")["ok"]);
        again.join();
        EXPECT_EQ(answer, json({{"deleted", true}}));
        EXPECT_TRUE(notFound(ask(socket, {{"op", noun + "_get"}, {noun, prod["id"]}})));
        EXPECT_TRUE(notFound(ask(socket, {{"op", "secret_get"}, {"ref", guarded["ref"]}})));
        // Removes the renamed-away holder by id; its answer is not checked.
        ask(socket, {{"op", noun + "_delete"}, {noun, scratch["id"]}});
    }
}

// While the owner takes their time over one item, writes to every other item, from agents and from
// the window, go through, and locking the vault does not wait for the answer.
TEST_F(ConcurrentWriters, AnOpenPromptHoldsOnlyItsOwnItemAndNeverTheLock) {
    // 256 items shared among 8 agent connections, 32 each.
    constexpr int kItems = 256, kAgents = 8;
    // Only this Gated item's update is held at the prompt; the others are injectable.
    const auto gated = ask(socket, {{"op", "secret_create"}, {"name", "Gated"}, {"value", "g"}, {"ai_access", "human_gated"}});
    std::vector<std::string> refs, ids;
    for (int i = 0; i < kItems; ++i) {
        const auto created = ask(socket, {{"op", "secret_create"}, {"name", "item " + std::to_string(i)}, {"value", "v"},
                                          {"ai_access", "injectable"}});
        ASSERT_TRUE(created.contains("id")) << created.dump();
        refs.push_back(created["ref"]);
        ids.push_back(created["id"]);
    }

    ASSERT_TRUE(host.send("approve hold")["ok"]);
    json held;
    std::thread asker([&] { held = ask(socket, {{"op", "secret_update"}, {"ref", gated["ref"]}, {"value", "new"}}); });
    waitForOpenPrompts(1);

    std::vector<std::thread> agents;
    std::vector<std::vector<std::string>> failures(kAgents);
    for (int a = 0; a < kAgents; ++a) {
        agents.emplace_back([&, a] {
            AgentConnection connection(socket);
            // Agent a writes items a, a+8, a+16 and so on, so no two agents touch the same item.
            for (int i = a; i < kItems; i += kAgents) {
                auto answer = connection.ask({{"op", "secret_update"}, {"ref", refs[i]}, {"value", "w"}});
                if (!answer || answer->contains("error")) failures[a].push_back(answer ? answer->dump() : "no answer");
            }
        });
    }
    for (auto& agent : agents) agent.join();
    for (const auto& failed : failures) EXPECT_TRUE(failed.empty()) << failed.front();

    // Sets one website on all 256 items at once through the window's command.
    std::string command = "websites https://w.example";
    for (const auto& id : ids) command += " " + id;
    EXPECT_TRUE(host.send(command)["ok"]);
    // The held prompt must still be the only one open, so none of these writes waited on it.
    EXPECT_EQ(host.send("prompts")["open"], 1);
    // Locking must return while that prompt is still unanswered.
    EXPECT_TRUE(host.send("lock")["ok"]);

    // Answering no releases the held request, which must come back with an error.
    ASSERT_TRUE(host.send("approve release no")["ok"]);
    asker.join();
    EXPECT_TRUE(held.contains("error")) << held.dump();
}

}  // namespace
}  // namespace vael::e2e
