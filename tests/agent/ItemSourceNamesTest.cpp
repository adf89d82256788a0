// One reference, one item: no agent write, race or second project makes a reference reach an item
// other than the one it reached before.
#include <latch>
#include <map>
#include <thread>

#include "OpsFixtures.h"
#include "core/text/TextRules.h"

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

std::string resolved(OpsEnv& env, const std::string& ref) {
    const auto item = env.source->lookup(VaultRef::parse(ref));
    return item ? item->value : "(none)";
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
