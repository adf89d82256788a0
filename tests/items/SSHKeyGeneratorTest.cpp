#include "app/items/SSHKeyGenerator.h"
#include "core/Uuid.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vael {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const fs::path& path, std::string_view text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

unsigned modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class SSHKeyGeneratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vael-sshkey-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        options.temporaryFolder = root / "tmp";
        fs::create_directory(*options.temporaryFolder);
    }
    void TearDown() override { fs::remove_all(root); }

    // No work folder of ours is left behind.
    bool workFoldersLeft() const {
        for (const auto& entry : fs::directory_iterator(*options.temporaryFolder))
            if (entry.path().filename().string().starts_with("vael-sshgen-")) return true;
        return false;
    }

    // A stand-in for ssh-keygen that records how it was run, then runs BODY.
    void fakeKeygen(const std::string& body) {
        options.program = root / "fake-keygen";
        writeText(options.program, "#!/bin/sh\n"
                                   "rec=\"" + root.string() + "/record\"\n"
                                   ": > \"$rec.args\"\n"
                                   "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$rec.args\"; done\n"
                                   "cat > \"$rec.stdin\"\n"
                                   "key=; prev=\n"
                                   "for a in \"$@\"; do [ \"$prev\" = -f ] && key=$a; prev=$a; done\n"
                                   "stat -c %a \"$(dirname \"$key\")\" > \"$rec.mode\"\n"
                                   "cat /proc/$$/stat > \"$rec.stat\"\n"
                                   "echo $$ > \"$rec.pid\"\n"
                                   "printf '%s\\n' \"${DISPLAY-unset}\" \"${SSH_ASKPASS_REQUIRE-unset}\" > \"$rec.env\"\n" +
                                       body,
                  fs::perms::owner_all);
    }

    std::string recorded(const char* what) const { return readText(root / (std::string("record.") + what)); }

    // The test alone passes the passphrase on a command line: a throwaway key in a private folder.
    std::optional<std::string> publicKeyFromPrivate(const SSHKeyPair& pair, const std::string& passphrase) {
        const fs::path file = root / "check-key";
        fs::remove(file);
        writeText(file, pair.privateKey.view());
        const fs::path output = root / "check-out";
        const std::string command = "/usr/bin/ssh-keygen -y -P '" + passphrase + "' -f '" + file.string() + "' >'" +
                                    output.string() + "' 2>/dev/null </dev/null";
        if (std::system(command.c_str()) != 0) return std::nullopt;
        return readText(output);
    }

    fs::path root;
    SSHKeyGenerator::Options options;
};

bool haveKeygen() {
    return ::access("/usr/bin/ssh-keygen", X_OK) == 0;
}

std::string firstTwoFields(const std::string& line) {
    std::istringstream in(line);
    std::string type, key;
    in >> type >> key;
    return type + " " + key;
}

