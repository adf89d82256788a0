// A field label is a name, a rename that reads as no change is none, and names that read alike are
// twins however they were stored: no reference or prompt stands for two things.
#include "OpsFixtures.h"
#include "app/agent/VaultUDSAnswerCodec.h"
#include "core/text/TextRules.h"

using namespace vael;
using namespace vael::testing;
using Kind = ItemField::Kind;
using Op = VaultUDSRequest::Op;
using MCase = VaultUDSManagementError::Case;

namespace {

constexpr const char* kOwnerRef = "vael://ops/Deploy%20token/password";

// The message of what the call threw, or "(nothing)".
template <class Call>
std::string thrown(Call&& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(nothing)";
}

// The owner's Gated "Deploy token" in "ops", and the prompts an update asks.
struct Gated {
    OpsEnv env;
    CollectionRecord ops = env.addGroup("ops");
    ItemRecord item = env.addItem(
        ops.id, payload("Deploy token", {field("password", Kind::password, "OWNER-DEPLOY-TOKEN")}), "human_gated");
    std::vector<std::string> asked;
    VaultItemSource::ApproveChange approve = [this](const std::string& prompt) {
        asked.push_back(prompt);
        return true;
    };

    VaultUDSRequest update() {
        auto r = request(Op::secretUpdate);
        r.ref = kOwnerRef;
        return r;
    }
};

}  // namespace

// A label holding what a prompt does not show, a control character or a line break, or more columns
// than a prompt holds is refused as an item's name is, in a create and a rename alike: nothing is
// written and the owner is asked nothing.
TEST(ItemSourceLabels, ALabelIsRefusedForWhatAnItemsNameIsRefusedFor) {
    struct Case {
        std::string label;
        const char* sentence;  // a part of it
    };
    const Case cases[] = {
        {"password\u200B", "invisible"},
        {"pass\u00ADword", "invisible"},
        {"password\u202E", "invisible"},
        {"pass\nword", "line break"},
        {std::string("pass\0word", 9), "control character"},
        {std::string(400, 'p'), "columns"},
        {"pa\u0301\u0301\u0301\u0301ssword", "three marks"},
        {"p\u0430ssword", "mixes letters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        Gated g;
        const auto before = g.env.footprint();
        auto create = request(Op::secretCreate);
        create.name = "Other token";
        create.value = "AGENT-VALUE";
        create.fieldLabel = c.label;
        EXPECT_NE(thrown([&] { g.env.source->createSecret(create); }).find(c.sentence), std::string::npos);
        EXPECT_EQ(g.env.footprint(), before);

        auto rename = g.update();
        rename.fieldLabel = c.label;
        EXPECT_NE(thrown([&] { g.env.source->updateSecret(rename, g.approve); }).find(c.sentence), std::string::npos);
        EXPECT_TRUE(g.asked.empty());
        EXPECT_EQ(resolved(g.env, kOwnerRef), "OWNER-DEPLOY-TOKEN");
    }
}

// A rename to a name spelled as the current one (a blank of another kind, a doubled space, an
// invisible character's place) reads as no change in a prompt: it is none, and the owner's reference
// keeps answering; one that only looks like it is refused. The same for labels, groups and projects.
TEST(ItemSourceLabels, ARenameThatReadsAsTheCurrentNameChangesNothing) {
    for (const char* blank : {"\u00A0", "\u2002", "\u2800", "\u3000", "\u3164", "  "}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(blank)));
        Gated g;
        g.env.addItem(g.ops.id, payload("api key", {field("api key", Kind::token, "K")}));
        const auto mine = g.env.addGroup("my ops");
        auto rename = g.update();
        rename.name = std::string("Deploy") + blank + "token";
        EXPECT_EQ(g.env.source->updateSecret(rename, g.approve).name, "Deploy token");
        EXPECT_TRUE(g.asked.empty());
        EXPECT_EQ(resolved(g.env, kOwnerRef), "OWNER-DEPLOY-TOKEN");

        auto label = request(Op::secretUpdate);
        label.ref = "vael://ops/api%20key/api%20key";
        label.fieldLabel = std::string("api") + blank + "key";
        EXPECT_EQ(g.env.source->updateSecret(label, g.approve).fieldLabel, "api key");

        auto group = request(Op::groupUpdate);
        group.group = mine.id.text();
        group.name = std::string("my") + blank + "ops";
        EXPECT_EQ(g.env.source->updateGroup(group, g.approve).name, "my ops");
        g.env.addProject("my home", 1);
        auto project = request(Op::projectUpdate);
        project.project = "my home";
        project.name = std::string("my") + blank + "home";
        EXPECT_EQ(g.env.source->updateProject(project, g.approve).name, "my home");
        EXPECT_TRUE(g.asked.empty());
        EXPECT_EQ(resolved(g.env, kOwnerRef), "OWNER-DEPLOY-TOKEN");
    }
    Gated g;
    auto lookAlike = g.update();
    lookAlike.name = "Dep1oy token";
    EXPECT_NE(thrown([&] { g.env.source->updateSecret(lookAlike, g.approve); }).find("only looks like"),
              std::string::npos);
    g.env.addGroup("my ops");
    auto group = request(Op::groupUpdate);
    group.group = "my ops";
    group.name = "rny ops";
    EXPECT_EQ(managementError([&] { g.env.source->updateGroup(group, g.approve); }), MCase::invalid);
    EXPECT_TRUE(g.asked.empty());
}

