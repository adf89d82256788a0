// Lookup and listing over a real replica: what an agent can see, and under which names.
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "OpsFixtures.h"
#include "app/agent/ops/ItemLayout.h"
#include "app/agent/ops/ItemNameIndex.h"
#include "store/RowCodec.h"

using namespace vael;
using namespace vael::testing;
using Kind = ItemField::Kind;
using Op = VaultUDSRequest::Op;

namespace {

VaultRef ref(std::string group, std::string item, std::string fieldLabel) {
    return VaultRef{std::move(group), std::move(item), std::move(fieldLabel), VaultRef::Attribute::value};
}

std::optional<std::string> valueOf(OpsEnv& env, const VaultRef& r) {
    auto found = env.source->lookup(r);
    return found ? std::optional(found->value) : std::nullopt;
}

// The item of the default group sealed anew with `content`, written as a sync or the window would.
void rewrite(OpsEnv& env, ItemRecord& item, const ItemPayload& content) {
    auto sealed = env.vault->sealBlob(encodeItemPayload(content), item.id, env.defaultKey);
    item.nameBlob = item.contentBlob = sealed.blob;
    item.wrappedItemKey = sealed.wrappedKey;
    env.store->upsertItem(item);
}

}  // namespace

TEST(ItemSourceLookup, MatchesWholeNamesExactly) {
    OpsEnv env;
    auto team = env.addGroup("Team");
    env.addItem(team.id, payload("GitHub",
                                 {field("username", Kind::username, "octo", false), field("password", Kind::password, "pw")},
                                 "https://github.com"),
                "injectable");
    env.addItem(team.id, payload("Caf\u00e9", {field("token", Kind::token, "espresso")}), "human_gated");

    auto found = env.source->lookup(ref("Team", "GitHub", "password"));
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (ResolvedItem{UDSAIAccess::injectable, "pw", "password", "GitHub", "https://github.com",
                                    std::nullopt, std::nullopt, "in \"Team\""}));

    struct Case {
        VaultRef ref;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {ref("Team", "GitHub", "username"), "octo"},
        {ref("team", "GitHub", "password"), std::nullopt},
        {ref("Team", "github", "password"), std::nullopt},
        {ref("Team", "GitHub", "password "), "pw"},  // a blank at the end reads as none
        {ref("Team", "GitHub", "Password"), std::nullopt},
        {ref("Team", "Cafe\u0301", "token"), "espresso"},  // canonically equivalent
        {ref("Team", "Caf\u00e9", "missing"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valueOf(env, c.ref), c.value) << c.ref.collection << "/" << c.ref.item << "/" << c.ref.field;
    }
}

TEST(ItemSourceLookup, FallbackNamesAndGroupsThatDoNotOpen) {
    OpsEnv env;
    env.addItem(kDefaultGroup, payload("Default item", {field("f", Kind::token, "in local")}));
    auto unnamed = env.addGroup("never shown", std::nullopt, kDefaultProject, 1, /*nameKey=*/false);
    env.addItem(unnamed.id, payload("Item", {field("f", Kind::token, "in unnamed")}));
    auto garbled = env.addGroup("Garbled");
    garbled.nameWrappedKey = bytesOf("not a wrapped key");
    env.store->upsertCollection(garbled);
    env.addItem(garbled.id, payload("Item", {field("f", Kind::token, "in garbled")}));

    // A group whose key belongs to another vault is invisible everywhere.
    auto other = TestVault::shared(1).unlocked();
    auto foreignKey = other->newCollectionKey();
    auto foreign = env.addGroup("Foreign");
    foreign.wrappedKey = other->wrapCollectionKeyToSelf(foreignKey, foreign.id);
    env.store->upsertCollection(foreign);
    const auto foreignItem = Uuid::random();
    auto sealed = other->sealBlob(encodeItemPayload(payload("Item", {field("f", Kind::token, "foreign")})),
                                  foreignItem, foreignKey);
    env.store->upsertItem(ItemRecord{foreignItem, foreign.id, "login", sealed.blob, sealed.blob,
                                     R"({"envelope_version":1})", sealed.wrappedKey, "injectable", 1,
                                     env.clock->now(), false});

    const auto unnamedName = unnamed.id.text().substr(0, 8);
    EXPECT_EQ(valueOf(env, ref("local", "Default item", "f")), "in local");
    EXPECT_EQ(valueOf(env, ref(unnamedName, "Item", "f")), "in unnamed");
    EXPECT_EQ(valueOf(env, ref(garbled.id.text().substr(0, 8), "Item", "f")), "in garbled");
    EXPECT_EQ(valueOf(env, ref("Foreign", "Item", "f")), std::nullopt);

    std::vector<std::string> names;
    for (const auto& g : env.source->listGroups().groups) names.push_back(g.name);
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Foreign"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), unnamedName), 1);
    for (const auto& entry : env.source->list(std::nullopt, std::nullopt)) {
        EXPECT_NE(entry.ref, "vael://Foreign/Item/f");
    }
}