TEST_F(SSHKeyGeneratorTest, RealKeysHaveTheirTypeCommentAndOpenOnlyWithThePassphrase) {
    if (!haveKeygen()) GTEST_SKIP() << "ssh-keygen is not installed";
    struct Case {
        SSHKeyType type;
        std::string keyType;
        std::string passphrase;
    };
    for (const Case& c : {Case{SSHKeyType::ed25519, "ssh-ed25519", "correct horse"},
                          Case{SSHKeyType::ed25519, "ssh-ed25519", ""},
                          Case{SSHKeyType::rsa4096, "ssh-rsa", "battery staple"}}) {
        SCOPED_TRACE(c.keyType + " passphrase '" + c.passphrase + "'");
        const SSHKeyPair pair = SSHKeyGenerator::generate(c.type, "Laptop (vael)", c.passphrase, options);

        EXPECT_TRUE(pair.privateKey.view().starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
        EXPECT_TRUE(pair.privateKey.view().ends_with("-----END OPENSSH PRIVATE KEY-----\n"));
        EXPECT_TRUE(pair.publicKey.starts_with(c.keyType + " "));
        EXPECT_TRUE(pair.publicKey.ends_with(" Laptop (vael)")) << "no trailing line break, comment kept";
        EXPECT_FALSE(workFoldersLeft());

        const auto opened = publicKeyFromPrivate(pair, c.passphrase);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(firstTwoFields(*opened), firstTwoFields(pair.publicKey));
        if (!c.passphrase.empty()) {
            EXPECT_FALSE(publicKeyFromPrivate(pair, "").has_value());
            EXPECT_FALSE(publicKeyFromPrivate(pair, c.passphrase + "x").has_value());
        }
    }
}

TEST_F(SSHKeyGeneratorTest, RsaKeysHave4096Bits) {
    if (!haveKeygen()) GTEST_SKIP() << "ssh-keygen is not installed";
    const SSHKeyPair pair = SSHKeyGenerator::generate(SSHKeyType::rsa4096, "bits", "", options);
    writeText(root / "rsa.pub", pair.publicKey + "\n");
    const std::string command = "/usr/bin/ssh-keygen -l -f '" + (root / "rsa.pub").string() + "' > '" +
                                (root / "bits").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(readText(root / "bits").starts_with("4096 "));
}

TEST_F(SSHKeyGeneratorTest, PassphraseGoesOnStdinTwiceNeverOnTheCommandLine) {
    fakeKeygen("printf 'PRIVATE\\n' > \"$key\"; printf '  ssh-ed25519 AAAA c  \\n\\n' > \"$key.pub\"\n");
    ::setenv("DISPLAY", ":7", 1);  // an askpass program must not be asked instead
    const SSHKeyPair pair = SSHKeyGenerator::generate(SSHKeyType::ed25519, "deploy (vael)", "pass phrase", options);
    ::unsetenv("DISPLAY");

    EXPECT_EQ(pair.privateKey.view(), "PRIVATE\n");
    EXPECT_EQ(pair.publicKey, "ssh-ed25519 AAAA c");

    const auto args = lines(recorded("args"));
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[0], "-t");
    EXPECT_EQ(args[1], "ed25519");
    EXPECT_EQ(args[2], "-f");
    EXPECT_TRUE(args[3].starts_with(options.temporaryFolder->string() + "/vael-sshgen-"));
    // Named after the process, so that a later generation knows whether it still runs.
    EXPECT_EQ(fs::path(args[3]).parent_path().filename().string().size(),
              std::string("vael-sshgen-").size() + std::to_string(::getpid()).size() + 1 + 36);
    EXPECT_EQ(fs::path(args[3]).filename(), "key");
    EXPECT_EQ(args[4], "-C");
    EXPECT_EQ(args[5], "deploy (vael)");
    EXPECT_EQ(args[6], "-q");
    EXPECT_EQ(recorded("args").find("pass phrase"), std::string::npos);

    EXPECT_EQ(recorded("stdin"), "pass phrase\npass phrase\n");
    EXPECT_EQ(recorded("mode"), "700\n");
    EXPECT_EQ(recorded("env"), "unset\nnever\n");

    // Its own session leader with no controlling terminal: it cannot open /dev/tty.
    const std::string stat = recorded("stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state, parent, group, session, tty;
    fields >> state >> parent >> group >> session >> tty;
    EXPECT_EQ(session + "\n", recorded("pid"));
    EXPECT_EQ(tty, "0");
    EXPECT_FALSE(workFoldersLeft());
}

TEST_F(SSHKeyGeneratorTest, FailuresReportWhatSshKeygenSaid) {
    struct Case {
        std::string body;
        std::string detail;
        std::string description;
    };
    for (const Case& c : {
             Case{"exit 1\n", "", "ssh-keygen failed."},
             Case{"printf 'Enter passphrase (empty for no passphrase): Enter same passphrase again: \\n  "
                  "Saving key failed: no room \\n' >&2; exit 2\n",
                  "Saving key failed: no room", "ssh-keygen failed: Saving key failed: no room"},
             Case{"printf 'bad \\377 bytes' >&2; exit 1\n", "", "ssh-keygen failed."},
             Case{"kill -9 $$\n", "", "ssh-keygen failed."},
         }) {
        SCOPED_TRACE(c.body);
        fakeKeygen(c.body);
        try {
            SSHKeyGenerator::generate(SSHKeyType::ed25519, "c", "secret words", options);
            ADD_FAILURE() << "no error";
        } catch (const SSHKeyError& error) {
            EXPECT_EQ(error, SSHKeyError::keygenFailed(c.detail));
            EXPECT_EQ(std::string(error.what()), c.description);
            EXPECT_EQ(std::string(error.what()).find("secret words"), std::string::npos);
        }
        EXPECT_FALSE(workFoldersLeft());
    }
}

TEST_F(SSHKeyGeneratorTest, StartAndReadFailuresAreRaisedAndCleanedUp) {
    options.program = root / "missing-keygen";
    EXPECT_THROW(SSHKeyGenerator::generate(SSHKeyType::ed25519, "c", "", options), std::system_error);
    EXPECT_FALSE(workFoldersLeft());

    fakeKeygen("exit 0\n");  // says it worked but wrote nothing
    EXPECT_THROW(SSHKeyGenerator::generate(SSHKeyType::ed25519, "c", "", options), std::system_error);
    EXPECT_FALSE(workFoldersLeft());

    options.temporaryFolder = root / "no-such-folder";
    EXPECT_THROW(SSHKeyGenerator::generate(SSHKeyType::ed25519, "c", "", options), std::system_error);
}

// A generation whose process was killed leaves its work folder; the next generation removes it, and
// only the folders of processes that have ended.
TEST_F(SSHKeyGeneratorTest, WorkFoldersOfEndedProcessesAreRemovedByTheNextGeneration) {
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);

    const auto& tmp = *options.temporaryFolder;
    const auto id = [] { return Uuid::random().text(); };
    const fs::path abandoned = tmp / ("vael-sshgen-" + std::to_string(ended) + "-" + id());
    const fs::path older = tmp / ("vael-sshgen-" + id());
    const fs::path running = tmp / ("vael-sshgen-" + std::to_string(::getpid()) + "-" + id());
    const fs::path unrelated = tmp / "vael-sshgen-notes";
    for (const auto& folder : {abandoned, older, running, unrelated}) fs::create_directory(folder);
    writeText(abandoned / "key", "private");

    options.program = root / "missing-keygen";
    EXPECT_THROW(SSHKeyGenerator::generate(SSHKeyType::ed25519, "c", "", options), std::system_error);
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_FALSE(fs::exists(older));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(unrelated));
}

