// The vault's files under faults: a creation killed at each step, storage that is damaged, full or
// gone read-only, and an opening that fails part way.

#include <gtest/gtest.h>

#include <QProcess>

#include <signal.h>

#include <fstream>
#include <chrono>
#include <thread>

#include "custody/FileSizeLimit.h"
#include "ModelFixtures.h"

namespace vael {
namespace {

using testing::ModelHarness;
using Phase = AppModel::Phase;

using testing::writeFile;

// What a child run of this binary (a test below) needs for a model over the folder it is given.
AppModelServices childServices() {
    AppModelServices services;
    services.biometric = std::make_shared<testing::AllowingGate>();
    services.makeItemSource = [](const ItemSourceContext&) -> std::shared_ptr<VaultItemSource> {
        return std::make_shared<testing::QuietItemSource>();
    };
    services.timers = std::make_shared<testing::ScriptedTimerSource>();
    services.syncPause = std::make_shared<testing::NoPause>();
    services.passphraseCost = testing::kFastCost;
    return services;
}

VaelPaths pathsIn(const std::string& folder) {
    return VaelPaths(folder + "/vault.json", folder + "/replica.sqlite", folder + "/vael.sock");
}

// A creation ended by a kill at any of its steps, as a logout or a crash ends it, leaves either no
// vault, so the next start offers onboarding and it succeeds over what was left, or a whole vault
// that opens with its passphrase. The kill happens in a child run of this binary (the test below).
TEST(AppModel, AKillAtAnyStepOfCreationLeavesOnboardingOrAVaultThatOpens) {
    const char* steps[] = {"claimed", "unlocked", "replica-opened", "replica-built", "replica-placed", "config-saved"};
    for (const char* step : steps) {
        ModelHarness h;
        QProcess child;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VAEL_TEST_CREATION_HOME", QString::fromStdString(h.home.path()));
        environment.insert("VAEL_TEST_CREATION_KILL_AT", step);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start("/proc/self/exe", {"--gtest_filter=AppModelCreationChild.*"});
        ASSERT_TRUE(child.waitForFinished(120'000)) << step;
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << step << ": the child was not killed there\n"
                                                          << child.readAllStandardOutput().toStdString();

        // Only a vault.json makes a vault; the first vault's keys are gone until it is written.
        const bool whole = std::string_view(step) == "config-saved";
        h.model->bootstrap();
        EXPECT_EQ(h.model->phase(), whole ? Phase::locked : Phase::onboarding) << step;
        if (h.model->phase() == Phase::onboarding) {
            h.create();  // another vault, over whatever the first one left
        } else {
            h.unlock();
        }
        EXPECT_EQ(h.model->phase(), Phase::unlocked) << step << ": " << h.model->errorMessage().value_or("");
        EXPECT_FALSE(h.model->errorMessage()) << step;
        EXPECT_FALSE(testing::fileExists(h.home.paths().replica + ".creating")) << step;
    }
}

// The child of the test above: makes a vault in the folder it is given and is killed at the named step.
TEST(AppModelCreationChild, MakesAVaultAndIsKilledAtTheNamedStep) {
    const char* home = std::getenv("VAEL_TEST_CREATION_HOME");
    const char* killAt = std::getenv("VAEL_TEST_CREATION_KILL_AT");
    if (!home || !killAt) GTEST_SKIP() << "run by AKillAtAnyStepOfCreationLeavesOnboardingOrAVaultThatOpens";
    auto services = childServices();
    services.onCreationStep = [at = std::string(killAt)](std::string_view step) {
        if (step == at) ::kill(::getpid(), SIGKILL);
    };
    AppModel model(pathsIn(home), services);
    model.bootstrap();
    const SecureBytes passphrase{std::string_view(testing::kPassphrase)};
    QCoro::waitFor(model.completeOnboarding(VaultCrypto::createVault(passphrase, false, testing::kFastCost), passphrase));
    ADD_FAILURE() << "the creation never reached the step " << killAt;
}

TEST(AppModel, TheReplicaIsMadePrivateByItsPathAndNeverFollowed) {
    ModelHarness h;
    const auto replica = h.home.paths().replica;
    h.create();
    h.lock();
    ASSERT_EQ(::chmod(replica.c_str(), 0644), 0);
    h.unlock();
    ASSERT_EQ(h.model->phase(), Phase::unlocked);
    struct stat st {};
    ASSERT_EQ(::stat(replica.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A link in the replica's place is refused with a sentence that says what to do.
    h.lock();
    const auto moved = replica + ".real";
    ASSERT_EQ(::rename(replica.c_str(), moved.c_str()), 0);
    ASSERT_EQ(::symlink(moved.c_str(), replica.c_str()), 0);
    h.unlock();
    EXPECT_EQ(h.model->phase(), Phase::locked);
    EXPECT_EQ(h.model->errorMessage(), replica + " is not a file. Move it out of the way, then try again.");
}

TEST(AppModel, AFailedOpeningUndoesEverythingAndLocksTheKeys) {
    struct Case {
        const char* name;
        std::function<void(ModelHarness&)> breakIt;
        std::string says;
    };
    const Case cases[] = {
        {"item source", [](ModelHarness& h) { h.failItemSource = [] { throw std::runtime_error("no source"); }; },
         "Unlock failed"},
        // Something at the socket path that cannot be replaced: named for why, not as an address in use.
        {"socket",
         [](ModelHarness& h) {
             std::filesystem::create_directory(h.socket());
             writeFile(h.socket() + "/x", "x");
         },
         "Could not bind the agent socket: Is a directory."},
    };
    for (const auto& c : cases) {
        ModelHarness h;
        h.create();
        h.lock();
        c.breakIt(h);
        h.unlock();
        EXPECT_EQ(h.model->phase(), Phase::locked) << c.name;
        EXPECT_FALSE(h.model->hasSession()) << c.name;
        EXPECT_FALSE(h.model->vault()->isUnlocked()) << c.name;
        EXPECT_NE(h.model->errorMessage().value_or("").find(c.says), std::string::npos)
            << c.name << ": " << h.model->errorMessage().value_or("");
        h.failItemSource = nullptr;
    }
}

// A damaged, emptied or missing file is named with its cause, not blamed on the passphrase, and the
// unlock changes nothing on disk.
TEST(AppModel, StorageFaultsOnUnlockNameTheFileAndChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(const VaelPaths&)> breakIt;
        std::string expected;  // a part of the message
    };
    const auto truncate = [](const std::string& path, std::uintmax_t size) { std::filesystem::resize_file(path, size); };
    const Case cases[] = {
        {"empty settings", [](const VaelPaths& p) { writeFile(p.vaultConfig, ""); }, "is damaged"},
        {"garbage settings", [](const VaelPaths& p) { writeFile(p.vaultConfig, "\x01garbage{"); }, "is damaged"},
        {"truncated settings", [&](const VaelPaths& p) { truncate(p.vaultConfig, 40); }, "is damaged"},
        {"missing replica", [](const VaelPaths& p) { std::filesystem::remove(p.replica); }, "is missing"},
        {"empty replica", [&](const VaelPaths& p) { truncate(p.replica, 0); }, "is missing"},
        {"garbage replica", [](const VaelPaths& p) { writeFile(p.replica, std::string(8192, 'x')); }, "(damaged)"},
    };
    for (const auto& c : cases) {
        ModelHarness h;
        h.create();
        h.lock();
        const auto& paths = h.home.paths();
        for (const auto& suffix : {"-wal", "-shm"}) std::filesystem::remove(paths.replica + suffix);
        c.breakIt(paths);
        const bool replicaThere = std::filesystem::exists(paths.replica);
        const auto replicaSize = replicaThere ? std::filesystem::file_size(paths.replica) : 0;
        std::ifstream configIn(paths.vaultConfig, std::ios::binary);
        const std::string config((std::istreambuf_iterator<char>(configIn)), {});

        h.unlock();
        EXPECT_EQ(h.model->phase(), Phase::locked) << c.name;
        ASSERT_TRUE(h.model->errorMessage()) << c.name;
        EXPECT_NE(h.model->errorMessage()->find(c.expected), std::string::npos) << c.name << ": " << *h.model->errorMessage();
        const bool namesSettings = std::string(c.expected) == "is damaged";
        EXPECT_NE(h.model->errorMessage()->find(namesSettings ? paths.vaultConfig : paths.replica), std::string::npos)
            << c.name;
        EXPECT_EQ(std::filesystem::exists(paths.replica), replicaThere) << c.name;
        if (replicaThere) {
            EXPECT_EQ(std::filesystem::file_size(paths.replica), replicaSize) << c.name;
        }
        std::ifstream configAfter(paths.vaultConfig, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(configAfter)), {}), config) << c.name;
    }
}

// A disk that takes no more bytes is named as full, not as an input/output error, and the vault
// opens once there is room again. A lowered file-size limit stands in for the full disk.
TEST(AppModel, AFullDiskAtUnlockIsNamedAsOne) {
    ModelHarness h;
    h.create();
    h.lock();
    h.contexts.clear();  // the last connection closes with the session's item source
    const auto& paths = h.home.paths();
    {
        test::FileSizeLimit full(1024);
        h.unlock();
    }
    EXPECT_EQ(h.model->phase(), Phase::locked);
    EXPECT_EQ(h.model->errorMessage(),
              "The vault's data file " + paths.replica + " could not be opened (disk full). Nothing was changed.");

    h.unlock();
    EXPECT_EQ(h.model->phase(), Phase::unlocked);
}

// A folder that went read-only after the last session (whose socket file it kept) is named as
// read-only at the next unlock, not as a file that cannot be opened or an address in use. The child run of this
// binary that does it has a mount namespace of its own, where the system allows one.
TEST(AppModel, AFolderGoneReadOnlyIsNamedAtTheNextUnlock) {
    if (QProcess::execute("unshare", {"-m", "true"}) != 0) GTEST_SKIP() << "no mount namespace for a read-only folder";
    testing::TempHome home;
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VAEL_TEST_READONLY_HOME", QString::fromStdString(home.path()));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto self = QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string());
    child.start("unshare", {"-m", "sh", "-c", "mount --bind \"$0\" \"$0\" || exit 77; exec \"$1\" --gtest_filter=AppModelReadOnlyChild.*",
                            QString::fromStdString(home.path()), self});
    ASSERT_TRUE(child.waitForFinished(120'000));
    const auto out = child.readAllStandardOutput().toStdString();
    if (child.exitCode() == 77) GTEST_SKIP() << "the folder could not be bound in a namespace of its own";
    EXPECT_EQ(child.exitCode(), 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// The child of the test above, in its own mount namespace over the folder it is given.
TEST(AppModelReadOnlyChild, UnlockNamesTheReadOnlyFolder) {
    const char* home = std::getenv("VAEL_TEST_READONLY_HOME");
    if (!home) GTEST_SKIP() << "run by AFolderGoneReadOnlyIsNamedAtTheNextUnlock";
    const auto paths = pathsIn(home);
    AppModel model(paths, childServices());
    model.bootstrap();
    const SecureBytes passphrase{std::string_view(testing::kPassphrase)};
    QCoro::waitFor(model.completeOnboarding(VaultCrypto::createVault(passphrase, false, testing::kFastCost), passphrase));
    ASSERT_EQ(model.phase(), Phase::unlocked);
    QCoro::waitFor(model.lock());
    // What a lock leaves in a folder gone read-only under it: the socket file it could not remove.
    const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, paths.socket.data(), paths.socket.size());
    ASSERT_EQ(::bind(left, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(left);
    const std::string folder = home;
    // A read the session started may hold the replica open a moment past the lock (long under the
    // sanitizers); a folder with a file open for writing cannot go read-only until it ends.
    const auto remount = "mount -o remount,ro,bind '" + folder + "' '" + folder + "' 2>/dev/null";
    int status = -1;
    for (int attempt = 0; attempt < 200 && status != 0; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        status = std::system(remount.c_str());
    }
    ASSERT_EQ(status, 0);

    QCoro::waitFor(model.unlock(passphrase));
    EXPECT_EQ(model.phase(), Phase::locked);
    EXPECT_EQ(model.errorMessage(),
              "The vault's data file " + paths.replica + " could not be opened (read-only). Nothing was changed.");
    EXPECT_FALSE(model.vault()->isUnlocked());
}

}  // namespace
}  // namespace vael
