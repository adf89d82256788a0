/*
 * Exercises the model's item writes, its listings and SSH key creation against a real unlocked
 * vault from OpenVault, checking results through a second store on the same replica and opening
 * payloads with each group's own key. Each model task is awaited, so its exception surfaces in the
 * test. Unknown items, missing or deleted groups and a locked vault are all expected to fail with
 * AppError notUnlocked. The concurrency case holds an agent's write inside the recording server's
 * duringPut hook while the window writes the same item.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

#include "ItemFixtures.h"
#include "app/agent/ops/StoreVaultItemSource.h"
#include "app/model/StoreItemSourceFactory.h"
#include "core/text/TextRules.h"

namespace vael {
namespace {

using testing::await;
using testing::OpenVault;
using Kind = ItemField::Kind;
using AppError = AppModel::AppError;

// A payload with a name and no fields, for cases where only the name matters.
ItemPayload named(std::string name) {
    ItemPayload payload;
    payload.name = std::move(name);
    return payload;
}

// True only when the task throws an AppError of case notUnlocked; a task that succeeds gives
// false, and any other exception propagates out of the test.
bool raisesNotUnlocked(auto task) {
    try {
        await(std::move(task));
    } catch (const AppError& error) {
        return error.code() == AppError::Case::notUnlocked;
    }
    return false;
}

// MARK: - adding items

TEST(ItemOperations, AddItemStoresTheSealedLayoutInTheChosenGroup) {
    OpenVault v;
    const auto id = v.item("mail", std::nullopt, {{"password", Kind::password, "pw", true}}, "human_gated");
    const auto row = *v.peek->item(id);
    EXPECT_EQ(row.collectionId, AppModel::localCollectionID());
    EXPECT_EQ(row.type, "login");
    EXPECT_EQ(row.aiAccess, "human_gated");
    EXPECT_EQ(row.revision, 1);
    EXPECT_EQ(row.cryptoParams, R"({"envelope_version":1})");
    // Name and content share one sealed blob, so both columns hold the same bytes.
    EXPECT_EQ(row.nameBlob, row.contentBlob);
    EXPECT_EQ(v.payloadOf(id).name, "mail");

    const auto work = v.group("work");
    const auto inWork = v.item("vpn", work);
    EXPECT_EQ(v.peek->item(inWork)->collectionId, work);
    EXPECT_EQ(v.payloadOf(inWork, v.keyOf(work)).name, "vpn");
    // Opening under the default group's key fails, showing each group seals its items under a key
    // of its own.
    EXPECT_THROW(v.payloadOf(inWork, v.keyOf(AppModel::localCollectionID())), VaelCryptoError);
}

TEST(ItemOperations, AddItemRefusesMissingOrDeletedGroupsAndALockedVault) {
    OpenVault v;
    const auto gone = v.group("gone");
    await(v.m.deleteGroup(gone));
    // A random id and a deleted group are refused alike, and nothing lands in the deleted group.
    for (const auto& target : {Uuid::random(), gone}) {
        EXPECT_TRUE(raisesNotUnlocked(v.m.addItem(named("x"), "login", "injectable", target)));
    }
    EXPECT_TRUE(v.peek->items(gone).empty());
    v.h.lock();
    EXPECT_TRUE(raisesNotUnlocked(v.m.addItem(named("x"), "login", "injectable")));
}

// A name is taken once per group, as agents see names (names that look alike count as one); the
// window's writes refuse a taken one with the agents' sentence, before anything is written.
TEST(ItemOperations, ANameIsTakenOncePerGroupAndARefusalWritesNothing) {
    OpenVault v;
    const auto finance = v.group("Finance");
    v.item("Bank", finance);
    v.item("Caf\u00E9", finance);
    const auto elsewhere = v.item("Bank");
    // The window names the item that holds the name, and its group.
    const auto takenSentence = [](const std::string& name, const std::string& group) {
        return "\u201C" + name + "\u201D already exists in the group \u201C" + group + "\u201D \u2014 choose another name.";
    };
    struct Case {
        std::string name;
        std::optional<Uuid> group;
        std::optional<std::string> refusal;
    };
    // Order matters: "Ba nk" is stored in the default group before the braille-blank case, which
    // is refused only because it reads as that name. "Bank" in the default group is refused
    // because of the item elsewhere, while "Café" there is free since its twin lives in Finance.
    const std::vector<Case> cases = {
        {"Bank", finance, takenSentence("Bank", "Finance")},
        {"Cafe\u0301", finance, takenSentence("Caf\u00E9", "Finance")},  // the same name, decomposed
        {"B\u0430nk", finance,                                            // a Cyrillic a
         "\u201CB\u0430nk\u201D mixes letters of scripts that look alike, as a look-alike of another name does: "
         "write each word in one script."},
        {"Ba\u200Bnk", finance,  // a zero-width space
         "A name cannot hold invisible characters (a zero-width space, a soft hyphen or a direction mark, say): "
         "type it without them."},
        {"Ba nk", std::nullopt, std::nullopt},
        // A blank braille pattern is spelled as the space it reads as.
        {"Ba\u2800nk", std::nullopt, takenSentence("Ba nk", "local")},
        {"Bank", std::nullopt, takenSentence("Bank", "local")},
        {"Bank 2", finance, std::nullopt},
        {"Caf\u00E9", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto group = c.group.value_or(AppModel::localCollectionID());
        // Counting rows before each attempt proves a refusal writes nothing and an acceptance
        // writes exactly one row.
        const auto before = v.peek->items(group).size();
        std::exception_ptr failure;
        try {
            await(v.m.addItem(named(c.name), "login", "injectable", c.group));
        } catch (...) {
            failure = std::current_exception();
        }
        const bool refused = c.refusal.has_value();
        // An accepted add leaves failure empty, so nameTakenSentence must give no sentence; a
        // refused one must give the exact window text.
        EXPECT_EQ(AppModel::nameTakenSentence(failure), c.refusal);
        EXPECT_EQ(v.peek->items(group).size(), before + (refused ? 0 : 1));
    }

    // A move into a group that holds the name, or one spelled like it, is refused the same way and leaves
    // the item as it was.
    const auto lookAlike = v.item("Bank\u2800", v.group("Spare"));  // a blank braille pattern at its end
    const std::pair<Uuid, std::string> moves[] = {
        {elsewhere, takenSentence("Bank", "Finance")},
        {lookAlike, takenSentence("Bank", "Finance")},
    };
    for (const auto& [item, sentence] : moves) {
        const auto row = *v.peek->item(item);
        // A refused move does not throw; it reports through errorMessage and leaves the row
        // identical to the one read before.
        await(v.m.moveItem(item, finance));
        EXPECT_EQ(v.m.errorMessage(), sentence);
        EXPECT_EQ(*v.peek->item(item), row);
    }

    // An import keeps every row it was given, a user's two logins of one name included.
    await(v.m.addItems({named("Google"), named("Google")}, "login", "human_gated"));
    const auto rows = v.peek->items(AppModel::localCollectionID());
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [&](const ItemRecord& r) { return v.payloadOf(r.id).name == "Google"; }), 2);
}

TEST(ItemOperations, AddItemFromPartsAnswersTheRealEncodedReference) {
    OpenVault v;
    const auto work = v.group("Work Stuff");
    // The reference percent-encodes each part: "Work Stuff" becomes "Work%20Stuff" and "a/b"
    // becomes "a%2Fb", so the slash cannot split the path.
    const auto ref = await(v.m.addItem("a/b", "pass word", "pw", "injectable", std::string(""), work));
    EXPECT_EQ(ref, "vael://Work%20Stuff/a%2Fb/pass%20word");
    // With no group the reference names the default group as "local".
    EXPECT_EQ(await(v.m.addItem("mail", "password", "pw", "injectable", std::string("  "))),
              "vael://local/mail/password");

    const auto rows = await(v.m.listItems());
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        const auto payload = v.payloadOf(row.id);
        if (payload.name == "a/b") {
            ASSERT_EQ(payload.fields.size(), 1u);  // an empty username adds no field
        } else {
            ASSERT_EQ(payload.fields.size(), 2u);  // a username of spaces is kept as given
            EXPECT_EQ(payload.fields[0], (ItemField{"username", Kind::username, "  ", false}));
            EXPECT_EQ(payload.fields[1], (ItemField{"password", Kind::password, "pw", true}));
        }
    }
}

// The window's writes carry the tag agents look names up by, as agents' own writes do, so a lookup
// passes them by unopened; a tag under the wrong key or the old name would hide the item instead.
TEST(ItemOperations, EveryWindowWriteTagsItsItemAsTheAgentsLookupFindsIt) {
    OpenVault v;
    const auto work = v.group("Work");
    // Computes the tag of `name` under the key of the item's current group, then reports whether
    // the store's tagged-or-untagged lookup marks that item as tagged.
    const auto taggedAs = [&](const Uuid& id, const std::string& name) {
        const auto group = v.peek->item(id)->collectionId;
        const auto tag = v.m.vault()->nameTag(v.keyOf(group), nameKey(name));
        for (const auto& [row, tagged] : v.peek->itemsTaggedOrUntagged(group, tag))
            if (row.id == id) return tagged;
        return false;
    };
    auto mail = named("Mail");
    mail.fields = {{"password", Kind::password, "pw", true}};
    const auto id = await(v.m.addItem(mail, "login", "injectable", work));
    EXPECT_TRUE(taggedAs(id, "Mail"));

    await(v.m.updateItemWebsite(id, std::string("https://mail.example"), false));
    EXPECT_TRUE(taggedAs(id, "Mail"));
    await(v.m.setOTPField(id, "JBFHX9CSUMMI2IFV"));
    EXPECT_TRUE(taggedAs(id, "Mail"));
    // Moving re-tags under the destination group's key, or the lookup there would miss the item.
    await(v.m.moveItem(id, AppModel::localCollectionID()));
    ASSERT_EQ(v.peek->item(id)->collectionId, AppModel::localCollectionID());
    EXPECT_TRUE(taggedAs(id, "Mail"));

    await(v.m.addItems({named("Bank"), named("Shop")}, "login", "human_gated"));
    for (const auto& row : v.peek->items(AppModel::localCollectionID()))
        EXPECT_TRUE(taggedAs(row.id, v.payloadOf(row.id).name)) << v.payloadOf(row.id).name;
    VaelStore::UntaggedFrom from;
    // No untagged rows remain in the default group, so the bulk add tagged every row it wrote.
    EXPECT_TRUE(v.peek->untaggedItems(AppModel::localCollectionID(), from, 100).empty());
}

// MARK: - rewriting items

TEST(ItemOperations, WebsiteRewritesKeepTypeAndGroupAndTrimTheAddress) {
    OpenVault v;
    // Connected, so the write goes to the recording server, whose putItem answers the expected
    // revision plus one.
    v.connect();
    auto payload = named("server");
    payload.fields = {{"key", Kind::sshPrivateKey, "k", true}};
    const auto id = await(v.m.addItem(std::move(payload), "ssh_key", "ai_hidden", std::nullopt));
    const auto before = *v.peek->item(id);

    // Surrounding spaces and the newline are trimmed from the stored address.
    await(v.m.updateItemWebsite(id, std::string("  https://example.com/ \n"), true));
    auto after = *v.peek->item(id);
    EXPECT_EQ(v.payloadOf(id).url, "https://example.com/");
    EXPECT_EQ(v.payloadOf(id).strictMatch, true);
    EXPECT_EQ(after.type, "ssh_key");
    EXPECT_EQ(after.aiAccess, "ai_hidden");
    EXPECT_EQ(after.revision, before.revision + 1);  // the server's answer to the expected revision
    EXPECT_NE(after.contentBlob, before.contentBlob);
    EXPECT_EQ(after.nameBlob, after.contentBlob);

    // An address of only spaces clears the website and leaves strictMatch unset.
    await(v.m.updateItemWebsite(id, std::string("   "), false));
    EXPECT_FALSE(v.payloadOf(id).url);
    EXPECT_FALSE(v.payloadOf(id).strictMatch);  // absent, not false

    // Both rewrites refuse an item id the vault does not hold.
    EXPECT_TRUE(raisesNotUnlocked(v.m.updateItemWebsite(Uuid::random(), std::nullopt, false)));
    EXPECT_TRUE(raisesNotUnlocked(v.m.setOTPField(Uuid::random(), "JBFHX9CSUMMI2IFV")));
}

// The window and an agent write one item at once: the agent's put waits on the server while the
// window saves the website; both changes stay.
TEST(ItemOperations, WindowAndAgentWritingOneItemKeepBothChanges) {
    OpenVault v;
    v.connect();
    const auto id = v.item("Deploy");
    // The agents' item source is built over the session's latest context, so it shares the replica
    // with the window.
    auto agents = storeItemSourceFactory()(v.h.contexts.back());

    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false;
    std::atomic<bool> taken{false};
    // Only the first put blocks, the agent's, because taken flips once; the window's later put
    // passes straight through. The hook signals entered, then waits until released.
    v.api->duringPut = [&] {
        if (taken.exchange(true)) return;
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    };
    std::thread agent([&] {
        VaultUDSRequest r;
        r.op = VaultUDSRequest::Op::secretUpdate;
        r.ref = "vael://local/Deploy/password";
        r.value = "from the agent";
        agents->updateSecret(r, [](const std::string&) { return true; });
    });
    {
        std::unique_lock lock(mutex);
        // Waits until the agent's put is parked inside the server before the window starts its
        // save.
        changed.wait(lock, [&] { return entered; });
    }
    // Gives the window's save the chance to run ahead of the agent's; the result must not depend on it.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    });
    await(v.m.updateItemWebsite(id, std::string("https://b.example"), false));
    agent.join();
    releaser.join();

    const auto stored = v.payloadOf(id);
    // Both the agent's field value and the window's website survive, so neither write overwrote
    // the other's payload.
    EXPECT_EQ(stored.fields.front().value, "from the agent");
    EXPECT_EQ(stored.url, "https://b.example");
}

// A vault that was never connected calls no server, and keeps one queued change per item.
TEST(ItemOperations, AVaultWithoutAServerAccountCallsNothingAndQueuesOneChangePerItem) {
    OpenVault v;
    const auto group = v.group("g");
    const auto kept = v.item("kept", group);
    const auto dropped = v.item("dropped");
    // Five rewrites of one item leave its latest address and a single queued change.
    for (int i = 0; i < 5; ++i) await(v.m.updateItemWebsite(kept, "https://" + std::to_string(i) + ".example", false));
    await(v.m.setOTPField(dropped, "JBFHX9CSUMMI2IFV"));
    await(v.m.deleteItem(dropped));
    // Lets background work finish so the checks see the final queue and call list.
    testing::settle();

    EXPECT_TRUE(v.api->calls().empty());
    EXPECT_EQ(v.payloadOf(kept).url, "https://4.example");
    // Create, update and delete of one item cancel out, leaving nothing queued for it.
    EXPECT_TRUE(v.peek->pendingOps(dropped).empty());
    ASSERT_EQ(v.peek->pendingOps(kept).size(), 1u);
    // The queued change stays a create, taking in the later rewrites.
    EXPECT_EQ(v.peek->pendingOps(kept)[0].kind, PendingOpRecord::Kind::create);
}

TEST(ItemOperations, OneTimeCodeFieldReplacesTheFirstOrIsAppended) {
    OpenVault v;
    const auto two = v.item("two", std::nullopt,
                            {{"pw", Kind::password, "p", true}, {"seed", Kind::otp, "old", true}, {"b", Kind::otp, "x", true}});
    const auto none = v.item("none");
    // The first one-time code field, "seed", is replaced by one named "otp"; the second, "b", is
    // untouched.
    await(v.m.setOTPField(two, "otpauth://totp/A:b?secret=JBFHX9CSUMMI2IFV"));
    await(v.m.setOTPField(none, "JBFHX9CSUMMI2IFV"));

    const auto first = v.payloadOf(two).fields;
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[1], (ItemField{"otp", Kind::otp, "otpauth://totp/A:b?secret=JBFHX9CSUMMI2IFV", true}));
    EXPECT_EQ(first[2], (ItemField{"b", Kind::otp, "x", true}));
    const auto appended = v.payloadOf(none).fields;
    ASSERT_EQ(appended.size(), 2u);
    // An item with no one-time code field gets the new one appended after its existing fields.
    EXPECT_EQ(appended[1], (ItemField{"otp", Kind::otp, "JBFHX9CSUMMI2IFV", true}));
}

// MARK: - listings

TEST(Listings, EmptyWithoutASession) {
    // A harness that never created a vault has no session, and every listing answers empty rather
    // than failing.
    testing::ModelHarness h;
    EXPECT_TRUE(await(h.model->listItems()).empty());
    EXPECT_TRUE(await(h.model->listCodes()).empty());
    EXPECT_TRUE(await(h.model->vaultTree()).empty());
}

// The stored tier is shown as given, even "whatever", and an item with no fields gets no row.
TEST(Listings, ItemRowsShowEveryTierInGroupOrderAndSkipItemsWithoutFields) {
    OpenVault v;
    const auto later = v.group("later");
    const auto inLater = v.item("b", later, {{"token", Kind::token, "t", true}}, "whatever");
    const auto hidden = v.item("a", std::nullopt, {{"user", Kind::username, "u", false}}, "ai_hidden");
    v.item("empty", std::nullopt, {});
    const auto rows = await(v.m.listItems());
    ASSERT_EQ(rows.size(), 2u);
    // Default-group items come first; each row carries its field's name ("user") and its group.
    EXPECT_EQ(rows[0], (AppModel::ItemRow{hidden, "a", "user", "ai_hidden", AppModel::localCollectionID()}));
    EXPECT_EQ(rows[1], (AppModel::ItemRow{inLater, "b", "token", "whatever", later}));
}

// "apple" has two one-time code fields but yields a single row, so three of the four items are
// listed.
TEST(Listings, CodeRowsTakeTheAccountFromTheSeedElseTheUsernameAndSortIgnoringCase) {
    OpenVault v;
    v.item("Banana", std::nullopt, {{"u", Kind::username, "bob", false}, {"o", Kind::otp, "JBFHX9CSUMMI2IFV", true}});
    v.item("apple", std::nullopt,
           {{"u", Kind::username, "ann", false}, {"o", Kind::otp, "otpauth://totp/Acme:alice?secret=JBFHX9CSUMMI2IFV", true},
            {"o2", Kind::otp, "JBFHX9CSUMMI2IFV", true}});
    v.item("cherry", std::nullopt, {{"o", Kind::otp, "not a seed", true}});
    v.item("plain");
    const auto rows = await(v.m.listCodes());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "apple");
    // The account comes from the label after the issuer's colon in the otpauth address, not from
    // the username "ann".
    EXPECT_EQ(rows[0].account, "alice");
    EXPECT_EQ(rows[0].otpFieldValue, "otpauth://totp/Acme:alice?secret=JBFHX9CSUMMI2IFV");
    EXPECT_EQ(rows[1].name, "Banana");
    EXPECT_EQ(rows[1].account, "bob");
    EXPECT_EQ(rows[2].name, "cherry");
    // A value that is not a seed still gives a row, with no account.
    EXPECT_FALSE(rows[2].account);
}

TEST(Listings, TreeSortsUpperCaseFirstAndFallsBackForNamesThatDoNotOpen) {
    OpenVault v;
    const auto banana = *await(v.m.createProject("Banana"));
    const auto apple = *await(v.m.createProject("apple"));
    const auto top = v.group("zeta", banana);
    const auto child = v.group("Alpha", banana, top);
    v.group("only", apple);

    // A group whose name does not open, one whose key does not open, one of an unknown project.
    auto unnamed = *v.peek->collection(top);
    // The fallback name is the first eight characters of the id, all zeros here, so it sorts
    // before "Alpha".
    unnamed.id = Uuid::fromText("00000000-0000-0000-0000-0000000000AA");  // its fallback sorts first
    // A broken name key leaves the group listed under its fallback name.
    unnamed.nameWrappedKey = Bytes{1, 2, 3};
    v.peek->upsertCollection(unnamed);
    auto locked = unnamed;
    locked.id = Uuid::random();
    // A broken group key drops the group from the tree entirely, along with its items from the
    // listing.
    locked.wrappedKey = Bytes{4, 5, 6};
    v.peek->upsertCollection(locked);
    auto stray = *v.peek->collection(top);
    stray.id = Uuid::random();
    // An unknown project keeps the group out of the tree, but its items are still listed.
    stray.orgId = Uuid::random();
    v.peek->upsertCollection(stray);
    const auto strayItem = v.item("stray item", stray.id);
    auto unreadable = *v.peek->item(strayItem);
    unreadable.id = Uuid::random();
    unreadable.collectionId = locked.id;
    v.peek->upsertItem(unreadable);

    const auto tree = await(v.m.vaultTree());
    ASSERT_EQ(tree.size(), 3u);
    // Names sort by byte, so upper case comes first: "Banana", "Personal", then "apple".
    EXPECT_EQ(tree[0].name, "Banana");
    EXPECT_EQ(tree[1].name, "Personal");
    EXPECT_EQ(tree[2].name, "apple");
    // Of the four groups under Banana, only the locked one is missing.
    ASSERT_EQ(tree[0].groups.size(), 3u);
    EXPECT_EQ(tree[0].groups[0].name, unnamed.id.text().substr(0, 8));
    EXPECT_EQ(tree[0].groups[1], (AppModel::GroupNode{child, "Alpha", banana, top}));
    EXPECT_EQ(tree[0].groups[2], (AppModel::GroupNode{top, "zeta", banana, std::nullopt}));
    ASSERT_EQ(tree[1].groups.size(), 1u);
    EXPECT_EQ(tree[1].groups[0].name, "local");

    // The stray group's items are listed; the locked group's are not.
    const auto rows = await(v.m.listItems());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, strayItem);
}

// MARK: - SSH keys

bool keyOpens(const std::string& folder, const SSHKeyPair& pair, const std::string& passphrase) {
    const auto file = folder + "/key";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(pair.privateKey.data()), static_cast<std::streamsize>(pair.privateKey.size()));
    }
    ::chmod(file.c_str(), 0600);
    const auto command = "/usr/bin/ssh-keygen -y -P '" + passphrase + "' -f '" + file + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST(SSHKeys, CreatedForRealAndStoredInTheDefaultGroup) {
    // The test needs the real ssh-keygen binary, so it is skipped where that is absent.
    if (::access("/usr/bin/ssh-keygen", X_OK) != 0) GTEST_SKIP() << "ssh-keygen is not installed";
    OpenVault v;
    const auto pair =
        await(v.m.createSSHKey("laptop", SSHKeyType::ed25519, SecureBytes(std::string_view("pass phrase")), "human_gated"));
    // The public key starts with the ed25519 type and ends with the comment "laptop (vael)".
    EXPECT_EQ(pair.publicKey.rfind("ssh-ed25519 ", 0), 0u);
    EXPECT_TRUE(pair.publicKey.ends_with(" laptop (vael)"));
    EXPECT_TRUE(keyOpens(v.h.home.path(), pair, "pass phrase"));
    // An empty passphrase must fail, proving the stored private key is encrypted.
    EXPECT_FALSE(keyOpens(v.h.home.path(), pair, ""));

    const auto rows = await(v.m.listItems());
    ASSERT_EQ(rows.size(), 1u);
    const auto row = *v.peek->item(rows[0].id);
    EXPECT_EQ(row.collectionId, AppModel::localCollectionID());
    EXPECT_EQ(row.type, "ssh_key");
    EXPECT_EQ(row.aiAccess, "human_gated");
    const auto payload = v.payloadOf(row.id);
    EXPECT_EQ(payload.name, "laptop");
    EXPECT_EQ(payload.tags, std::vector<std::string>{"ssh"});
    ASSERT_EQ(payload.fields.size(), 2u);
    // The private key is stored byte for byte as a secret field, and the public key as a
    // non-secret one.
    EXPECT_EQ(payload.fields[0], (ItemField{"private key", Kind::sshPrivateKey,
                                            std::string(reinterpret_cast<const char*>(pair.privateKey.data()),
                                                        pair.privateKey.size()),
                                            true}));
    EXPECT_EQ(payload.fields[1], (ItemField{"public key", Kind::sshPublicKey, pair.publicKey, false}));

    // Locked: the key is made, then nothing is stored.
    v.h.lock();
    // The failure is notUnlocked, the same refusal the other writes give on a locked vault.
    EXPECT_TRUE(raisesNotUnlocked(v.m.createSSHKey("x", SSHKeyType::ed25519, SecureBytes(), "injectable")));
}

}  // namespace
}  // namespace vael
