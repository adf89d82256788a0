/*
 * Tests of trust-on-first-use key pins per account and of the handle comparison used to vouch for
 * them. One helper runs a single sequence of pin, confirm and vouch rules against both the
 * in-memory and the file store. The file tests then check what the store leaves on disk: its mode,
 * when it rewrites, the JSON codec with its older plain-string form, setting aside a damaged file
 * under a name from an injected clock, and refusing to read a file in a folder others can change.
 * A pin is either a fingerprint seen first or one confirmed, with an optional handle.
 */
#include "app/custody/TrustedKeyStore.h"

#include <gtest/gtest.h>

#include <tuple>

#include "app/custody/AccountHandle.h"
#include "app/custody/PrivateFiles.h"
#include "custody/TempFolder.h"

namespace vael {
namespace {

using test::contentsOf;
using test::inodeOf;
using test::modeOf;
using test::namesIn;
using test::TempFolder;
using test::writeFile;

const Uuid kAlice = Uuid::fromText("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const Uuid kBob = Uuid::fromText("00000000-0000-0000-0000-00000000B0B0");
const Uuid kCarol = Uuid::fromText("00000000-0000-0000-0000-0000000CA201");

// Builds a pin with only a fingerprint: not confirmed and with no handle.
TrustedKeyPin firstUse(std::string fingerprint) { return {.fingerprint = std::move(fingerprint)}; }
// Builds a confirmed pin under a handle, for comparison with pinOf.
TrustedKeyPin confirmed(std::string fingerprint, std::string handle) {
    return {.fingerprint = std::move(fingerprint), .confirmed = true, .handle = std::move(handle)};
}

// Gives the store one fixed instant, so the suffix of a damaged file's set-aside name is known in
// advance.
class FixedClock final : public Clock {
public:
    TimePoint now() const override { return fromReferenceSeconds(763'030'000); }  // 2025-03-07 08:46:40 UTC
};

// The same trust-on-first-use rules for both stores.
void expectTrustOnFirstUse(TrustedKeyStore& store) {
    // The steps build on each other. The file store test reloads the state left at the end: Alice
    // first-use aa:33, Bob confirmed as bb:22 under bob, Carol confirmed as cc:44 under carol.
    EXPECT_EQ(store.pinnedFingerprint(kAlice), std::nullopt);
    EXPECT_TRUE(store.trustOnFirstUse("aa:11", kAlice));
    EXPECT_EQ(store.pinnedFingerprint(kAlice), "aa:11");
    EXPECT_TRUE(store.trustOnFirstUse("aa:11", kAlice));
    EXPECT_FALSE(store.trustOnFirstUse("AA:11", kAlice)) << "fingerprints compare as exact text";
    EXPECT_EQ(store.pinnedFingerprint(kAlice), "aa:11") << "a mismatch never replaces the pin";

    EXPECT_TRUE(store.trustOnFirstUse("bb:22", kBob)) << "pins are per account";

    // pin replaces a pin outright, unlike trustOnFirstUse, which only sets a missing one.
    store.pin(firstUse("aa:33"), kAlice);
    EXPECT_FALSE(store.trustOnFirstUse("aa:11", kAlice));
    EXPECT_TRUE(store.trustOnFirstUse("aa:33", kAlice));

    // A first-use pin guards against a change but vouches for nothing until the owner confirms it.
    EXPECT_EQ(store.pinOf(kBob), firstUse("bb:22"));
    EXPECT_FALSE(store.vouchesFor("bb:22", kBob, "bob"));
    EXPECT_FALSE(store.confirm("ff:ff", kBob, "bob")) << "a confirmation never replaces another key";
    EXPECT_EQ(store.pinOf(kBob), firstUse("bb:22"));
    EXPECT_TRUE(store.confirm("bb:22", kBob, "bob"));
    EXPECT_TRUE(store.vouchesFor("bb:22", kBob, "bob"));
    EXPECT_FALSE(store.vouchesFor("bb:22", kBob, "robert")) << "only under the handle confirmed";
    EXPECT_FALSE(store.vouchesFor("bb:22", kAlice, "bob")) << "only for the account confirmed";
    // An empty handle on an already confirmed pin succeeds and keeps the handle bob.
    EXPECT_TRUE(store.confirm("bb:22", kBob, ""));
    EXPECT_TRUE(store.trustOnFirstUse("bb:22", kBob));
    EXPECT_EQ(store.pinOf(kBob), confirmed("bb:22", "bob")) << "a confirmation without a handle keeps the earlier one";
    EXPECT_TRUE(store.confirm("cc:33", kCarol, "")) << "a new account is confirmed at once";
    EXPECT_FALSE(store.vouchesFor("cc:33", kCarol, "")) << "no handle, no vouching";
    // Handles match their simple case partners: BOB vouches for bob.
    EXPECT_TRUE(store.vouchesFor("bb:22", kBob, "BOB")) << "the handle in its other letter case";
    EXPECT_FALSE(store.vouchesFor("bb:22", kBob, "bo\u212A")) << "the Kelvin sign is no k";

    // A key typed for an invite's claimant names the account on the server's word alone: a key typed
    // for that account under a handle the owner asked for takes its place, another claimant's does not;
    // a key confirmed under a handle gives way to nothing.
    EXPECT_FALSE(store.confirm("cc:44", kCarol, ""));
    EXPECT_TRUE(store.confirm("cc:44", kCarol, "carol"));
    EXPECT_EQ(store.pinOf(kCarol), confirmed("cc:44", "carol"));
    EXPECT_FALSE(store.confirm("cc:33", kCarol, "carol"));
    EXPECT_FALSE(store.confirm("bb:99", kBob, "bob"));
    EXPECT_EQ(store.pinOf(kBob), confirmed("bb:22", "bob"));
}

TEST(AccountHandle, ALetterAndItsCasePartnerAreOneAndNothingElseFolds) {
    // Each pair is checked both ways round. Only a letter and its own case partner fold together.
    // Characters that merely map to a letter's case, such as the Kelvin sign or long s, stay
    // distinct.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"bob", "bob", true},
        {"Bob", "bOB", true},
        {"\u00c9lodie", "\u00e9LODIE", true},             // partners beyond ASCII
        {"\u03a3igma", "\u03c3IGMA", true},               // capital and small sigma
        {"bo\u212a", "bok", false},                        // Kelvin sign: lower-cases to k, is not K's
        {"bo\u212a", "boK", false},
        {"ro\u017fe", "rose", false},                      // long s: upper-cases to S, is not s's
        {"ro\u017fe", "roSe", false},
        {"\u00b5x", "\u03bcx", false},                    // micro sign and small mu
        {"\u03c2x", "\u03a3x", false},                    // final sigma: Σ's partner is σ
        {"bob", "bobb", false},
        {"bob", "", false},
        {"\xff", "\xff", true},                           // equal bytes, even when not UTF-8
        {"a\xff", "A\xff", false},
    };
    for (const auto& [a, b, same] : cases) {
        EXPECT_EQ(sameHandle(a, b), same) << a << " / " << b;
        EXPECT_EQ(sameHandle(b, a), same) << b << " / " << a;
    }
}

TEST(TrustedKeyStore, InMemoryStoreTrustsOnFirstUse) {
    InMemoryTrustedKeyStore store;
    expectTrustOnFirstUse(store);
}

TEST(TrustedKeyStore, FileStoreTrustsOnFirstUseAndKeepsPinsAcrossRestarts) {
    TempFolder temp;
    const std::string path = temp / "Vael/trusted-keys.json";
    {
        FileTrustedKeyStore store(path);
        expectTrustOnFirstUse(store);
    }
    // The file is written readable and writable by its owner only.
    EXPECT_EQ(modeOf(path), 0600u);
    FileTrustedKeyStore reloaded(path);
    EXPECT_EQ(reloaded.pinnedFingerprint(kAlice), "aa:33");
    EXPECT_EQ(reloaded.pinnedFingerprint(kBob), "bb:22");
    EXPECT_EQ(reloaded.pinOf(kBob), confirmed("bb:22", "bob"));
    // The file holds Carol's pin as well, so every change the sequence made reached the disk.
    EXPECT_EQ(decodeTrustedKeyPins(contentsOf(path)),
              (TrustedKeyPins{{kAlice, firstUse("aa:33")}, {kBob, confirmed("bb:22", "bob")}, {kCarol, confirmed("cc:44", "carol")}}));
}

TEST(TrustedKeyStore, OnlyANewPinRewritesTheFile) {
    TempFolder temp;
    const std::string path = temp / "Vael/trusted-keys.json";
    FileTrustedKeyStore store(path);
    ASSERT_TRUE(store.trustOnFirstUse("aa:11", kAlice));
    // Any rewrite is expected to replace the file, so an unchanged inode after a repeated pin and
    // a mismatch shows neither call wrote.
    const auto written = inodeOf(path);
    EXPECT_TRUE(store.trustOnFirstUse("aa:11", kAlice));
    EXPECT_FALSE(store.trustOnFirstUse("ff:ff", kAlice));
    EXPECT_EQ(inodeOf(path), written);
}

TEST(TrustedKeyStore, TwoStoresOverOneFileSeeEachOthersPinsOnlyAfterARestart) {
    TempFolder temp;
    const std::string path = temp / "Vael/trusted-keys.json";
    FileTrustedKeyStore first(path);
    FileTrustedKeyStore second(path);
    first.pin(firstUse("aa:11"), kAlice);
    // Each store keeps its own copy of the pins and does not reread the file. A store made
    // afterwards sees the write.
    EXPECT_EQ(second.pinnedFingerprint(kAlice), std::nullopt);
    EXPECT_EQ(FileTrustedKeyStore(path).pinnedFingerprint(kAlice), "aa:11");
}

TEST(TrustedKeyPinsCodec, WritesUpperCaseIdentifiersAndReadsEitherCase) {
    // Identifiers are written in upper case, and a first-use pin as a plain fingerprint string.
    EXPECT_EQ(encodeTrustedKeyPins({{kAlice, firstUse("aa:11")}}), R"({"6F9619FF-8B86-D011-B42D-00C04FC964FF":"aa:11"})");
    // Lower-case identifiers are accepted, but an entry whose value is null makes decoding fail as
    // a whole rather than skipping it.
    EXPECT_EQ(decodeTrustedKeyPins(R"({"6f9619ff-8b86-d011-b42d-00c04fc964ff":"aa:11","extra":null})"),
              std::nullopt)
        << "one entry of another shape makes the whole file unreadable";
    EXPECT_EQ(decodeTrustedKeyPins(R"({"6f9619ff-8b86-d011-b42d-00c04fc964ff":"aa:11"})"),
              (TrustedKeyPins{{kAlice, firstUse("aa:11")}}));
    EXPECT_EQ(decodeTrustedKeyPins("{}"), TrustedKeyPins{});
}

// Files of earlier versions hold plain fingerprints, which cannot tell a typed key from one pinned on
// first use: they read as first-use pins. A confirmed pin is an object whose unknown keys are ignored.
TEST(TrustedKeyPinsCodec, ConfirmedPinsCarryTheirHandleAndEarlierFilesReadAsFirstUse) {
    const TrustedKeyPins pins{{kAlice, confirmed("aa:11", "alice")}, {kBob, firstUse("bb:22")}};
    const auto text = encodeTrustedKeyPins(pins);
    // The expected text is exact, entry order and key order included. The confirmed pin is an
    // object, while the first-use pin stays a plain string.
    EXPECT_EQ(text, R"({"00000000-0000-0000-0000-00000000B0B0":"bb:22",)"
                    R"("6F9619FF-8B86-D011-B42D-00C04FC964FF":{"fingerprint":"aa:11","confirmed":true,"handle":"alice"}})");
    EXPECT_EQ(decodeTrustedKeyPins(text), pins);
    // An object without a confirmed field reads as a first-use pin, and the unknown since field is
    // ignored.
    EXPECT_EQ(decodeTrustedKeyPins(R"({"6F9619FF-8B86-D011-B42D-00C04FC964FF":{"fingerprint":"aa:11","since":3}})"),
              (TrustedKeyPins{{kAlice, firstUse("aa:11")}}));
    // A missing fingerprint, a confirmed that is not a boolean, or a handle that is not a string
    // each make the whole file unreadable.
    for (const auto* damaged : {R"({"6F9619FF-8B86-D011-B42D-00C04FC964FF":{"confirmed":true}})",
                                R"({"6F9619FF-8B86-D011-B42D-00C04FC964FF":{"fingerprint":"aa","confirmed":"yes"}})",
                                R"({"6F9619FF-8B86-D011-B42D-00C04FC964FF":{"fingerprint":"aa","handle":7}})"})
        EXPECT_EQ(decodeTrustedKeyPins(damaged), std::nullopt) << damaged;
}

TEST(TrustedKeyStore, AMissingOrEmptyFileGivesNoPinsAndIsSimplyReplaced) {
    for (const bool empty : {false, true}) {
        TempFolder temp;
        const std::string path = temp / "Vael/trusted-keys.json";
        // An empty file is treated as a missing one and is not set aside.
        if (empty) writePrivateFileAtomically(path, "");
        FileTrustedKeyStore store(path);
        EXPECT_EQ(store.pinnedFingerprint(kAlice), std::nullopt);
        store.pin(firstUse("aa:11"), kAlice);
        // After the first pin the folder holds only the pins file: no set-aside copy and no
        // leftover file from the write.
        EXPECT_EQ(namesIn(temp / "Vael"), std::vector<std::string>{"trusted-keys.json"});
        EXPECT_EQ(FileTrustedKeyStore(path).pinnedFingerprint(kAlice), "aa:11");
    }
}

TEST(TrustedKeyStore, ADamagedFileReadsAsNoPinsAndIsKeptAsideBeforeTheFirstOverwrite) {
    const char* damaged[] = {
        "not json",
        "[\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"aa:11\"]",
        "{\"6F9619FF-8B86-D011-B42D-00C04FC964FF\":5}",
        "{\"not an identifier\":\"aa:11\"}",
        "null",
        "{\"6F9619FF-8B86-D011-B42D-00C04FC964FF\":\"aa:11\"",  // cut short
    };
    // Each kind of damage gets a fresh folder: text that is not JSON, a JSON array, a non-string
    // value, a key that is not an identifier, null, and an object cut short.
    for (const std::string contents : damaged) {
        TempFolder temp;
        const std::string path = temp / "Vael/trusted-keys.json";
        writePrivateFileAtomically(path, contents);
        FileTrustedKeyStore store(path, std::make_shared<FixedClock>());
        EXPECT_EQ(store.pinnedFingerprint(kAlice), std::nullopt) << contents;
        // Reading a damaged file gives no pins and writes nothing. The damaged copy is set aside
        // only when a pin is first written.
        EXPECT_EQ(contentsOf(path), contents) << "loading changes nothing on disk";

        EXPECT_TRUE(store.trustOnFirstUse("bb:22", kBob));
        // The suffix is the fixed clock's instant in compact UTC form, appended to the file's own
        // name.
        const std::string aside = path + ".damaged-20250307T084640Z";
        EXPECT_EQ(contentsOf(aside), contents) << contents;
        EXPECT_EQ(modeOf(aside), 0600u);
        // A fresh store without the fixed clock reads the new file, which holds Bob's pin.
        EXPECT_EQ(FileTrustedKeyStore(path).pinnedFingerprint(kBob), "bb:22");

        store.pin(firstUse("cc:33"), kAlice);  // kept aside once, not at every pin
        EXPECT_EQ(namesIn(temp / "Vael"),
                  (std::vector<std::string>{"trusted-keys.json", "trusted-keys.json.damaged-20250307T084640Z"}));
    }
}

TEST(TrustedKeyStore, AnEarlierDamagedCopyIsNeverOverwritten) {
    TempFolder temp;
    const std::string path = temp / "Vael/trusted-keys.json";
    writePrivateFileAtomically(path + ".damaged-20250307T084640Z", "first damage");
    writePrivateFileAtomically(path, "second damage");
    // A set-aside name already in use gets -2 appended, so the first damaged copy keeps its
    // contents.
    FileTrustedKeyStore(path, std::make_shared<FixedClock>()).pin(firstUse("aa:11"), kAlice);
    EXPECT_EQ(contentsOf(path + ".damaged-20250307T084640Z"), "first damage");
    EXPECT_EQ(contentsOf(path + ".damaged-20250307T084640Z-2"), "second damage");
}

// Refused at start (the folder is open to others): the pins are unknown, so no key is new for
// certain; once the user makes the folder private, the file is read and its pins hold again.
TEST(TrustedKeyStore, AFileThatCouldNotBeReadTrustsNoNewKeyAndIsReadAgainLater) {
    TempFolder temp;
    const std::string folder = temp / "Vael";
    const std::string path = folder + "/trusted-keys.json";
    // The folder is made private so the file can be written, then opened to group and others
    // before the store reads it.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string original = R"({"6F9619FF-8B86-D011-B42D-00C04FC964FF":"aa:11"})";
    writeFile(path, original);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);

