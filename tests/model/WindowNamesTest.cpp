// The window's name checks are the agents': an item's name against every group of its group's name,
// in any project; a group's name against its project's groups and the twins a rename would make. The
// window's moves and an agent's create of one name at one instant leave one item of that name.
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <thread>

#include "ItemFixtures.h"
#include "app/agent/ops/StoreVaultItemSource.h"
#include "app/model/StoreItemSourceFactory.h"

namespace vael {
namespace {

using testing::await;
using testing::agentCreating;
using testing::OpenVault;

ItemPayload named(std::string name) {
    ItemPayload payload;
    payload.name = std::move(name);
    return payload;
}

std::string takenIn(const std::string& name, const std::string& group) {
    return "\u201C" + name + "\u201D already exists in the group \u201C" + group + "\u201D \u2014 choose another name.";
}

// Live items named `name` in the groups.
int itemsNamed(OpenVault& v, const std::string& name, const std::vector<Uuid>& groups) {
    int count = 0;
    for (const auto& group : groups) {
        for (const auto& row : v.peek->items(group)) {
            if (!row.deleted && v.payloadOf(row.id).name == name) ++count;
        }
    }
    return count;
}

TEST(WindowNames, AnItemsNameIsCheckedAgainstEveryGroupOfItsGroupsNameInAnyProject) {
    OpenVault v;
    const auto ops = v.group("ops");
    v.item("Deploy token", ops);
    const auto proj0 = *await(v.m.createProject("proj0"));
    const auto shadow = v.group("ops", proj0);

    // New Item, and the sheets that add an item through it.
    std::exception_ptr failure;
    try {
        await(v.m.addItem(named("Deploy token"), "login", "injectable", shadow));
    } catch (...) {
        failure = std::current_exception();
    }
    EXPECT_EQ(AppModel::nameTakenSentence(failure), takenIn("Deploy token", "ops"));
    EXPECT_TRUE(v.peek->items(shadow).empty());

    // Move to…, as a drop moves.
    const auto loose = v.item("Deploy token");
    const auto row = *v.peek->item(loose);
    await(v.m.moveItem(loose, shadow));
    EXPECT_EQ(v.m.errorMessage(), takenIn("Deploy token", "ops"));
    EXPECT_EQ(*v.peek->item(loose), row);

    // Another name is free there.
    v.item("Other token", shadow);
    EXPECT_EQ(itemsNamed(v, "Deploy token", {ops, shadow}), 1);
}

TEST(WindowNames, AGroupNameThatWouldMakeTwinsOrRepeatOneOfItsProjectIsRefused) {
    OpenVault v;
    const auto ops = v.group("ops");
    v.item("Deploy token", ops);
    const auto proj0 = *await(v.m.createProject("proj0"));
    const auto staging = v.group("staging", proj0);
    v.item("Deploy token", staging);
    const auto child = v.group("child");
    v.group("deep", AppModel::localOrgID(), ops);
    const auto takenHere = std::string(
        "The group \u201C"
        "deep"
        "\u201D already exists in its project \u2014 choose another name.");

    const auto before = *v.peek->collection(staging);
    await(v.m.renameGroup(staging, "ops"));
    EXPECT_EQ(v.m.errorMessage(), takenIn("Deploy token", "ops"));
    EXPECT_EQ(*v.peek->collection(staging), before);

    const auto childBefore = *v.peek->collection(child);
    await(v.m.renameGroup(child, "Deep"));  // another case is another name
    await(v.m.renameGroup(child, "deep"));
    EXPECT_EQ(v.m.errorMessage(), takenHere);
    EXPECT_NE(*v.peek->collection(child), childBefore);  // the first rename went through

    const auto groups = v.peek->collections().size();
    EXPECT_FALSE(await(v.m.createGroup("deep", AppModel::localOrgID(), std::nullopt)));
    EXPECT_EQ(v.m.errorMessage(), takenHere);
    EXPECT_EQ(v.peek->collections().size(), groups);

    // Names that make no twin stay free, in any project.
    await(v.m.renameGroup(staging, "ops staging"));
    EXPECT_NE(*v.peek->collection(staging), before);
    v.group("ops", proj0);
}

// Projects, moves between projects and every name the window takes follow the agents' rules: a
// look-alike is refused by naming what it looks like, and a name that hides what it is is refused.
TEST(WindowNames, ProjectsMovesAndHiddenCharactersFollowTheAgentsRules) {
    OpenVault v;
    const auto modern = *await(v.m.createProject("Modern"));
    const auto other = *await(v.m.createProject("Other"));
    const auto looksLikeModern = std::string(
        "The project \u201CModern\u201D in Vael already looks like this name "
        "\u2014 choose a name that reads differently.");
    const auto projects = v.peek->projects().size();
    EXPECT_FALSE(await(v.m.createProject("Modem")));
    EXPECT_EQ(v.m.errorMessage(), looksLikeModern);
    EXPECT_EQ(v.peek->projects().size(), projects);
    const auto otherBefore = *v.peek->project(other);
    await(v.m.renameProject(other, "Modem"));
    EXPECT_EQ(v.m.errorMessage(), looksLikeModern);
    EXPECT_EQ(*v.peek->project(other), otherBefore);

    // A group moved into a project that has a group of its name would stand beside it.
    const auto ops = v.group("ops");
    v.group("ops", modern);
    const auto opsBefore = *v.peek->collection(ops);
    await(v.m.moveGroup(ops, modern, std::nullopt));
    EXPECT_EQ(v.m.errorMessage(),
              "The group \u201Cops\u201D already exists in its project \u2014 choose another name.");
    EXPECT_EQ(*v.peek->collection(ops), opsBefore);
    await(v.m.moveGroup(ops, other, std::nullopt));
    EXPECT_EQ(v.peek->collection(ops)->orgId, other);

    const auto groups = v.peek->collections().size();
    EXPECT_FALSE(await(v.m.createGroup("ops\nstaging", AppModel::localOrgID(), std::nullopt)));
    EXPECT_NE(v.m.errorMessage().value_or("").find("line break"), std::string::npos);
    EXPECT_EQ(v.peek->collections().size(), groups);
    std::exception_ptr failure;
    try {
        await(v.m.addItem(named("Dep\u04CFoy token"), "login", "injectable", std::nullopt));
    } catch (...) {
        failure = std::current_exception();
    }
    EXPECT_NE(AppModel::nameTakenSentence(failure).value_or("").find("mixes letters"), std::string::npos);
}

// A name stored before the rules held, or synced in, hides what it is: the item or group bearing it
// still moves, while no new item or group and no rename takes such a name.
TEST(WindowNames, AStoredNameThatHidesWhatItIsStillMovesButIsGivenToNothing) {
    OpenVault v;
    const auto proj0 = *await(v.m.createProject("proj0"));
    const auto dest = v.group("dest");
    const char* const faulty[] = {"ops\u0007staging", "Dep\u04CFoy"};
    for (const std::string name : faulty) {
        SCOPED_TRACE(name);
        const auto item = v.item("stored item");
        const auto group = v.group("stored group");
        v.storeItemName(item, name);
        v.storeGroupName(group, name);

        await(v.m.moveItem(item, dest));
        EXPECT_EQ(v.peek->item(item)->collectionId, dest);
        await(v.m.moveGroup(group, proj0, std::nullopt));
        EXPECT_EQ(v.peek->collection(group)->orgId, proj0);

        const auto groups = v.peek->collections().size();
        v.m.setErrorMessage(std::nullopt);
        EXPECT_FALSE(await(v.m.createGroup(name, proj0, std::nullopt)));
        EXPECT_TRUE(v.m.errorMessage());
        EXPECT_EQ(v.peek->collections().size(), groups);
        const auto before = *v.peek->collection(dest);
        v.m.setErrorMessage(std::nullopt);
        await(v.m.renameGroup(dest, name));
        EXPECT_TRUE(v.m.errorMessage());
        EXPECT_EQ(*v.peek->collection(dest), before);
        EXPECT_ANY_THROW(await(v.m.addItem(named(name), "login", "injectable", dest)));
    }
}

// The new-item sheet's fields follow the agents' label rules: a label that hides what it is, or that
// reads like another field's, is refused with the sentence the sheet shows, and nothing is stored.
TEST(WindowNames, ANewItemsFieldLabelsAreNamesToo) {
    OpenVault v;
    struct Case {
        std::vector<std::string> labels;
        const char* sentence;  // a part of it
    };
    const Case cases[] = {
        {{"username", "pass\u200Bword"}, "invisible"},
        {{"pass\nword"}, "line break"},
        {{"password", "password"}, "The field \u201Cpassword\u201D already exists in the item \u201CNew item\u201D"},
        {{"password", "password\u2800"}, "already exists"},
        {{"mail", "rnail"}, "looks like"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        auto payload = named("New item");
        for (const auto& label : c.labels) payload.fields.push_back({label, ItemField::Kind::password, "secret", true});
        std::exception_ptr failure;
        try {
            await(v.m.addItem(payload, "login", "injectable", std::nullopt));
        } catch (...) {
            failure = std::current_exception();
        }
        EXPECT_NE(AppModel::nameTakenSentence(failure).value_or("").find(c.sentence), std::string::npos);
    }
    EXPECT_EQ(itemsNamed(v, "New item", {AppModel::localCollectionID()}), 0);
}

// The window's move into a group, and an agent's create of the moved item's name in that group or in
// a group of its name in another project, at one instant: one item of the name, whichever comes first.
TEST(WindowNames, AWindowMoveAndAnAgentCreateOfOneNameAtOnceLeaveOneItem) {
    OpenVault v;
    auto agents = storeItemSourceFactory()(v.h.contexts.back());
    const auto ops = v.group("ops");
    const auto proj0 = *await(v.m.createProject("proj0"));
    const auto shadow = v.group("ops", proj0);
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        const auto name = "Race " + std::to_string(round);
        const auto mover = v.item(name);
        std::latch start(2);
        auto agent = agentCreating(*agents, start, name, "ops", std::chrono::microseconds(100 * (round % 8)));
        start.arrive_and_wait();
        await(v.m.moveItem(mover, round % 2 == 0 ? ops : shadow));
        agent.join();
        EXPECT_EQ(itemsNamed(v, name, {ops, shadow}), 1) << name;
    }
}

}  // namespace
}  // namespace vael
