/*
 * Tests SSHKeySheetModel against an OpenVault fixture, building a fresh model from the vault's
 * AppModel in every case. Form validity and the passphrase message are checked over a table of
 * name, passphrase and confirmation triples. A full run generates a key with the system
 * ssh-keygen, stores it as a vault item and installs both key files with checked permissions.
 * Generator failures are driven through setSSHKeyOptions with a fake script or a missing program,
 * a name already held in the default group is refused, and homeRelative's tilde shortening is
 * checked on its own. generate() is a coroutine, so each test awaits it before reading any result.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "model/ItemFixtures.h"
#include "app/model/items/SSHKeySheetModel.h"

namespace vael {
namespace {

using testing::await;
using testing::OpenVault;

// The table fixes the rules: the name must be non-blank after trimming, an empty passphrase is
// allowed only with an empty confirmation, and a non-empty passphrase needs at least 5 characters
// and an exactly equal confirmation.
TEST(SSHKeySheetModel, FormValidity) {
    struct Case {
        QString name, passphrase, confirmation;
        bool valid;
        // Left empty by valid cases and by the blank-name cases, so a bad name never shows up as a
        // passphrase problem.
        QString problem = {};  // what the sheet says of the passphrase
    };
    const QString tooShort = "A passphrase needs at least 5 characters, or none.";
    const QString mismatch = "The passphrases don't match.";
    // The order of the checks follows from the table. "abc" with no confirmation reports tooShort
    // rather than the confirmation prompt, so length is judged first. An empty passphrase with
    // confirmation "x" reports mismatch, so the length rule is skipped for an empty passphrase but
    // equality is not. Four e-plus-combining-acute pairs are 8 code units but count as 4, so
    // length counts grapheme clusters.
    const std::vector<Case> cases = {
        {"deploy", "", "", true},
        {"", "", "", false},
        {" \t ", "", "", false},
        {"  deploy\t", "", "", true},
        {"deploy", "abcd", "abcd", false, tooShort},
        {"deploy", "abc", "", false, tooShort},
        {"deploy", "abcde", "abcde", true},
        {"deploy", "abcde", "", false, "Type the passphrase again to confirm it."},
        {"deploy", "abcde", "abcdE", false, mismatch},
        {"deploy", "", "x", false, mismatch},
        // Characters as the user sees them: four accented letters are four, five are five.
        {"deploy", "e\u0301e\u0301e\u0301e\u0301", "e\u0301e\u0301e\u0301e\u0301", false, tooShort},
        {"deploy", "\u00E9\u00E9\u00E9\u00E9\u00E9", "\u00E9\u00E9\u00E9\u00E9\u00E9", true},
        // Exactly equal: canonically equivalent is not enough.
        {"deploy", "\u00E9\u00E9\u00E9\u00E9\u00E9", "e\u0301\u00E9\u00E9\u00E9\u00E9", false, mismatch},
    };
    OpenVault v;
    // A new model for each case keeps setter state from one case out of the next.
    for (const auto& c : cases) {
        // Each failure is tagged with the three inputs of its case.
        SCOPED_TRACE(c.name.toStdString() + " / " + c.passphrase.toStdString() + " / " + c.confirmation.toStdString());
        SSHKeySheetModel model(v.m);
        model.setName(c.name);
        model.setPassphrase(c.passphrase);
        model.setPassphraseConfirm(c.confirmation);
        EXPECT_EQ(model.formValid(), c.valid);
        EXPECT_EQ(model.passphraseProblem(), c.problem);
    }
}

// Masks with 07777 to drop the file-type bits, so 0600 compares directly. If stat fails, the
// zero-initialised struct yields 0 and the failed EXPECT names the path.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Skipped unless an executable ssh-keygen exists at that fixed path. It covers the trimmed name,
// the tier setter, the public key's comment field, the stored item, and install after a cancel,
// into a missing folder, into a good folder and over an existing file.
TEST(SSHKeySheetModel, GeneratesStoresAndInstallsARealKey) {
    if (::access("/usr/bin/ssh-keygen", X_OK) != 0) GTEST_SKIP() << "ssh-keygen is not installed";
    OpenVault v;
    SSHKeySheetModel model(v.m);
    model.setName("  Acme Deploy ");
    model.setTierID("injectable");
    // The tier ID is matched case-sensitively, so "injectable" set just above stays, as aiAccess
    // confirms below.
    model.setTierID("Injectable");  // not a tier: ignored
    ASSERT_TRUE(model.formValid());
    await(model.generate());
    // error() is optional; streaming it shows the message when the assertion fails.
    ASSERT_FALSE(model.error()) << *model.error();
    ASSERT_TRUE(model.generated());
    // The comment field of the public key line is the trimmed name followed by " (vael)".
    EXPECT_TRUE(model.generated()->publicKey.ends_with(" Acme Deploy (vael)"));
    EXPECT_EQ(model.storedLine(),
              "\u201C" "Acme Deploy\u201D is stored in your vault \u2014 the private key encrypted, the public key open.");

    // peek is a separate store connection, so this reads what was actually persisted, not the
    // model's memory.
    const auto rows = v.peek->items(AppModel::localCollectionID());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].type, "ssh_key");
    EXPECT_EQ(rows[0].aiAccess, "injectable");
    EXPECT_EQ(v.payloadOf(rows[0].id).name, "Acme Deploy");

    // The file name is "id_" plus the trimmed name lower-cased with the space turned into an
    // underscore: "Acme Deploy" gives "id_acme_deploy".
    EXPECT_EQ(model.keyFileName(), "id_acme_deploy");
    EXPECT_EQ(model.installPanelMessage(), "Choose the folder for id_acme_deploy and id_acme_deploy.pub (usually ~/.ssh).");
    const auto folder = QString::fromStdString(v.h.home.path());
    model.install(std::nullopt);  // the panel was cancelled
    EXPECT_FALSE(model.installedPath());
    // A folder that does not exist gives an error worded as an ssh-keygen failure that carries the
    // full path.
    model.install(QString::fromStdString(v.h.home.path() + "/missing"));
    EXPECT_EQ(model.error(), "ssh-keygen failed: couldn't write into " + v.h.home.path() + "/missing");
    model.install(folder);
    // A successful install clears the error left by the previous call.
    EXPECT_FALSE(model.error());
    // installedPath is shortened against the real home, not the fixture's home, so the expected
    // value is computed the same way.
    EXPECT_EQ(model.installedPath(),
              SSHKeySheetModel::homeRelative(folder + "/id_acme_deploy", SSHKeySheetModel::realHome()));
    // The private key is owner-only (0600) and the public key is world-readable (0644).
    EXPECT_EQ(modeOf(v.h.home.path() + "/id_acme_deploy"), 0600u);
    EXPECT_EQ(modeOf(v.h.home.path() + "/id_acme_deploy.pub"), 0644u);

    // Only the .pub file is replaced with a marker. That is enough for the next install to refuse,
    // and the error names the base key file name.
    std::ofstream(v.h.home.path() + "/id_acme_deploy.pub") << "kept";
    model.install(folder);
    EXPECT_EQ(model.error(), "\u201Cid_acme_deploy\u201D already exists in that folder \u2014 choose another name.");
    std::ifstream kept(v.h.home.path() + "/id_acme_deploy.pub");
    // Reads the whole file back; "kept" shows the refused install wrote nothing.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
}

// Two failing generators are tried: a script that writes a padded message to stderr and exits 1,
// and a path with no program. The first message is trimmed and prefixed, and the second uses the
// fixed kGenerateFailed. In both cases the form stays filled and valid, busy is cleared, and
// nothing is stored.
TEST(SSHKeySheetModel, FailuresKeepTheForm) {
    OpenVault v;
    const auto script = v.h.home.path() + "/keygen";
    // The leading and trailing spaces of this stderr line are trimmed in the expected message.
    std::ofstream(script) << "#!/bin/sh\necho '  bad key type  ' >&2\nexit 1\n";
    ::chmod(script.c_str(), 0700);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {script, "ssh-keygen failed: bad key type"},
        {v.h.home.path() + "/no-such-program", std::string(SSHKeySheetModel::kGenerateFailed)},
    };
    for (const auto& [program, message] : cases) {
        SCOPED_TRACE(program);
        // Set on the AppModel before each model is made, so every case runs its own program.
        v.m.setSSHKeyOptions(SSHKeyGenerator::Options{program, std::nullopt});
        SSHKeySheetModel model(v.m);
        model.setName("deploy");
        await(model.generate());
        EXPECT_EQ(model.error(), message);
        EXPECT_FALSE(model.generated());
        EXPECT_FALSE(model.busy());
        EXPECT_EQ(model.name(), "deploy");
        EXPECT_TRUE(model.formValid());
    }
    // Neither failure left an item in the default collection.
    EXPECT_TRUE(v.peek->items(AppModel::localCollectionID()).empty());
}

// A key named as an item of the default group is refused with the agents' sentence; nothing is stored.
TEST(SSHKeySheetModel, ANameTheDefaultGroupHoldsIsRefused) {
    if (::access("/usr/bin/ssh-keygen", X_OK) != 0) GTEST_SKIP() << "ssh-keygen is not installed";
    OpenVault v;
    // Adds an item named "deploy" to the default collection, so the key's name collides with it.
    v.item("deploy");
    SSHKeySheetModel model(v.m);
    model.setName("deploy");
    await(model.generate());
    // The group is named by its folder name, "local".
    EXPECT_EQ(model.error(), "\u201C" "deploy\u201D already exists in the group \u201Clocal\u201D \u2014 choose another name.");
    EXPECT_FALSE(model.generated());
    // The one item is the fixture's own; the key was not stored.
    EXPECT_EQ(v.peek->items(AppModel::localCollectionID()).size(), 1u);
    EXPECT_TRUE(model.formValid());
}

// "~" replaces home only at a path-component boundary. A trailing slash on home is ignored, home
// itself becomes "~", and "/home/alice" is not under "/home/al". A home of "/" or "" leaves every
// path unchanged.
TEST(SSHKeySheetModel, HomeBecomesTilde) {
    const std::vector<std::tuple<QString, QString, QString>> cases = {
        {"/home/al/.ssh/id_x", "/home/al", "~/.ssh/id_x"},
        {"/home/al/.ssh/id_x", "/home/al/", "~/.ssh/id_x"},
        {"/home/al", "/home/al", "~"},
        {"/home/alice/.ssh/id_x", "/home/al", "/home/alice/.ssh/id_x"},
        {"/srv/keys/id_x", "/", "/srv/keys/id_x"},
        {"/srv/keys/id_x", "", "/srv/keys/id_x"},
    };
    for (const auto& [path, home, shown] : cases) {
        EXPECT_EQ(SSHKeySheetModel::homeRelative(path, home), shown) << path.toStdString() << " in " << home.toStdString();
    }
}

}  // namespace
}  // namespace vael