// The field piece of a reference names one field: a label that reads like another of the item's is
// refused however it would come about, before the owner is asked.
TEST(ItemSourceLabels, TwoFieldsOfAnItemNeverTakeLabelsThatReadAlike) {
    Gated g;
    g.env.addItem(g.ops.id,
                  payload("Service", {field("username", Kind::token, "svc"), field("password", Kind::password, "S"),
                                      field("mail", Kind::text, "M")}),
                  "human_gated");
    auto usernameAsLabel = request(Op::secretCreate);
    usernameAsLabel.name = "New token";
    usernameAsLabel.value = "V";
    usernameAsLabel.username = "someone";
    usernameAsLabel.fieldLabel = "username";

    auto addUsername = g.update();
    addUsername.username = "AGENT-PLANTED";
    auto renameOntoAnother = request(Op::secretUpdate);
    renameOntoAnother.ref = "vael://ops/Service/username";
    renameOntoAnother.fieldLabel = "password";
    auto renameOntoALookAlike = renameOntoAnother;
    renameOntoALookAlike.fieldLabel = "rnail";
    auto usernameBesideALabel = request(Op::secretUpdate);
    usernameBesideALabel.ref = "vael://ops/Service/password";
    usernameBesideALabel.username = "AGENT-PLANTED";

    const auto before = g.env.footprint();
    EXPECT_EQ(
        thrown([&] { g.env.source->createSecret(usernameAsLabel); }),
        "The field \u201Cusername\u201D already exists in the item \u201CNew token\u201D \u2014 choose another name.");
    for (const auto* write : {&renameOntoAnother, &renameOntoALookAlike, &usernameBesideALabel}) {
        EXPECT_EQ(managementError([&] { g.env.source->updateSecret(*write, g.approve); }), MCase::alreadyExists);
    }
    EXPECT_EQ(g.env.footprint(), before);
    EXPECT_TRUE(g.asked.empty());

    // Another username on the owner's item asks first, and leaves the owner's reference its own.
    g.env.source->updateSecret(addUsername, g.approve);
    EXPECT_EQ(g.asked.size(), 1u);
    auto renameUsername = request(Op::secretUpdate);
    renameUsername.ref = "vael://ops/Deploy%20token/username";
    renameUsername.fieldLabel = "password";
    EXPECT_EQ(managementError([&] { g.env.source->updateSecret(renameUsername, g.approve); }), MCase::alreadyExists);
    EXPECT_EQ(g.asked.size(), 1u);
    auto get = request(Op::secretGet);
    get.ref = kOwnerRef;
    EXPECT_EQ(g.env.source->getSecret(get).kind, "password");
}