    FileTrustedKeyStore store(path, std::make_shared<FixedClock>());
    // While the folder is open to others, the store reads nothing and reports its pins as unknown.
    EXPECT_EQ(store.pinnedFingerprint(kAlice), std::nullopt) << "nothing is read from a folder others can change";
    EXPECT_FALSE(store.pinsKnown());
    // With the pins unknown, no fingerprint can be trusted as new, a typed confirmation included.
    EXPECT_FALSE(store.trustOnFirstUse("substitute", kAlice));
    EXPECT_FALSE(store.trustOnFirstUse("bb:22", kBob));
    EXPECT_FALSE(store.confirm("bb:22", kBob, "bob")) << "not even typed: an earlier pin may differ";
    // An explicit pin is still taken, and is held in memory only.
    store.pin(firstUse("bb:22"), kBob);
    EXPECT_TRUE(store.trustOnFirstUse("bb:22", kBob));
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"trusted-keys.json"});
    // The file is left as it was, and no set-aside copy is made, because it was never read.
    EXPECT_EQ(contentsOf(path), original) << "a file never read is never overwritten";

    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    // Once the folder is private again, the next call reads the file. Alice's earlier pin then
    // holds against the substitute.
    EXPECT_FALSE(store.trustOnFirstUse("substitute", kAlice)) << "the earlier pin holds";
    EXPECT_TRUE(store.trustOnFirstUse("aa:11", kAlice));
    EXPECT_TRUE(store.pinsKnown());
    // The pin made meanwhile joined the file's pins.
    EXPECT_EQ(decodeTrustedKeyPins(contentsOf(path)), (TrustedKeyPins{{kAlice, firstUse("aa:11")}, {kBob, firstUse("bb:22")}}));
    EXPECT_EQ(FileTrustedKeyStore(path).pinnedFingerprint(kBob), "bb:22");
}

}  // namespace
}  // namespace vael