TEST(ItemSourceLookup, TwinsInSameNamedGroupsAreNeitherFoundAndUnreadableItemsSkipped) {
    OpsEnv env;
    auto first = env.addGroup("dup", std::nullopt, kDefaultProject, 1);
    auto second = env.addGroup("dup", std::nullopt, kDefaultProject, 2);
    env.addItem(second.id, payload("x", {field("f", Kind::token, "second")}));
    env.addItem(first.id, payload("x", {field("f", Kind::token, "first")}));
    EXPECT_FALSE(env.source->lookup(ref("dup", "x", "f")));

    // An item that does not decode is passed over; the readable one of the same group is found.
    auto group = env.addGroup("mixed");
    auto broken = env.addItem(group.id, payload("y", {field("f", Kind::token, "unused")}));
    auto junk = env.vault->sealBlob(SecureBytes(std::string_view("{not json")), broken.id, env.keyOf(group.id));
    broken.contentBlob = junk.blob;
    broken.wrappedItemKey = junk.wrappedKey;
    env.store->upsertItem(broken);
    env.addItem(group.id, payload("y", {field("f", Kind::token, "readable")}));
    EXPECT_EQ(valueOf(env, ref("mixed", "y", "f")), "readable");
}

TEST(ItemSourceLookup, UnknownTierReadsAsHiddenAndIsNeverListed) {
    OpsEnv env;
    env.addItem(kDefaultGroup, payload("odd", {field("f", Kind::token, "v")}), "Injectable");
    env.addItem(kDefaultGroup, payload("hidden", {field("f", Kind::token, "v")}), "ai_hidden");
    auto found = env.source->lookup(ref("local", "odd", "f"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->aiAccess, UDSAIAccess::aiHidden);
    EXPECT_TRUE(env.source->list(std::nullopt, std::nullopt).empty());
}

// The agent's own update leaves its name index current without reading the store again; a rename,
// move or deletion by another writer right after it (the window's store on the same file, or another
// process) is still seen by the next request, under the old name and the new one.
TEST(ItemSourceLookup, AnOwnUpdateKeepsNoStaleAnswerAfterAnotherWritersChange) {
    enum class Writer { otherStore, otherProcess };
    struct Case {
        const char* what;
        Writer writer;
        std::function<void(OpsEnv&, ItemRecord&, const CollectionRecord& other)> change;
        std::optional<std::string> oldName, newName, otherGroup;
    };
    const auto resealed = [](OpsEnv& env, ItemRecord& row, const std::string& name, const CollectionKey& key) {
        auto sealed = env.vault->sealBlob(encodeItemPayload(payload(name, {field("f", Kind::token, "window")})),
                                          row.id, key);
        row.nameBlob = row.contentBlob = sealed.blob;
        row.wrappedItemKey = sealed.wrappedKey;
    };
    const std::vector<Case> cases{
        {"renamed", Writer::otherStore,
         [&](OpsEnv& env, ItemRecord& row, const CollectionRecord&) { resealed(env, row, "beta", env.defaultKey); },
         std::nullopt, "window", std::nullopt},
        {"moved", Writer::otherStore,
         [&](OpsEnv& env, ItemRecord& row, const CollectionRecord& other) {
             row.collectionId = other.id;
             resealed(env, row, "alpha", env.keyOf(other.id));
         },
         std::nullopt, std::nullopt, "window"},
        {"deleted", Writer::otherStore, [](OpsEnv&, ItemRecord& row, const CollectionRecord&) { row.deleted = true; },
         std::nullopt, std::nullopt, std::nullopt},
        {"renamed by another process", Writer::otherProcess,
         [&](OpsEnv& env, ItemRecord& row, const CollectionRecord&) { resealed(env, row, "beta", env.defaultKey); },
         std::nullopt, "window", std::nullopt},
    };
    for (const auto& c : cases) {
        OpsEnv env;
        const auto other = env.addGroup("Other");
        const auto item = env.addItem(kDefaultGroup, payload("alpha", {field("f", Kind::token, "v1")}));
        EXPECT_EQ(valueOf(env, ref("local", "alpha", "f")), "v1") << c.what;
        EXPECT_EQ(valueOf(env, ref("local", "beta", "f")), std::nullopt) << c.what;  // kept as not found
        EXPECT_EQ(valueOf(env, ref("Other", "alpha", "f")), std::nullopt) << c.what;

        auto update = request(Op::secretUpdate);
        update.ref = "vael://local/alpha/f";
        update.value = "agent";
        env.source->updateSecret(update, approveAll);
        EXPECT_EQ(valueOf(env, ref("local", "alpha", "f")), "agent") << c.what;

        auto row = *env.store->item(item.id);
        c.change(env, row, other);
        if (c.writer == Writer::otherStore) {
            VaelStore(env.dir.file("replica.sqlite").string()).upsertItem(row);
        } else {
            auto db = env.raw();
            SQLite::Statement write(db, rows::updateSql(rows::kItemColumns));
            rows::bind(write, row);
            write.exec();
            // Another process's commit is looked for at least this often.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(valueOf(env, ref("local", "alpha", "f")), c.oldName) << c.what;
        EXPECT_EQ(valueOf(env, ref("local", "beta", "f")), c.newName) << c.what;
        EXPECT_EQ(valueOf(env, ref("Other", "alpha", "f")), c.otherGroup) << c.what;
    }
}

TEST(ItemSourceLookup, SeesEveryWriteAtOnce) {
    OpsEnv env;
    auto item = env.addItem(kDefaultGroup, payload("before", {field("f", Kind::token, "v1")}));
    env.addItem(kDefaultGroup, payload("untouched", {field("f", Kind::token, "same")}));
    EXPECT_EQ(valueOf(env, ref("local", "before", "f")), "v1");
    EXPECT_EQ(valueOf(env, ref("local", "before", "f")), "v1");

    // A rename written by someone else (a sync, the window) is seen by the very next request.
    rewrite(env, item, payload("after", {field("f", Kind::token, "v2")}));
    EXPECT_EQ(valueOf(env, ref("local", "before", "f")), std::nullopt);
    EXPECT_EQ(valueOf(env, ref("local", "after", "f")), "v2");
    EXPECT_EQ(valueOf(env, ref("local", "untouched", "f")), "same");

    item.deleted = true;
    env.store->upsertItem(item);
    EXPECT_EQ(valueOf(env, ref("local", "after", "f")), std::nullopt);

    auto rename = request(Op::groupUpdate);
    rename.group = "local";
    rename.name = "home";
    env.source->updateGroup(rename, approveAll);
    EXPECT_EQ(valueOf(env, ref("local", "untouched", "f")), std::nullopt);
    EXPECT_EQ(valueOf(env, ref("home", "untouched", "f")), "same");
}

// The place a prompt names comes with the view: a renamed parent or project is named as it is now.
TEST(ItemSourceLookup, ThePlaceNamesTheParentAndTheProjectAsTheyAreNow) {
    OpsEnv env;
    auto parent = env.addGroup("Parent");
    auto child = env.addGroup("Child", parent.id);
    auto work = env.addProject("Work", 1);
    auto team = env.addGroup("Team", std::nullopt, work.id);
    env.addItem(kDefaultGroup, payload("top", {field("f", Kind::token, "v")}));
    env.addItem(child.id, payload("nested", {field("f", Kind::token, "v")}));
    env.addItem(team.id, payload("other", {field("f", Kind::token, "v")}));
    const auto placeOf = [&](const std::string& group, const std::string& item) {
        auto found = env.source->lookup(ref(group, item, "f"));
        return found ? found->place : "(not found)";
    };
    EXPECT_EQ(placeOf("local", "top"), "in \"local\"");
    EXPECT_EQ(placeOf("Child", "nested"), "in \"Child\" in \"Parent\"");
    EXPECT_EQ(placeOf("Team", "other"), "in \"Team\" of the project \"Work\"");

    // Renamed by someone else, as a sync would: the next request names them anew.
    auto renamedParent = env.vault->sealBlob(SecureBytes(std::string_view("Elder")), parent.id, env.keyOf(parent.id));
    parent.nameBlob = renamedParent.blob;
    parent.nameWrappedKey = renamedParent.wrappedKey;
    env.store->upsertCollection(parent);
    auto renamedProject = env.vault->sealBlob(SecureBytes(std::string_view("Play")), work.id, env.defaultKey);
    work.nameBlob = renamedProject.blob;
    work.nameWrappedKey = renamedProject.wrappedKey;
    env.store->upsertProject(work);
    EXPECT_EQ(placeOf("Child", "nested"), "in \"Child\" in \"Elder\"");
    EXPECT_EQ(placeOf("Team", "other"), "in \"Team\" of the project \"Play\"");
}

// Past as many names as a group keeps, its answers start again (and the old ones are freed aside):
// every answer stays what the store holds, before and after, written meanwhile or not.
TEST(ItemSourceLookup, AGroupThatAskedForTooManyNamesStartsAgainAndAnswersTheSame) {
    OpsEnv env;
    auto item = env.addItem(kDefaultGroup, payload("kept", {field("f", Kind::token, "v1")}));
    EXPECT_EQ(valueOf(env, ref("local", "kept", "f")), "v1");
    for (int i = 0; i < 70000; ++i) ASSERT_EQ(valueOf(env, ref("local", "absent-" + std::to_string(i), "f")), std::nullopt);
    EXPECT_EQ(valueOf(env, ref("local", "kept", "f")), "v1");
    rewrite(env, item, payload("kept", {field("f", Kind::token, "v2")}));
    EXPECT_EQ(valueOf(env, ref("local", "kept", "f")), "v2");
    EXPECT_EQ(valueOf(env, ref("local", "absent-1", "f")), std::nullopt);
}

TEST(ItemSourceList, OneEntryPerVisibleFieldSortedByReference) {
    OpsEnv env;
    auto work = env.addGroup("Work");
    env.addItem(work.id, payload("GitHub", {field("username", Kind::username, "octo", false),
                                            field("password", Kind::password, "pw")}),
                "human_gated");
    env.addItem(kDefaultGroup, payload("Zeta key", {field("token", Kind::token, "z")}), "injectable");
    env.addItem(kDefaultGroup, payload("a b/c", {field("token", Kind::token, "x")}), "injectable");
    env.addItem(kDefaultGroup, payload("Hidden", {field("token", Kind::token, "h")}), "ai_hidden");
    env.addItem(kDefaultGroup, payload("Empty", {}), "injectable");

    const std::vector<VaultUDSListEntry> expected = {
        {"vael://Work/GitHub/password", "GitHub", "password", UDSAIAccess::humanGated},
        {"vael://Work/GitHub/username", "GitHub", "username", UDSAIAccess::humanGated},
        {"vael://local/Zeta%20key/token", "Zeta key", "token", UDSAIAccess::injectable},
        {"vael://local/a%20b%2Fc/token", "a b/c", "token", UDSAIAccess::injectable},
    };
    EXPECT_EQ(env.source->list(std::nullopt, std::nullopt), expected);

    struct Case {
        std::optional<std::string> collection;
        std::optional<std::string> query;
        std::size_t count;
    };
    const Case cases[] = {
        {"Work", std::nullopt, 2}, {"work", std::nullopt, 0},    {"Nowhere", std::nullopt, 0},
        {"", "", 4},               {std::nullopt, "GITHUB", 2},  {std::nullopt, "zeta", 1},
        {"local", "hub", 0},       {std::nullopt, "password", 0},  // only names are searched
    };
    for (const auto& c : cases) {
        EXPECT_EQ(env.source->list(c.collection, c.query).size(), c.count)
            << c.collection.value_or("-") << " " << c.query.value_or("-");
    }
}

TEST(ItemSourceLocked, EveryOperationThatNeedsAKeyAnswersLocked) {
    OpsEnv env;
    env.addItem(kDefaultGroup, payload("GitHub", {field("password", Kind::password, "pw")}, "https://github.com"));
    env.vault->lock();
    EXPECT_FALSE(env.source->lookup(ref("local", "GitHub", "password")));

    auto with = [](Op op, auto&& fill) {
        auto r = request(op);
        fill(r);
        return r;
    };
    auto& s = *env.source;
    auto r = with(Op::secretGet, [](auto& q) { q.ref = "vael://local/GitHub/password"; });
    auto create = with(Op::secretCreate, [](auto& q) { q.name = "n"; q.value = "v"; });
    auto byGroup = with(Op::groupGet, [](auto& q) { q.group = "local"; q.name = "x"; });
    auto byProject = with(Op::projectGet, [](auto& q) { q.project = "Personal"; q.name = "x"; });
    auto page = with(Op::browserFill, [](auto& q) { q.url = "https://github.com"; q.id = Uuid::random().text(); });
    auto save = with(Op::browserSave, [](auto& q) { q.url = "https://github.com"; q.value = "pw"; });
    const auto before = env.footprint();
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"list", [&] { s.list(std::nullopt, std::nullopt); }},
        {"getSecret", [&] { s.getSecret(r); }},
        {"updateSecret", [&] { s.updateSecret(r, approveAll); }},
        {"deleteSecret", [&] { s.deleteSecret(r, approveAll); }},
        {"createSecret", [&] { s.createSecret(create); }},
        {"listGroups", [&] { s.listGroups(); }},
        {"createGroup", [&] { s.createGroup(create); }},
        {"getGroup", [&] { s.getGroup(byGroup); }},
        {"updateGroup", [&] { s.updateGroup(byGroup, approveAll); }},
        {"deleteGroup", [&] { s.deleteGroup(byGroup, approveAll); }},
        {"listProjects", [&] { s.listProjects(); }},
        {"createProject", [&] { s.createProject(create); }},
        {"getProject", [&] { s.getProject(byProject); }},
        {"updateProject", [&] { s.updateProject(byProject, approveAll); }},
        {"deleteProject", [&] { s.deleteProject(byProject, approveAll); }},
        {"browserMatch", [&] { s.browserMatch(page); }},
        {"browserFill", [&] { s.browserFill(page); }},
        {"browserTotp", [&] { s.browserTotp(page); }},
        {"browserSave", [&] { s.browserSave(save); }},
        {"captureSecret", [&] { s.captureSecret(with(Op::capture, [](auto& q) { q.url = "https://github.com"; })); }},
    };
    for (const auto& [name, call] : calls) EXPECT_TRUE(throwsLocked(call)) << name;
    EXPECT_EQ(env.footprint(), before);
    EXPECT_TRUE(env.presenter->calls().empty());

    // A page that may not be served answers an empty list before the lock is looked at.
    auto plain = with(Op::browserMatch, [](auto& q) { q.url = "http://github.com"; });
    EXPECT_TRUE(s.browserMatch(plain).items.empty());
}

