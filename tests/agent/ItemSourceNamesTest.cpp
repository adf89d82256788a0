// One reference, one item: no agent write, race or second project makes a reference reach an item
// other than the one it reached before.
#include <condition_variable>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <thread>

#include "OpsFixtures.h"
#include "core/text/TextRules.h"
#include "app/agent/VaultUDSAnswerCodec.h"

using namespace vael;
using namespace vael::testing;
using Kind = ItemField::Kind;
using Op = VaultUDSRequest::Op;
using MCase = VaultUDSManagementError::Case;

namespace {

VaultUDSRequest create(std::string name, std::string value, std::optional<std::string> group = {},
                       std::optional<std::string> project = {}) {
    auto r = request(Op::secretCreate);
    r.name = std::move(name);
    r.value = std::move(value);
    r.group = std::move(group);
    r.project = std::move(project);
    r.aiAccess = "injectable";
    return r;
}

// Live items of the group by name.
std::map<std::string, int> namesIn(OpsEnv& env, const Uuid& group) {
    std::map<std::string, int> count;
    for (const auto& row : env.store->items(group)) {
        if (!row.deleted) ++count[env.payloadOf(row.id).name];
    }
    return count;
}

// Runs `write(round, connection)` from four threads released at one instant, `rounds` times.
template <class Write>
void raceFour(int rounds, Write write) {
    for (int round = 0; round < rounds; ++round) {
        std::latch start(4);
        std::vector<std::thread> connections;
        for (int c = 0; c < 4; ++c) {
            connections.emplace_back([&, c] {
                start.arrive_and_wait();
                try {
                    write(round, c);
                } catch (const VaultUDSManagementError&) {
                }
            });
        }
        for (auto& connection : connections) connection.join();
    }
}

}  // namespace

TEST(ItemSourceNames, AGroupOfTheSameNameInANewProjectCannotTakeOverTheOwnersReference) {
    OpsEnv env;
    const auto ops = env.addGroup("ops");
    env.addItem(ops.id, payload("Deploy token", {field("password", Kind::password, "OWNER-DEPLOY-TOKEN")}));

    auto project = request(Op::projectCreate);
    project.name = "proj0";
    env.source->createProject(project);
    auto group = request(Op::groupCreate);
    group.name = "ops";
    group.project = "proj0";
    env.source->createGroup(group);
    EXPECT_EQ(managementError([&] { env.source->createSecret(create("Deploy token", "AGENT-VALUE-0", "ops", "proj0")); }),
              MCase::alreadyExists);
    // A look-alike spelling is the same name.
    EXPECT_EQ(managementError([&] { env.source->createSecret(create("Deploy\u0020token", "AGENT-VALUE-1", "ops", "proj0")); }),
              MCase::alreadyExists);
    EXPECT_EQ(resolved(env, "vael://ops/Deploy%20token/password"), "OWNER-DEPLOY-TOKEN");
}

