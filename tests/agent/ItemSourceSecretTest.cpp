// Creating, reading, changing and deleting secrets, with and without a sync engine.
#include <sys/resource.h>

#include <csignal>

#include "OpsFixtures.h"
#include "app/agent/VaultUDSServer.h"

using namespace vael;
using namespace vael::testing;
using Kind = ItemField::Kind;
using Op = VaultUDSRequest::Op;
using MCase = VaultUDSManagementError::Case;

namespace {

// Builds a secretCreate request that carries only a name and a value, so every other field stays
// as request() leaves it and the source's defaults decide the rest.
VaultUDSRequest create(std::string name, std::string value) {
    auto r = request(Op::secretCreate);
    r.name = std::move(name);
    r.value = std::move(value);
    return r;
}

// Builds a request of the given operation that names its secret by a reference string, the way
// get, update and delete address one.
VaultUDSRequest byRef(Op op, std::string ref) {
    auto r = request(op);
    r.ref = std::move(ref);
    return r;
}

// Gives the group's row only when there is exactly one, and nullopt for none or several, so a test
// also checks that a single create wrote a single row.
std::optional<ItemRecord> onlyItem(OpsEnv& env, const Uuid& group) {
    auto items = env.store->items(group);
    if (items.size() != 1) return std::nullopt;
    return items.front();
}

}  // namespace

TEST(ItemSourceSecrets, CreateWithOnlyNameAndValueUsesTheDefaults) {
    OpsEnv env;
    // The name "  Deploy key " is trimmed to "Deploy key", and the reference encodes its space as
    // %20; label and kind both fall back to "token", the group to "local" and the tier to human
    // gated.
    const auto answer = env.source->createSecret(create("  Deploy key ", "s3cret"));
    EXPECT_EQ(answer.ref, "vael://local/Deploy%20key/token");
    EXPECT_EQ(answer.name, "Deploy key");
    EXPECT_EQ(answer.fieldLabel, "token");
    EXPECT_EQ(answer.kind, "token");
    EXPECT_EQ(answer.aiAccess, UDSAIAccess::humanGated);
    EXPECT_EQ(answer.group, "local");
    EXPECT_FALSE(answer.url || answer.allowedHosts || answer.allowedCommands);

    const auto row = onlyItem(env, kDefaultGroup);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->id.text(), answer.id);
    EXPECT_EQ(row->type, "login");
    EXPECT_EQ(row->revision, 1);
    // The tier is stored in its wire spelling, and a new row starts at revision 1.
    EXPECT_EQ(row->aiAccess, "human_gated");
    EXPECT_EQ(row->cryptoParams, R"({"envelope_version":1})");
    // Name and content are sealed into one blob, so both columns hold the same bytes.
    EXPECT_EQ(row->nameBlob, row->contentBlob);
    EXPECT_EQ(env.payloadOf(row->id), payload("Deploy key", {field("token", Kind::token, "s3cret")}));
    // The default group already exists, so createItem is the only call that reaches the server.
    EXPECT_EQ(env.api->methods(), std::vector<std::string>{"createItem"});
}

TEST(ItemSourceSecrets, CreateMakesTheProjectAndGroupItNames) {
    OpsEnv env;
    auto r = create("DB", "pw");
    // The user name is trimmed to "admin" and stored as a username field in front of the secret's
    // own field, as the expected payload below shows.
    r.username = " admin ";
    r.group = "Ops";
    r.project = "Infra";
    r.kind = "password";
    // A label that trims to nothing falls back to "token", while the given kind still applies to
    // the field.
    r.fieldLabel = " ";
    r.url = " https://db.example.com ";
    // Hosts that are all blank leave no allowedHosts at all; for commands each entry is trimmed
    // and blanks are dropped, so " psql " and " " become {"psql"}.
    r.allowedHosts = std::vector<std::string>{" ", ""};
    r.allowedCommands = std::vector<std::string>{" psql ", " "};
    const auto answer = env.source->createSecret(r);
    EXPECT_EQ(answer.group, "Ops");
    EXPECT_EQ(answer.fieldLabel, "token");
    EXPECT_EQ(answer.kind, "password");

    const auto projects = env.source->listProjects().projects;
    // The default project plus the new "Infra", which is listed first here.
    ASSERT_EQ(projects.size(), 2u);
    EXPECT_EQ(projects[0].name, "Infra");
    const auto groups = env.store->collections(*Uuid::parse(projects[0].id));
    ASSERT_EQ(groups.size(), 1u);
    // The made group is top level and first (sort 0) in its project, and the project sorts after
    // the default one (sort 1).
    EXPECT_EQ(groups[0].sort, 0);
    EXPECT_FALSE(groups[0].parentId);
    EXPECT_EQ(env.store->project(*Uuid::parse(projects[0].id))->sort, 1);

    auto expected = payload("DB", {field("username", Kind::username, "admin", false), field("token", Kind::password, "pw")},
                            "https://db.example.com");
    expected.allowedCommands = std::vector<std::string>{"psql"};
    EXPECT_EQ(env.payloadOf(*Uuid::parse(answer.id)), expected);
    // Groups and items reach the server through the engine; projects never do.
    EXPECT_EQ(env.api->methods(), (std::vector<std::string>{"createCollection", "createItem"}));

    // The same group and project again: found, not made twice.
    r.name = "DB replica";
    // The same group and project names a second time: the counts below show they are found again
    // rather than made anew.
    env.source->createSecret(r);
    EXPECT_EQ(env.store->collections(*Uuid::parse(projects[0].id)).size(), 1u);
    EXPECT_EQ(env.store->projects().size(), 2u);
}