TEST(ItemSourceLookup, SeesWritesOfAnotherConnectionAndMovesBetweenGroups) {
    OpsEnv env;
    auto team = env.addGroup("Team");
    auto kept = env.addItem(kDefaultGroup, payload("kept", {field("f", Kind::token, "v")}));
    auto gone = env.addItem(kDefaultGroup, payload("gone", {field("f", Kind::token, "v")}));
    EXPECT_EQ(valueOf(env, ref("local", "gone", "f")), "v");

    // A store left open by an earlier session, or any other writer of the file.
    {
        VaelStore other(env.dir.file("replica.sqlite").string());
        gone.deleted = true;
        other.upsertItem(gone);
    }
    EXPECT_EQ(valueOf(env, ref("local", "gone", "f")), std::nullopt);
    EXPECT_EQ(valueOf(env, ref("local", "kept", "f")), "v");

    // Re-sealed under the other group's key, as a pulled move arrives.
    auto moved = env.vault->sealBlob(encodeItemPayload(payload("kept", {field("f", Kind::token, "moved")})), kept.id,
                                     env.keyOf(team.id));
    kept.collectionId = team.id;
    kept.nameBlob = kept.contentBlob = moved.blob;
    kept.wrappedItemKey = moved.wrappedKey;
    env.store->upsertItem(kept);
    EXPECT_EQ(valueOf(env, ref("local", "kept", "f")), std::nullopt);
    EXPECT_EQ(valueOf(env, ref("Team", "kept", "f")), "moved");
}