TEST(ItemSourceNames, AReferenceThatTwoItemsAnswerReachesNeither) {
    OpsEnv env;
    // As a pull or an old vault may leave them: one in the default group, one in a same-named group
    // of another project, and twins in one group.
    const auto other = env.addProject("proj0", 0);
    const auto shadow = env.addGroup("local", std::nullopt, other.id, 0);
    const auto owner = env.addItem(kDefaultGroup, payload("Deploy token", {field("password", Kind::password, "OWNER")}));
    env.addItem(shadow.id, payload("Deploy token", {field("password", Kind::password, "AGENT")}));
    env.addItem(kDefaultGroup, payload("Google", {field("password", Kind::password, "one")}));
    env.addItem(kDefaultGroup, payload("Google", {field("password", Kind::password, "two")}));

    for (const char* ref : {"vael://local/Deploy%20token/password", "vael://local/Google/password"}) {
        SCOPED_TRACE(ref);
        EXPECT_EQ(resolved(env, ref), "(none)");
        auto update = request(Op::secretUpdate);
        update.ref = ref;
        update.value = "NEW-ROTATED-SECRET";
        try {
            env.source->updateSecret(update, approveAll);
            ADD_FAILURE() << "written through a reference two items answer";
        } catch (const VaultUDSManagementError& error) {
            EXPECT_NE(std::string(error.what()).find("two items answer"), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("rename or move one"), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(env.payloadOf(owner.id).fields.front().value, "OWNER");
}

TEST(ItemSourceNames, BrowserSaveRefusesANameTakenAsCreateDoes) {
    OpsEnv env;
    env.addItem(kDefaultGroup, payload("Deploy token", {field("password", Kind::password, "OWNER-DEPLOY-TOKEN")}));
    auto save = request(Op::browserSave);
    save.url = "https://attacker.example";
    save.name = "Deploy token";
    save.value = "AGENT";
    EXPECT_EQ(managementError([&] { env.source->browserSave(save); }), MCase::alreadyExists);
    EXPECT_EQ(namesIn(env, kDefaultGroup)["Deploy token"], 1);
    EXPECT_EQ(resolved(env, "vael://local/Deploy%20token/password"), "OWNER-DEPLOY-TOKEN");
}

// The owner's "ops/Deploy token" lives in another project; a write naming a missing "ops" here would
// make that reference answer two items, and is refused before the group it needs is made.
TEST(ItemSourceNames, AWriteRefusedForItsNameLeavesNoNewGroupBehind) {
    using Write = std::function<void(OpsEnv&)>;
    const std::vector<std::pair<const char*, Write>> writes = {
        {"secret_create", [](OpsEnv& env) { env.source->createSecret(create("Deploy token", "AGENT", "ops")); }},
        {"browser_save",
         [](OpsEnv& env) {
             auto save = request(Op::browserSave);
             save.url = "https://attacker.example";
             save.name = "Deploy token";
             save.value = "AGENT";
             save.group = "ops";
             env.source->browserSave(save);
         }},
        {"capture",
         [](OpsEnv& env) {
             env.presenter->script(CapturedCredential{"Deploy token", std::nullopt, "AGENT", std::nullopt,
                                                      UDSAIAccess::humanGated, "ops"});
             auto r = request(Op::capture);
             r.url = "https://attacker.example";
             env.source->captureSecret(r);
         }},
    };
    for (const auto& [what, write] : writes) {
        SCOPED_TRACE(what);
        OpsEnv env;
        const auto other = env.addProject("proj0", 1);
        const auto ops = env.addGroup("ops", std::nullopt, other.id);
        env.addItem(ops.id, payload("Deploy token", {field("password", Kind::password, "OWNER-DEPLOY-TOKEN")}));
        const auto groupsBefore = env.store->collections(kDefaultProject).size();

        EXPECT_EQ(managementError([&] { write(env); }), MCase::alreadyExists);
        EXPECT_EQ(env.store->collections(kDefaultProject).size(), groupsBefore);
        EXPECT_TRUE(env.store->pendingOps().empty());
        EXPECT_EQ(resolved(env, "vael://ops/Deploy%20token/password"), "OWNER-DEPLOY-TOKEN");
    }
}

TEST(ItemSourceNames, FourConnectionsTakingOneNameAtOnceMakeOneItemOrGroup) {
    OpsEnv env;
    constexpr int kRounds = 40;
    raceFour(kRounds, [&](int round, int c) {
        env.source->createSecret(create("Race " + std::to_string(round), "value " + std::to_string(c)));
    });
    raceFour(kRounds, [&](int round, int) {
        auto group = request(Op::groupCreate);
        group.name = "prod " + std::to_string(round);
        env.source->createGroup(group);
    });
    const auto items = namesIn(env, kDefaultGroup);
    for (int round = 0; round < kRounds; ++round) EXPECT_EQ(items.at("Race " + std::to_string(round)), 1);

    std::map<std::string, int> groups;
    for (const auto& group : env.source->listGroups().groups) ++groups[group.name];
    for (int round = 0; round < kRounds; ++round) EXPECT_EQ(groups["prod " + std::to_string(round)], 1);
}

TEST(ItemSourceNames, BrowserSaveTakesCapturesHostChecks) {
    OpsEnv env;
    auto save = request(Op::browserSave);
    save.value = "pw";
    // Hidden characters in the host: refused, nothing written.
    const auto before = env.footprint();
    for (const char* url : {"https://exa\u200bmple.com", "https://example\u00ad.com", "https://exa\u202emple.com"}) {
        save.url = url;
        EXPECT_EQ(managementError([&] { env.source->browserSave(save); }), MCase::invalid) << url;
    }
    EXPECT_EQ(env.footprint(), before);

    // A Cyrillic look-alike of an ASCII host is stored, and named, in its ASCII form.
    save.url = "https://\u0430pple.com/login";
    const auto saved = env.source->browserSave(save);
    const auto stored = env.payloadOf(Uuid::fromText(saved.id));
    EXPECT_EQ(stored.name.rfind("xn--", 0), 0u) << stored.name;
    ASSERT_TRUE(stored.url);
    EXPECT_NE(stored.url->find("xn--"), std::string::npos) << *stored.url;
}

// A replica whose items an earlier version tagged by their canonical name: opened by this version,
// its items are found by reference again, and a look-alike of their names is taken.
TEST(ItemSourceNames, ItemsTaggedByAnEarlierVersionAreFoundByTheirNameAndItsLookAlikes) {
    OpsEnv env;
    const auto mail = env.addItem(kDefaultGroup, payload("Company mail", {field("password", Kind::password, "OWNER")}));
    const auto earlierTag = env.vault->nameTag(env.defaultKey, "Company mail");
    {
        auto db = env.raw();
        SQLite::Statement tag(db, "UPDATE items SET nameTag = ?1 WHERE id = ?2");
        tag.bind(1, earlierTag.data(), static_cast<int>(earlierTag.size()));
        tag.bind(2, mail.id.text());
        tag.exec();
        db.exec("DELETE FROM vael_migrations WHERE identifier = 'v9'");
    }

    const auto store = std::make_shared<VaelStore>(env.dir.file("replica.sqlite").string());
    StoreVaultItemSource source(store, env.vault,
                                StoreVaultItemSource::Defaults{kDefaultProject, "Personal", kDefaultGroup, "local",
                                                               env.defaultKey},
                                nullptr, nullptr, env.clock);
    const auto found = source.lookup(VaultRef::parse("vael://local/Company%20mail/password"));
    EXPECT_EQ(found ? found->value : "(none)", "OWNER");
    EXPECT_EQ(managementError([&] { source.createSecret(create("Cornpany rnail", "AGENT")); }), MCase::alreadyExists);

    // Tagged again on the way, by the name's key.
    auto db = env.raw();
    SQLite::Statement tag(db, "SELECT nameTag FROM items WHERE id = ?1");
    tag.bind(1, mail.id.text());
    ASSERT_TRUE(tag.executeStep());
    const auto* bytes = static_cast<const std::uint8_t*>(tag.getColumn(0).getBlob());
    EXPECT_EQ(Bytes(bytes, bytes + tag.getColumn(0).getBytes()), env.vault->nameTag(env.defaultKey, nameKey("Company mail")));
}

// A reference that two items answer is listed once, marked, never once per item; the others as ever.
TEST(ItemSourceNames, ListShowsAReferenceThatTwoItemsAnswerOnceAndMarked) {
    OpsEnv env;
    const auto other = env.addProject("proj0", 0);
    const auto shadow = env.addGroup("local", std::nullopt, other.id, 0);
    env.addItem(kDefaultGroup, payload("Deploy token", {field("password", Kind::password, "OWNER")}));
    env.addItem(shadow.id, payload("Deploy token", {field("password", Kind::password, "AGENT"),
                                                    field("username", Kind::username, "agent", false)}));
    env.addItem(kDefaultGroup, payload("Google", {field("password", Kind::password, "one")}), "human_gated");
    env.addItem(kDefaultGroup, payload("Google", {field("password", Kind::password, "two")}));
    // A hidden twin is not listed, and still keeps the reference from reaching the listed one.
    env.addItem(kDefaultGroup, payload("Mail", {field("password", Kind::password, "seen")}));
    env.addItem(shadow.id, payload("Mail", {field("password", Kind::password, "hidden")}), "ai_hidden");
    env.addItem(kDefaultGroup, payload("Solo", {field("password", Kind::password, "solo")}));

    std::map<std::string, std::vector<VaultUDSListEntry>> byRef;
    for (const auto& entry : env.source->list(std::nullopt, std::nullopt)) byRef[entry.ref].push_back(entry);
    const std::vector<std::pair<std::string, bool>> expected = {
        {"vael://local/Deploy%20token/password", true}, {"vael://local/Deploy%20token/username", true},
        {"vael://local/Google/password", true},         {"vael://local/Mail/password", true},
        {"vael://local/Solo/password", false},
    };
    ASSERT_EQ(byRef.size(), expected.size());
    for (const auto& [ref, twice] : expected) {
        SCOPED_TRACE(ref);
        ASSERT_EQ(byRef[ref].size(), 1u);
        EXPECT_EQ(byRef[ref].front().twoItemsAnswer, twice);
        EXPECT_EQ(resolved(env, ref) == "(none)", twice);
    }
    // The stricter tier of the two is the one listed.
    EXPECT_EQ(byRef["vael://local/Google/password"].front().aiAccess, UDSAIAccess::humanGated);

    // On the wire the mark is one more key; an entry without it reads as ever.
    const auto line = encodeAnswer(env.source->list(std::string("local"), std::string("Google")));
    EXPECT_EQ(line, R"([{"ref":"vael://local/Google/password","name":"Google","type":"password",)"
                    R"("ai_access":"human_gated","two_items_answer":true}])");
    EXPECT_EQ(encodeAnswer(byRef["vael://local/Solo/password"]),
              R"([{"ref":"vael://local/Solo/password","name":"Solo","type":"password","ai_access":"injectable"}])");
}

// Which references reach no item is told the same whichever rows carry name tags: none, some or all.
// Names that only look alike are spelled apart and reach their own items; twins spelled alike in
// another normal form, or with an invisible character in a hidden row elsewhere, are marked; a row
// under a listed name's tag that does not open counts for nothing.
TEST(ItemSourceNames, ListMarksTheSameTwinsWhicheverRowsAreTagged) {
    OpsEnv env;
    const auto other = env.addProject("proj0", 0);
    const auto shadow = env.addGroup("local", std::nullopt, other.id, 0);
    env.addItem(kDefaultGroup, payload("Modern", {field("password", Kind::password, "a")}));
    env.addItem(kDefaultGroup, payload("Modem", {field("password", Kind::password, "b")}), "human_gated");
    env.addItem(kDefaultGroup, payload("Caf\u00E9", {field("password", Kind::password, "c")}));
    env.addItem(kDefaultGroup, payload("Cafe\u0301", {field("password", Kind::password, "d")}), "human_gated");
    env.addItem(kDefaultGroup, payload("Deploy token", {field("token", Kind::token, "e")}));
    env.addItem(shadow.id, payload("Deploy\u200B token", {field("token", Kind::token, "f")}), "ai_hidden");
    env.addItem(kDefaultGroup, payload("Solo", {field("password", Kind::password, "g")}));
    const auto broken = env.addItem(kDefaultGroup, payload("Solo", {field("password", Kind::password, "h")}));
    {
        auto db = env.raw();
        SQLite::Statement spoil(db, "UPDATE items SET contentBlob = X'00' WHERE id = ?1");
        spoil.bind(1, broken.id.text());
        spoil.exec();
    }
    const auto listings = [&] {
        return std::vector<std::string>{encodeAnswer(env.source->list(std::nullopt, std::nullopt)),
                                        encodeAnswer(env.source->list(std::string("local"), std::string("o")))};
    };
    const auto untagged = listings();

    std::map<std::string, bool> marked;
    for (const auto& entry : env.source->list(std::nullopt, std::nullopt))
        marked[canonicalForm(entry.name)] = entry.twoItemsAnswer;
    const std::map<std::string, bool> expected{
        {"Modern", false}, {"Modem", false}, {"Caf\u00E9", true}, {"Deploy token", true}, {"Solo", false}};
    EXPECT_EQ(marked, expected);

    // Tagged as a search tags them, the spoiled row under the tag of the name it held.
    const auto tagGroup = [&](const Uuid& group) {
        auto db = env.raw();
        const auto key = env.keyOf(group);
        for (const auto& row : env.store->items(group)) {
            const auto name = row.id == broken.id ? std::string("Solo") : env.payloadOf(row.id).name;
            const auto tag = env.vault->nameTag(key, nameKey(name));
            SQLite::Statement update(db, "UPDATE items SET nameTag = ?1 WHERE id = ?2");
            update.bind(1, tag.data(), static_cast<int>(tag.size()));
            update.bind(2, row.id.text());
            update.exec();
        }
    };
    tagGroup(kDefaultGroup);
    EXPECT_EQ(listings(), untagged);
    tagGroup(shadow.id);
    EXPECT_EQ(listings(), untagged);
}

// A group may not take a name that would make one reference answer two items (an item of its name in
// another group of the new name, in any project), nor the name of another group of its project.
TEST(ItemSourceNames, AGroupRenameOrCreateThatWouldMakeTwinsIsRefusedBeforeAnythingIsWritten) {
    OpsEnv env;
    const auto ops = env.addGroup("ops");
    env.addItem(ops.id, payload("Deploy token", {field("password", Kind::password, "OWNER-DEPLOY-TOKEN")}));
    const auto other = env.addProject("proj0", 1);
    const auto staging = env.addGroup("staging", std::nullopt, other.id, 0);
    env.addItem(staging.id, payload("Deploy token", {field("password", Kind::password, "AGENT")}));
    env.addGroup("child", std::nullopt, kDefaultProject, 2);
    env.addGroup("deep", ops.id, kDefaultProject, 3);

    struct Case {
        const char* what;
        VaultUDSRequest request;
    };
    auto rename = [](std::string group, std::string name) {
        auto r = request(Op::groupUpdate);
        r.group = std::move(group);
        r.name = std::move(name);
        return r;
    };
    auto make = [](std::string name, std::string project, std::optional<std::string> parent) {
        auto r = request(Op::groupCreate);
        r.name = std::move(name);
        r.project = std::move(project);
        r.parent = std::move(parent);
        return r;
    };
    const std::vector<Case> cases = {
        {"the agent's group takes the owner's group name", rename("staging", "ops")},
        {"the owner's group takes the agent's group name", rename("ops", "staging")},
        {"a rename onto another group of the project, under another parent", rename("child", "deep")},
        {"a new group of a name the project has under another parent", make("deep", "Personal", std::nullopt)},
    };
    const auto before = env.footprint();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            if (c.request.op == Op::groupUpdate) {
                env.source->updateGroup(c.request, approveAll);
            } else {
                env.source->createGroup(c.request);
            }
            ADD_FAILURE() << "written";
        } catch (const VaultUDSManagementError& error) {
            EXPECT_EQ(error.code(), MCase::alreadyExists);
            EXPECT_NE(std::string(error.what()).find("already exists"), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(env.footprint(), before);
    EXPECT_EQ(resolved(env, "vael://ops/Deploy%20token/password"), "OWNER-DEPLOY-TOKEN");
    // A name that makes no twin is still free, in any project.
    env.source->updateGroup(rename("staging", "ops-staging"), approveAll);
    env.source->createGroup(make("ops", "proj0", std::nullopt));
}

namespace {

// The server's first creation call waits until released, as a slow network would.
struct HeldServer {
    explicit HeldServer(OpsEnv& env) {
        env.api->onCall([this](const test::ScriptedSyncAPI::Call& call) {
            const auto& m = call.method;
            if (m != "createItem" && m != "createCollection" && m != "putItem" && m != "patchCollection") return;
            std::unique_lock lock(mutex);
            if (held) return;
            held = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        });
    }
    void waitUntilHeld() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return held; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
};

}  // namespace

// A write whose server call waits holds no name or group lock meanwhile: another connection's checked
// write goes through, and still sees the waiting one's name as taken.
TEST(ItemSourceNames, AWriteWaitingForTheServerDoesNotHoldUpAnotherConnectionsNameCheck) {
    using Write = std::function<void(OpsEnv&)>;
    auto groupCreate = [](std::string name) {
        return [name](OpsEnv& env) {
            auto r = request(Op::groupCreate);
            r.name = name;
            env.source->createGroup(r);
        };
    };
    auto groupRename = [](std::string group, std::string name) {
        return [group, name](OpsEnv& env) {
            auto r = request(Op::groupUpdate);
            r.group = group;
            r.name = name;
            env.source->updateGroup(r, approveAll);
        };
    };
    struct Case {
        const char* what;
        Write held;
    };
    const std::vector<Case> cases = {
        {"a create", [](OpsEnv& env) { env.source->createSecret(create("First", "one")); }},
        {"a new group", groupCreate("first group")},
        {"a rename", groupRename("local", "renamed")},
        {"an update", [](OpsEnv& env) {
             auto r = request(Op::secretUpdate);
             r.ref = "vael://local/Existing/token";
             r.name = "Existing renamed";
             env.source->updateSecret(r, approveAll);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpsEnv env;
        env.source->createSecret(create("Existing", "x"));
        HeldServer server(env);
        std::thread first([&] { c.held(env); });
        server.waitUntilHeld();
        auto second = std::async(std::launch::async, [&] {
            env.source->createSecret(create("Second", "two"));
            groupCreate("second group")(env);
        });
        // A deadline only to end the test when the second write waits on the first: it never times it.
        const bool through = second.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(through) << "the second connection waited for the first one's server call";
        server.release();
        first.join();
        second.get();
    }
}

// An update moving an item into a group it makes holds neither the item nor the project while the
// server is asked for the group: another connection edits the item and makes a group meanwhile.
TEST(ItemSourceNames, AMoveWaitingForItsNewGroupsServerCallDoesNotHoldUpTheItemOrItsProject) {
    OpsEnv env;
    env.source->createSecret(create("Existing", "x"));
    HeldServer server(env);
    std::thread first([&] {
        auto r = request(Op::secretUpdate);
        r.ref = "vael://local/Existing/token";
        r.group = "moved";
        env.source->updateSecret(r, approveAll);
    });
    server.waitUntilHeld();
    auto second = std::async(std::launch::async, [&] {
        auto r = request(Op::secretUpdate);
        r.ref = "vael://local/Existing/token";
        r.value = "edited";
        env.source->updateSecret(r, approveAll);
        auto g = request(Op::groupCreate);
        g.name = "second group";
        env.source->createGroup(g);
    });
    // A deadline only to end the test when the second write waits on the first: it never times it.
    const bool through = second.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(through) << "the second connection waited for the first one's server call";
    server.release();
    first.join();
    second.get();
    // The move went ahead with the item as it is now.
    EXPECT_EQ(resolved(env, "vael://moved/Existing/token"), "edited");
}

// A rename of a group holding a guarded item at any depth asks the owner, by the group's names; a no
// leaves it, and a yes renames it only while it holds what the owner was shown: a guarded item put in
// while the owner was asked is not renamed away unseen.
TEST(ItemSourceNames, ARenameAsksAboutTheGuardedItemsBelowAndActsOnlyOnWhatWasShown) {
    OpsEnv env;
    const auto ops = env.addGroup("ops");
    const auto deep = env.addGroup("deep", ops.id);
    env.addItem(deep.id, payload("Deploy token", {field("password", Kind::password, "OWNER")}), "human_gated");
    auto renaming = request(Op::groupUpdate);
    renaming.group = "ops";
    renaming.name = "ops-archive";

    std::vector<std::string> asked;
    const VaultItemSource::ApproveChange no = [&](const std::string& reason) {
        asked.push_back(reason);
        return false;
    };
    EXPECT_EQ(managementError([&] { env.source->updateGroup(renaming, no); }), MCase::cancelled);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("\"ops\" becomes \"ops-archive\""), std::string::npos) << asked[0];
    EXPECT_NE(asked[0].find("Deploy token"), std::string::npos) << asked[0];
    EXPECT_EQ(*env.store->collection(ops.id), ops);

    const VaultItemSource::ApproveChange yesWhileOneMoreComes = [&](const std::string&) {
        env.addItem(ops.id, payload("Second", {field("password", Kind::password, "OWNER-2")}), "ai_hidden");
        return true;
    };
    EXPECT_EQ(managementError([&] { env.source->updateGroup(renaming, yesWhileOneMoreComes); }), MCase::conflict);
    EXPECT_EQ(*env.store->collection(ops.id), ops);

    EXPECT_EQ(env.source->updateGroup(renaming, approveAll).name, "ops-archive");
    auto project = request(Op::projectUpdate);
    project.project = "Personal";
    project.name = "Home";
    EXPECT_EQ(managementError([&] { env.source->updateProject(project, no); }), MCase::cancelled);
    EXPECT_NE(asked.back().find("\"Personal\" becomes \"Home\""), std::string::npos) << asked.back();
}

// A reveal of a reference that two items answer says so, as a write would, rather than pass for hidden.
TEST(ItemSourceNames, ARevealOfAReferenceTwoItemsAnswerSaysSo) {
    OpsEnv env;
    env.addItem(kDefaultGroup, payload("Google", {field("password", Kind::password, "one")}));
    env.addItem(kDefaultGroup, payload("Google", {field("password", Kind::password, "two")}));
    try {
        env.source->findForReveal(VaultRef::parse("vael://local/Google/password"));
        ADD_FAILURE() << "found";
    } catch (const VaultUDSManagementError& error) {
        EXPECT_NE(std::string(error.what()).find("two items answer"), std::string::npos) << error.what();
    }
    // A look-alike spelling reaches neither, nor says anything about them.
    EXPECT_FALSE(env.source->findForReveal(VaultRef::parse("vael://local/G%D0%BEogle/password")));
}