TEST(ItemSourceSecrets, InvalidRequestsWriteNothing) {
    OpsEnv env;
    auto item = env.addItem(kDefaultGroup, payload("Existing", {field("token", Kind::token, "v")}));
    // Each bad request also names a new group and project, so a create that went ahead anyway
    // would add rows and change the footprint checked below.
    auto into = [](VaultUDSRequest r) {
        r.group = "Brand new";
        r.project = "Also new";
        return r;
    };
    auto withKind = [&](const char* kind) {
        auto r = into(create("n", "v"));
        r.kind = kind;
        return r;
    };
    auto withTier = [&](const char* tier) {
        auto r = into(create("n", "v"));
        r.aiAccess = tier;
        return r;
    };
    auto update = [&](auto&& change) {
        auto r = into(byRef(Op::secretUpdate, "vael://local/Existing/token"));
        change(r);
        return r;
    };
    // Kinds and tiers must match exactly, with no case folding and no trimming; a name or value
    // that is only whitespace counts as empty.
    const std::vector<std::pair<const char*, VaultUDSRequest>> creates = {
        {"no name", into(create("", "v"))},
        {"blank name", into(create(" \n\t", "v"))},
        {"blank value", into(create("n", "  "))},
        {"kind in another case", withKind("Token")},
        {"unknown kind", withKind("secret")},
        {"tier in another case", withTier("Injectable")},
        {"tier with spaces", withTier(" injectable")},
    };
    const auto before = env.footprint();
    for (const auto& [name, r] : creates) {
        EXPECT_EQ(managementError([&] { env.source->createSecret(r); }), MCase::invalid) << name;
    }
    EXPECT_EQ(managementError([&] { env.source->updateSecret(update([](auto& r) { r.aiAccess = "everyone"; }), approveAll); }),
              MCase::invalid);
    EXPECT_EQ(managementError([&] { env.source->updateSecret(update([](auto& r) { r.kind = "Password"; }), approveAll); }),
              MCase::invalid);
    // An update that carries no reference is refused as invalid too.
    EXPECT_EQ(managementError([&] { env.source->updateSecret(request(Op::secretUpdate), approveAll); }), MCase::invalid);
    // The footprint is unchanged, so no refused request wrote anything, not even the group or
    // project it named.
    EXPECT_EQ(env.footprint(), before);

    // A stored tier nobody knows can only be updated together with a valid new one.
    item.aiAccess = "legacy";
    // "legacy" is not a tier the source knows, so an update that keeps it is refused; naming a
    // valid tier lets the same update through.
    env.store->upsertItem(item);
    auto keepTier = byRef(Op::secretUpdate, "vael://local/Existing/token");
    keepTier.value = "v2";
    EXPECT_EQ(managementError([&] { env.source->updateSecret(keepTier, approveAll); }), MCase::invalid);
    keepTier.aiAccess = "ai_hidden";
    EXPECT_EQ(env.source->updateSecret(keepTier, approveAll).aiAccess, UDSAIAccess::aiHidden);
}