TEST_F(SSHKeyGeneratorTest, PassphrasesSshKeygenWouldMisreadAreRefusedBeforeRunningIt) {
    fakeKeygen("exit 0\n");
    for (const std::string& passphrase : {std::string("two\nlines"), std::string("carriage\rreturn"),
                                         std::string("nul\0byte", 8), std::string(1024, 'p')}) {
        EXPECT_THROW(SSHKeyGenerator::generate(SSHKeyType::ed25519, "c", passphrase, options), SSHKeyError);
    }
    EXPECT_FALSE(fs::exists(root / "record.args")) << "ssh-keygen must not have run";
    EXPECT_FALSE(workFoldersLeft());
}

TEST_F(SSHKeyGeneratorTest, InstallWritesBothFilesWithSshModes) {
    SSHKeyPair pair;
    pair.privateKey = SecureBytes(std::string_view("-----BEGIN-----\nkey\n-----END-----\n"));
    pair.publicKey = "ssh-ed25519 AAAA laptop (vael)";
    const fs::path folder = root / "ssh";
    fs::create_directory(folder);

    ::umask(0077);  // 0644 must hold whatever the umask
    const fs::path written = SSHKeyGenerator::install(pair, "id_laptop", folder);
    ::umask(0022);
    EXPECT_EQ(written, folder / "id_laptop");
    EXPECT_EQ(readText(folder / "id_laptop"), pair.privateKey.view());
    EXPECT_EQ(readText(folder / "id_laptop.pub"), "ssh-ed25519 AAAA laptop (vael)\n");
    EXPECT_EQ(modeOf(folder / "id_laptop"), 0600u);
    EXPECT_EQ(modeOf(folder / "id_laptop.pub"), 0644u);
}