// An item stored with two fields whose labels are spelled alike, by a peer or an older version,
// answers neither by that label, and says why; its other fields answer as ever.
TEST(ItemSourceLabels, AStoredItemWithTwinLabelsAnswersNeitherByThatLabel) {
    for (const char* twin : {"password", "password ", "password\u200B", "password\u2800", "passwo\u0072d\u00A0"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(twin)));
        OpsEnv env;
        const auto ops = env.addGroup("ops");
        env.addItem(ops.id, payload("Deploy token",
                                    {field("password", Kind::password, "OWNER"),
                                     field(twin, Kind::password, "AGENT-PLANTED"), field("note", Kind::text, "N")}));
        EXPECT_EQ(resolved(env, kOwnerRef), "(none)");
        EXPECT_EQ(resolved(env, "vael://ops/Deploy%20token/note"), "N");
        auto get = request(Op::secretGet);
        get.ref = kOwnerRef;
        EXPECT_NE(thrown([&] { env.source->getSecret(get); }).find("two fields of"), std::string::npos);
        EXPECT_THROW(env.source->findForReveal(VaultRef::parse(kOwnerRef)), VaultUDSManagementError);
    }
}

// Names stored with other blanks, a doubled space or blanks at an end read as the plain name: they
// are twins as names with invisible characters are, marked in the list and reached by neither
// reference, and no two of them give one reveal prompt.
TEST(ItemSourceLabels, StoredBlankVariantsAreTwins) {
    const std::pair<const char*, const char*> pairs[] = {{"ops", "ops\u2800"}, {"a b", "a  b"},  {"ops", " ops"},
                                                         {"ops", "ops "},      {"ops", "ops\t"}, {"ops", "ops\u3000"}};
    for (const auto& [plain, variant] : pairs) {
        SCOPED_TRACE(::testing::PrintToString(std::string(variant)));
        OpsEnv env;
        env.addItem(kDefaultGroup, payload(plain, {field("password", Kind::password, "OWNER")}), "human_gated");
        env.addItem(kDefaultGroup, payload(variant, {field("password", Kind::password, "AGENT")}), "human_gated");
        for (const auto& name : {std::string(plain), std::string(variant)}) {
            const auto ref = VaultRef::make("local", name, "password");
            EXPECT_EQ(resolved(env, ref), "(none)") << ref;
            EXPECT_THROW(env.source->findForReveal(VaultRef::parse(ref)), VaultUDSManagementError) << ref;
        }
        for (const auto& entry : env.source->list(std::nullopt, std::nullopt))
            EXPECT_TRUE(entry.twoItemsAnswer) << entry.ref;
    }
}

// A stored name that a prompt would cut or show with fewer marks could read there as another's: it
// is not served, and says why; one that a prompt shows whole is.
TEST(ItemSourceLabels, AStoredNameAPromptWouldNotShowWholeIsNotServed) {
    OpsEnv env;
    const auto longName = std::string(200, 'a') + "OWNER" + std::string(200, 'z');
    const auto stackedName = std::string("De\u0301\u0301\u0301\u0301ploy");
    const auto fits = std::string(352, 'b');
    for (const auto& name : {longName, stackedName, fits})
        env.addItem(kDefaultGroup, payload(name, {field("password", Kind::password, name.substr(0, 4))}),
                    "human_gated");
    const auto wideGroup = env.addGroup(std::string(400, 'g'));
    env.addItem(wideGroup.id, payload("Deploy token", {field("password", Kind::password, "G")}));
    for (const auto& ref :
         {VaultRef::make("local", longName, "password"), VaultRef::make("local", stackedName, "password"),
          VaultRef::make(std::string(400, 'g'), "Deploy token", "password")}) {
        EXPECT_EQ(resolved(env, ref), "(none)");
        auto get = request(Op::secretGet);
        get.ref = ref;
        EXPECT_NE(thrown([&] { env.source->getSecret(get); }).find("prompts show"), std::string::npos);
        EXPECT_THROW(env.source->findForReveal(VaultRef::parse(ref)), VaultUDSManagementError);
    }
    EXPECT_EQ(resolved(env, VaultRef::make("local", fits, "password")), "bbbb");
}