// A write the file system refuses (here: past the process's file size limit, a file as full as its
// disk) reaches the agent with its cause, and nothing of it stays behind.
TEST(ItemSourceSecrets, AWriteTheFileSystemRefusesAnswersItsCauseAndLeavesNothing) {
    // Runs once without a sync engine and once with one, so both write paths are checked.
    for (const bool withEngine : {false, true}) {
        OpsEnv env(OpsOptions{.engine = withEngine});
        const auto before = env.store->items(kDefaultGroup).size();
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // test process.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tiny = old;
        // A soft limit of one byte makes any write that grows the replica file fail.
        tiny.rlim_cur = 1;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
        std::exception_ptr failure;
        try {
            env.source->createSecret(create("Deploy", "v"));
        } catch (...) {
            failure = std::current_exception();
        }
        ::setrlimit(RLIMIT_FSIZE, &old);
        // The limit and the handler are restored before any ASSERT, because a failing ASSERT
        // returns at once and would leave the process crippled for later tests.
        std::signal(SIGXFSZ, oldHandler);
        ASSERT_TRUE(failure) << withEngine;
        // The refusal reaches the wire as "disk full", and neither a row nor a pending engine
        // operation remains.
        EXPECT_EQ(VaultUDSServer::wireMessage(failure), "vault error: disk full") << withEngine;
        EXPECT_EQ(env.store->items(kDefaultGroup).size(), before) << withEngine;
        EXPECT_TRUE(env.store->pendingOps().empty()) << withEngine;
    }
}

TEST(ItemSourceSecrets, UpdateChangesOnlyWhatItIsGivenAndKeepsTheStoredType) {
    OpsEnv env({.engine = false});
    // The stored type "ssh_key" and the field kind sshPrivateKey must survive an update that gives
    // only a new value.
    auto row = env.addItem(kDefaultGroup, payload("Deploy", {field("token", Kind::sshPrivateKey, "old")}, "https://x.io"),
                           "injectable", "ssh_key");
    auto r = byRef(Op::secretUpdate, "vael://local/Deploy/token");
    // A value keeps its blanks, unlike names, user names and hosts, which are trimmed.
    r.value = "  new value  ";
    // The clock moves first, so updatedAt can be seen to take the time of the update.
    env.clock->advance(std::chrono::minutes(1));
    const auto answer = env.source->updateSecret(r, approveAll);
    EXPECT_EQ(answer.ref, "vael://local/Deploy/token");
    EXPECT_EQ(answer.kind, "ssh_private_key");
    EXPECT_EQ(answer.aiAccess, UDSAIAccess::injectable);

    const auto stored = env.store->item(row.id);
    EXPECT_EQ(stored->type, "ssh_key");
    EXPECT_EQ(stored->revision, 2);
    EXPECT_EQ(stored->aiAccess, "injectable");
    EXPECT_EQ(stored->updatedAt, env.clock->now());
    EXPECT_EQ(env.payloadOf(row.id),
              payload("Deploy", {field("token", Kind::sshPrivateKey, "  new value  ")}, "https://x.io"));

    // A user name is added in front; an empty one removes it again.
    auto named = byRef(Op::secretUpdate, "vael://local/Deploy/token");
    named.username = " deployer ";
    env.source->updateSecret(named, approveAll);
    EXPECT_EQ(env.payloadOf(row.id).fields.front(), field("username", Kind::username, "deployer", false));
    named.username = "";
    // An empty user name drops the username field, and a blank URL drops the URL; the host is
    // trimmed to "api.x.io".
    named.url = " ";
    named.allowedHosts = std::vector<std::string>{"api.x.io "};
    env.source->updateSecret(named, approveAll);
    auto expected = payload("Deploy", {field("token", Kind::sshPrivateKey, "  new value  ")});
    expected.allowedHosts = std::vector<std::string>{"api.x.io"};
    EXPECT_EQ(env.payloadOf(row.id), expected);
    // Each update raises the revision by one: 2 after the value, 3 after adding the user name, 4
    // after this change.
    EXPECT_EQ(env.store->item(row.id)->revision, 4);
}

// Another device changed the item first: the update is refused, and right after the answer the item
// holds the server's copy, which is what the agent reads; nothing of the refused value is queued.
TEST(ItemSourceSecrets, AnUpdateTheServerRefusesLeavesTheServersCopy) {
    OpsEnv env;
    auto row = env.addItem(kDefaultGroup, payload("Deploy", {field("token", Kind::password, "a0")}));
    // The server's copy has the same id but the value "b1" at revision 3, and the scripted putItem
    // answers with a conflict at that revision.
    auto theirs = ItemBody::fromRecord(row);
    const auto sealed = env.vault->sealBlob(encodeItemPayload(payload("Deploy", {field("token", Kind::password, "b1")})),
                                            row.id, env.defaultKey);
    theirs.nameBlob = theirs.contentBlob = sealed.blob;
    theirs.wrappedItemKey = sealed.wrappedKey;
    theirs.revision = 3;
    env.api->serverItems[row.id] = theirs;
    env.api->script("putItem", {test::ScriptedSyncAPI::Outcome::conflict(3)});
    // An agent's write is stamped finer than the replica keeps times.
    env.clock->advance(std::chrono::microseconds(1234));

    auto r = byRef(Op::secretUpdate, "vael://local/Deploy/token");
    r.value = "a-refused";
    EXPECT_THROW(env.source->updateSecret(r, approveAll), SyncAPIError);

    // The replica took the server's copy, so the agent reads "b1" at revision 3 and not its own
    // refused value.
    EXPECT_EQ(env.source->lookup(VaultRef::parse("vael://local/Deploy/token"))->value, "b1");
    EXPECT_EQ(env.store->item(row.id)->revision, 3);
    EXPECT_TRUE(env.store->pendingOps().empty());
}