TEST_F(SSHKeyGeneratorTest, InstallNeverOverwritesAndReportsWriteFailures) {
    SSHKeyPair pair;
    pair.privateKey = SecureBytes(std::string_view("new private\n"));
    pair.publicKey = "new public";
    const fs::path folder = root / "ssh";
    fs::create_directory(folder);

    for (const char* existing : {"id_x", "id_x.pub"}) {
        SCOPED_TRACE(existing);
        fs::remove_all(folder);
        fs::create_directory(folder);
        writeText(folder / existing, "old");
        try {
            SSHKeyGenerator::install(pair, "id_x", folder);
            ADD_FAILURE() << "no error";
        } catch (const SSHKeyError& error) {
            EXPECT_EQ(error, SSHKeyError::fileExists("id_x"));
            EXPECT_EQ(std::string(error.what()), "\u201Cid_x\u201D already exists in that folder \u2014 choose another name.");
        }
        EXPECT_EQ(readText(folder / existing), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }

    fs::create_symlink(root / "elsewhere", folder / "id_link");  // dangling: still there
    EXPECT_THROW(SSHKeyGenerator::install(pair, "id_link", folder), SSHKeyError);
    EXPECT_FALSE(fs::exists(root / "elsewhere"));

    const fs::path missing = root / "not-there";
    try {
        SSHKeyGenerator::install(pair, "id_x", missing);
        ADD_FAILURE() << "no error";
    } catch (const SSHKeyError& error) {
        EXPECT_EQ(std::string(error.what()), "ssh-keygen failed: couldn't write into " + missing.string());
    }
    for (const char* name : {"", ".", "..", "../escape", "a/b"})
        EXPECT_THROW(SSHKeyGenerator::install(pair, name, folder), SSHKeyError) << name;
    EXPECT_FALSE(fs::exists(root / "escape"));
}

TEST(SSHKeyNames, SuggestedFilenames) {
    const std::pair<std::string, std::string> cases[] = {
        {"  ,.; -- ", "id_vael"},
        {"", "id_vael"},
        {"My Laptop (work)", "id_my_laptop_work"},
        {"ID_Deploy", "id_deploy"},
        {"id", "id_id"},
        {"a__b--c", "id_a_b_c"},
        {"\u00C9cole Cl\u00E9", "id_\u00E9cole_cl\u00E9"},
        {"\u041A\u043B\u044E\u0447 \u0663", "id_\u043A\u043B\u044E\u0447_\u0663"},
        {"e\u0301!", "id_e\u0301"},  // a letter with a combining mark stays one character
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(SSHKeyGenerator::suggestedFilename(name), expected) << name;
}

TEST(SSHKeyTypes, TextsAndArguments) {
    EXPECT_EQ(kAllSSHKeyTypes[0], SSHKeyType::ed25519);
    for (auto type : kAllSSHKeyTypes) EXPECT_EQ(sshKeyTypeFromText(sshKeyTypeText(type)), type);
    EXPECT_EQ(sshKeyTypeFromText("rsa"), std::nullopt);
    EXPECT_EQ(keygenArguments(SSHKeyType::ed25519), (std::vector<std::string>{"-t", "ed25519"}));
    EXPECT_EQ(keygenArguments(SSHKeyType::rsa4096), (std::vector<std::string>{"-t", "rsa", "-b", "4096"}));
}

}  // namespace
}  // namespace vael