// Composed and decomposed spellings are one name to a lookup, but a reference spelled like one of
// two such siblings (as a listing builds it) answers that one, never the other.
TEST(ItemSourceLookup, CanonicallyEqualSpellingsAreOneNameThatTwinsReachNeither) {
    const std::string composed = "Caf\u00e9", decomposed = "Cafe\u0301";
    OpsEnv env;
    for (const auto& group : {composed, decomposed}) {
        auto row = env.addGroup(group);
        for (const auto& item : {composed, decomposed}) {
            env.addItem(row.id, payload(item, {field(item, Kind::token, group + "|" + item)}));
        }
    }
    for (const auto& group : {composed, decomposed}) {
        for (const auto& item : {composed, decomposed}) EXPECT_FALSE(env.source->lookup(ref(group, item, item)));
    }

    // Only one spelling stored: the other still finds it.
    OpsEnv single;
    single.addItem(kDefaultGroup, payload(composed, {field("f", Kind::token, "one")}));
    EXPECT_EQ(valueOf(single, ref("local", decomposed, "f")), "one");
}

// A search opens the rows tagged with its name and the untagged ones, and tags those, so the next
// search of another name opens only its own rows; rows another writer changes lose their tags and
// are found again under what they now hold.
TEST(ItemSourceLookup, SearchesTagTheRowsTheyOpenAndFollowWritesOfOthers) {
    OpsEnv env;
    const auto alpha = env.addItem(kDefaultGroup, payload("alpha", {field("f", Kind::token, "a1")}));
    const auto beta = env.addItem(kDefaultGroup, payload("beta", {field("f", Kind::token, "b1")}));
    const std::set<Uuid> writtenByOthers{alpha.id, beta.id};
    auto untagged = [&] {
        std::set<Uuid> ids;
        for (const auto& item :
             env.store->itemsTaggedOrUntagged(kDefaultGroup, env.vault->nameTag(env.defaultKey, "no such name"))) {
            if (!item.tagged) ids.insert(item.record.id);
        }
        return ids;
    };
    EXPECT_EQ(untagged(), writtenByOthers);

    // Creating searches the name first (it must be free), which tags the rows it opens; the new row
    // is tagged as it is written.
    const auto created = env.source->createSecret([] {
        auto r = request(Op::secretCreate);
        r.name = "gamma";
        r.value = "c1";
        r.fieldLabel = "f";
        r.aiAccess = "injectable";
        return r;
    }());
    EXPECT_TRUE(untagged().empty());

    EXPECT_EQ(valueOf(env, ref("local", "alpha", "f")), "a1");
    EXPECT_EQ(valueOf(env, ref("local", "beta", "f")), "b1");
    EXPECT_EQ(valueOf(env, ref("local", "gamma", "f")), "c1");

    // A new value of a name already found, and a rename, both written by another writer.
    auto rewrite = [&](ItemRecord row, const ItemPayload& content) {
        auto sealed = env.vault->sealBlob(encodeItemPayload(content), row.id, env.defaultKey);
        row.nameBlob = row.contentBlob = sealed.blob;
        row.wrappedItemKey = sealed.wrappedKey;
        env.store->upsertItem(row);
    };
    rewrite(alpha, payload("alpha", {field("f", Kind::token, "a2")}));
    rewrite(beta, payload("delta", {field("f", Kind::token, "d1")}));
    EXPECT_EQ(untagged(), writtenByOthers);
    EXPECT_EQ(valueOf(env, ref("local", "alpha", "f")), "a2");
    EXPECT_EQ(valueOf(env, ref("local", "beta", "f")), std::nullopt);
    EXPECT_EQ(valueOf(env, ref("local", "delta", "f")), "d1");
    EXPECT_EQ(valueOf(env, ref("local", "gamma", "f")), "c1");
    EXPECT_TRUE(untagged().empty());
    EXPECT_EQ(created.name, "gamma");
}