TEST(ItemSourceSecrets, UpdateMovesBetweenGroupsOnlyWhenAsked) {
    OpsEnv env;
    auto parent = env.addGroup("Parent");
    auto nested = env.addGroup("Nested", parent.id);
    auto deep = env.addItem(nested.id, payload("Deep", {field("f", Kind::token, "v")}));
    auto r = byRef(Op::secretUpdate, "vael://Nested/Deep/f");
    // Giving only a name renames the item in place, and it stays in its group.
    r.name = "Deeper";
    EXPECT_EQ(env.source->updateSecret(r, approveAll).ref, "vael://Nested/Deeper/f");
    EXPECT_EQ(env.store->item(deep.id)->collectionId, nested.id);

    // The revision read before the move; the engine must send it as the expected revision with the
    // putItem.
    const auto readAt = env.store->item(deep.id)->revision;
    auto move = byRef(Op::secretUpdate, "vael://Nested/Deeper/f");
    // Naming a group moves the item there and keeps its id, and the new reference shows the new
    // group.
    move.group = "Elsewhere";
    const auto answer = env.source->updateSecret(move, approveAll);
    EXPECT_EQ(answer.ref, "vael://Elsewhere/Deeper/f");
    EXPECT_EQ(answer.id, deep.id.text());
    const auto moved = env.store->item(deep.id);
    EXPECT_NE(moved->collectionId, nested.id);
    EXPECT_TRUE(env.store->items(nested.id).empty());
    // Re-sealed under the new group's key with its own id.
    EXPECT_EQ(env.payloadOf(deep.id).name, "Deeper");
    EXPECT_EQ(env.source->getSecret(byRef(Op::secretGet, "vael://Elsewhere/Deeper/f")).group, "Elsewhere");
    // The engine carried the stored revision as the expected one.
    EXPECT_EQ(env.api->calls().back().method, "putItem");
    EXPECT_EQ(env.api->calls().back().expectedRevision, readAt);
}

TEST(ItemSourceSecrets, GetAndDeleteByReference) {
    OpsEnv env;
    // An unknown stored tier reads as aiHidden, as the answer below shows.
    auto item = env.addItem(kDefaultGroup, payload("Caf\u00e9 bar", {field("user", Kind::username, "u", false),
                                                                       field("pass", Kind::password, "p")}),
                            "unknown tier");
    // Whatever encoding the agent used, the answer carries the canonical reference.
    const auto got = env.source->getSecret(byRef(Op::secretGet, "vael://local/Caf%c3%a9%20bar/pass"));
    // Lower-case percent escapes are accepted, and the answer spells them in upper case.
    EXPECT_EQ(got.ref, "vael://local/Caf%C3%A9%20bar/pass");
    EXPECT_EQ(got.aiAccess, UDSAIAccess::aiHidden);
    EXPECT_EQ(got.kind, "password");

    // The item exists but has no field "none", so the delete answers notFound.
    EXPECT_EQ(managementError([&] { env.source->deleteSecret(byRef(Op::secretDelete, "vael://local/Caf%C3%A9%20bar/none"), approveAll); }),
              MCase::notFound);
    EXPECT_THROW(env.source->getSecret(byRef(Op::secretGet, "https://local/a/b")), VaultRef::ParseError);
    // Deleting by the "user" field marks the whole item row deleted, not just that field.
    EXPECT_EQ(env.source->deleteSecret(byRef(Op::secretDelete, "vael://local/Caf%C3%A9%20bar/user"), approveAll),
              VaultUDSDeleteResult{true});
    const auto row = env.store->item(item.id);
    EXPECT_TRUE(row->deleted);
    // Here the delete leaves the revision at 1, and deleteItem is the only call sent to the
    // server.
    EXPECT_EQ(row->revision, 1);
    EXPECT_EQ(env.api->methods(), std::vector<std::string>{"deleteItem"});
}