// Tagging in the background leaves a search nothing to open but its own rows, and changes no answer;
// a row that does not open stays untagged, and locking ends the tagging.
TEST(ItemSourceLookup, BackgroundTaggingTagsEveryRowThatOpensAndChangesNoAnswer) {
    OpsEnv env;
    std::set<Uuid> readable;
    for (int i = 0; i < 300; ++i)
        readable.insert(env.addItem(kDefaultGroup, payload("item " + std::to_string(i), {field("f", Kind::token, std::to_string(i))})).id);
    auto broken = env.addItem(kDefaultGroup, payload("broken", {field("f", Kind::token, "unused")}));
    auto junk = env.vault->sealBlob(SecureBytes(std::string_view("{not json")), broken.id, env.defaultKey);
    broken.contentBlob = junk.blob;
    broken.wrappedItemKey = junk.wrappedKey;
    env.store->upsertItem(broken);
    auto untagged = [&] {
        std::set<Uuid> ids;
        VaelStore::UntaggedFrom from;
        for (const auto& row : env.store->untaggedItems(kDefaultGroup, from, 1000)) ids.insert(row.id);
        return ids;
    };
    ASSERT_EQ(untagged().size(), readable.size() + 1);

    env.source->tagNamesInBackground();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (untagged().size() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(untagged(), std::set<Uuid>{broken.id});
    EXPECT_EQ(valueOf(env, ref("local", "item 0", "f")), "0");
    EXPECT_EQ(valueOf(env, ref("local", "item 299", "f")), "299");
    EXPECT_EQ(valueOf(env, ref("local", "broken", "f")), std::nullopt);

    // Rows a sync writes later are tagged by the next pass once the store is read again; a locked vault ends it.
    env.source->forgetOpened();
    env.vault->lock();
    env.source->tagNamesInBackground();
    EXPECT_FALSE(env.source->lookup(ref("local", "item 1", "f")));
}

// Agents asking for ever new names cannot grow a group's kept answers without bound, and cannot push
// out the names that answer: past the bound, the oldest names without an answer go. With many names
// answering, a search moves only some of them to reach the others, and later searches finish the work.
// Agents asking for ever new names of a megabyte must not grow the index by their size: a long name
// nothing answers is asked of the store each time; a short one is kept.
TEST(ItemSourceRead, TheNameIndexKeepsNoLongNameWithoutAnswer) {
    OpsEnv env;
    const auto ops = env.addGroup("ops");
    ItemNameIndex index(env.store, env.vault, [&](const ItemRecord& row, const CollectionKey& key) {
        return itemlayout::openPayload(*env.vault, row, key);
    });
    const ItemNameIndex::GroupKey key{env.keyOf(ops.id), ops.wrappedKey};
    const auto answers = [&](const std::string& name) {
        return index.find(ops.id, key, name, ItemNameIndex::OnReadFailure::raise).size();
    };
    const std::string shortName = "x";
    const std::string longName(ItemNameIndex::kLongestKeptNameWithoutAnswer + 1, 'y');
    ASSERT_EQ(answers(shortName), 0u);
    ASSERT_EQ(answers(longName), 0u);
    // Written where the index does not follow: only a name that was not kept is read again.
    for (const auto& name : {shortName, longName})
        env.addItem(ops.id, payload(name, {field("password", Kind::password, "v")}));
    EXPECT_EQ(answers(shortName), 0u);
    EXPECT_EQ(answers(longName), 1u);
}

TEST(ItemSourceRead, TheNameIndexKeepsEveryAnsweringNameAndOnlyTheNewestOthers) {
    for (const int answering : {1, 100}) {
        SCOPED_TRACE(answering);
        OpsEnv env;
        const auto ops = env.addGroup("ops");
        ItemNameIndex index(
            env.store, env.vault,
            [&](const ItemRecord& row, const CollectionKey& key) -> std::optional<ItemPayload> {
                return itemlayout::openPayload(*env.vault, row, key);
            },
            2);
        const ItemNameIndex::GroupKey key{env.keyOf(ops.id), ops.wrappedKey};
        const auto answers = [&](const std::string& name) {
            return index.find(ops.id, key, name, ItemNameIndex::OnReadFailure::raise).size();
        };
        const auto add = [&](const std::string& name) {
            return env.addItem(ops.id, payload(name, {field("password", Kind::password, "v")}));
        };
        std::vector<ItemRecord> known;
        for (int i = 0; i < answering; ++i) {
            known.push_back(add("a" + std::to_string(i)));
            ASSERT_EQ(answers("a" + std::to_string(i)), 1u);
        }
        const std::vector<std::string> others{"x1", "x2", "x3", "x4", "x5"};
        for (const auto& name : others) ASSERT_EQ(answers(name), 0u);

        // Rows written where the index does not follow: a kept answer stays as it was, a name asked
        // again is read from the store.
        for (auto& row : known) {
            row.deleted = true;
            env.store->upsertItem(row);
        }
        for (const auto& name : others) add(name);
        for (int i = 0; i < answering; ++i) EXPECT_EQ(answers("a" + std::to_string(i)), 1u) << i;
        EXPECT_EQ(answers("x5"), 0u);  // the newest two are kept
        EXPECT_EQ(answers("x4"), 0u);
        for (const auto* gone : {"x1", "x2", "x3"}) EXPECT_EQ(answers(gone), 1u) << gone;
    }
}
