/*
 * Tests drive an AppModel through a ModelHarness, which gives each test a fresh home folder,
 * scripted timers and helpers to create, lock and unlock a vault. Each test then checks the phase,
 * error message, agent socket file and files on disk after every step. bootstrap picks onboarding
 * or locked from the configuration file; creating or unlocking moves to unlocked and serves the
 * socket; a lock, a system event or the idle timer takes it back. Model calls return coroutines,
 * so tests finish them with QCoro::waitFor, or poll with spinUntil where the effect lands later.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>

#include "app/custody/PrivateFiles.h"
#include "app/model/DefaultRecords.h"
#include "ModelFixtures.h"

namespace vael {
namespace {

using namespace std::chrono_literals;
using testing::ModelHarness;
using Phase = AppModel::Phase;

using testing::readFile;
using testing::writeFile;

// MARK: - construction and bootstrap

TEST(AppModel, StartsLockedWithNothingRunning) {
    ModelHarness h;
    auto& m = *h.model;
    EXPECT_EQ(m.phase(), Phase::locked);
    EXPECT_EQ(m.syncStatus(), AppSyncStatus::idle());
    EXPECT_EQ(m.conflictCount(), 0);
    EXPECT_EQ(m.vaultRevision(), 0);
    EXPECT_FALSE(m.killSwitchEnabled());
    EXPECT_EQ(m.setting(settings::autoLockMinutes), 60);
    // No agent request has been noted yet, so the activity cell holds the smallest boot time,
    // while UI activity starts at the scripted clock's current time.
    EXPECT_EQ(m.mcpActivity()->value(), BootTime::min());
    EXPECT_EQ(m.lastUIActivity(), h.timers->now());
    EXPECT_FALSE(m.hasSession());
    // Both accessors hand out one object; the capture presenter is the live presenter seen through
    // its base type.
    EXPECT_EQ(m.capturePresenter(), std::static_pointer_cast<CredentialCapturePresenter>(m.liveCapture()));
    EXPECT_FALSE(testing::fileExists(h.socket()));
    // No timer runs before bootstrap, so nothing can fire an idle lock in a fresh model.
    for (auto* timer : h.timers->timers()) EXPECT_FALSE(timer->isActive());
}

TEST(AppModel, BootstrapChoosesThePhaseFromTheConfigurationFile) {
    ModelHarness h;
    const auto config = h.home.paths().vaultConfig;
    // The fresh home has no configuration file yet, so bootstrap goes to onboarding.
    h.model->bootstrap();
    EXPECT_EQ(h.model->phase(), Phase::onboarding);

    // A file that does not read still means a vault exists; nothing else is taken from it.
    writeFile(config, "not json");
    h.model->bootstrap();
    EXPECT_EQ(h.model->phase(), Phase::locked);
    // Nothing is read from the unreadable file: no passkey, the 60-minute default and no error.
    EXPECT_FALSE(h.model->isPasskeyEnrolled());
    EXPECT_EQ(h.model->setting(settings::autoLockMinutes), 60);
    EXPECT_FALSE(h.model->errorMessage());
}

TEST(AppModel, BootstrapReadsAutoLockAndPasskeyEnrolmentWithoutWritingBack) {
    ModelHarness h;
    VaultConfigStore store(h.home.paths().vaultConfig);
    // The file holds an auto-lock of 0 and a PRF-wrapped key, so both values must come from the
    // file and not from defaults.
    auto config = VaultConfig::fromNewVault(ModelHarness::sharedVault());
    config.settings.autoLockMinutes = 0;
    config.wrappedKeys.push_back(WrappedKey{UnlockMethod::prf, std::nullopt, Bytes{1, 2, 3}});
    store.save(config);
    // These bytes are compared again after bootstrap to show it only reads the file.
    const auto before = readFile(store.path());

    h.model->bootstrap();
    EXPECT_EQ(h.model->setting(settings::autoLockMinutes), 0);
    EXPECT_FALSE(h.model->isPasskeyEnrolled());  // a passkey key without a server account
    EXPECT_EQ(readFile(store.path()), before);

    // Adding a server account next to the same wrapped key is what makes the passkey count as
    // enrolled once bootstrap reads again.
    store.update([](VaultConfig& c) { c.serverAccount = ServerAccount{"https://h.example/api/v1", "me", "ID"}; });
    h.model->bootstrap();
    EXPECT_TRUE(h.model->isPasskeyEnrolled());
}

// MARK: - onboarding, unlock and lock

TEST(AppModel, CreateUnlockAndLockServeTheSocketOnlyWhileOpen) {
    ModelHarness h;
    auto& m = *h.model;
    m.bootstrap();
    // Going from onboarding to unlocked must emit phaseChanged exactly once.
    QSignalSpy phases(&m, &AppModel::phaseChanged);
    h.create();
    ASSERT_FALSE(m.errorMessage()) << *m.errorMessage();
    EXPECT_EQ(m.phase(), Phase::unlocked);
    EXPECT_TRUE(m.vault()->isUnlocked());
    EXPECT_TRUE(testing::fileExists(h.socket()));
    EXPECT_EQ(phases.count(), 1);
    ASSERT_EQ(h.contexts.size(), 1u);
    // The single session context names the local collection and a project called Personal as the
    // defaults, and carries the model's own capture presenter.
    EXPECT_EQ(h.contexts[0].defaultCollectionID, AppModel::localCollectionID());
    EXPECT_EQ(h.contexts[0].defaultProjectName, "Personal");
    EXPECT_EQ(h.contexts[0].capturePresenter, m.capturePresenter());
    // The revision rises after the unlock returns, so the test polls rather than checking at once.
    EXPECT_TRUE(testing::spinUntil([&] { return m.vaultRevision() > 0; }));

    // The agent socket answers while the vault is open.
    auto answer = testing::askSocket(h.socket(), R"({"op":"list"})");
    ASSERT_TRUE(answer);
    // A new vault has no items, so a list request answers an empty JSON array.
    EXPECT_EQ(*answer, "[]");

    // This handle from the first session is tried again after the relock below.
    auto firstKey = h.contexts[0].defaultCollectionKey;
    h.lock();
    EXPECT_EQ(m.phase(), Phase::locked);
    EXPECT_FALSE(m.hasSession());
    EXPECT_FALSE(m.vault()->isUnlocked());
    EXPECT_FALSE(testing::fileExists(h.socket()));

    h.unlock("wrong passphrase");
    // A wrong passphrase sets this exact message and leaves no socket behind.
    EXPECT_EQ(m.errorMessage(), std::optional<std::string>("Unlock failed \u2014 check your passphrase."));
    EXPECT_EQ(m.phase(), Phase::locked);
    EXPECT_FALSE(testing::fileExists(h.socket()));

    h.unlock();
    EXPECT_EQ(m.phase(), Phase::unlocked);
    EXPECT_FALSE(m.errorMessage());
    EXPECT_TRUE(testing::fileExists(h.socket()));
    // The default group was made once and is found again; the old session's key handle is dead.
    ASSERT_EQ(h.contexts.size(), 2u);
    VaelStore store(h.home.paths().replica);
    // Reading the replica directly shows that unlocking a second time reused the default
    // collection and project rather than making another.
    EXPECT_EQ(store.collections(AppModel::localOrgID()).size(), 1u);
    EXPECT_TRUE(store.project(AppModel::localOrgID()));
    EXPECT_THROW(m.vault()->sealBlob(SecureBytes(std::string_view("x")), Uuid::random(), firstKey), VaelCryptoError);
    EXPECT_NO_THROW(m.vault()->sealBlob(SecureBytes(std::string_view("x")), Uuid::random(), h.contexts[1].defaultCollectionKey));
}

// The unlock field takes the passphrase, the recovery code shown at creation (as shown or typed by
// hand) and the escrow's phrase; anything else is refused as a wrong passphrase is, and none of it
// changes the vault's files.
TEST(AppModel, TheUnlockFieldTakesThePassphraseTheRecoveryCodeAndThePhrase) {
    ModelHarness h;
    // The true argument asks for a recovery phrase as well as a code; the cheap cost keeps key
    // derivation quick.
    const NewVault vault = VaultCrypto::createVault(SecureBytes(std::string_view(testing::kPassphrase)), true,
                                                    testing::kFastCost);
    const NewVault other = VaultCrypto::createVault(SecureBytes(std::string_view("other")), true, testing::kFastCost);
    ASSERT_TRUE(vault.recoveryPhrase);
    const auto text = [](const SecureBytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); };
    const std::string code = text(vault.recoveryCode);
    const std::string phrase = text(*vault.recoveryPhrase);
    std::string byHand = code;
    // Dashes become spaces and letters become lower case, so a code such as "AB-CD" turns into "ab
    // cd".
    std::replace(byHand.begin(), byHand.end(), '-', ' ');
    std::transform(byHand.begin(), byHand.end(), byHand.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string wrongCode = code;
    // Flipping the first character between 'A' and 'B' always gives a code that differs from the
    // real one.
    wrongCode[0] = wrongCode[0] == 'A' ? 'B' : 'A';

    // Onboarding with a vault built here, rather than through the harness, makes its recovery code
    // and phrase known to the test.
    QCoro::waitFor(h.model->completeOnboarding(vault, SecureBytes(std::string_view(testing::kPassphrase))));
    ASSERT_EQ(h.model->phase(), Phase::unlocked);
    h.lock();
    // After every attempt the file must be byte for byte what it was here.
    const auto configBefore = readFile(h.home.paths().vaultConfig);

    const struct {
        const char* what;
        std::string typed;
        bool opens;
    } cases[] = {
        {"the passphrase", testing::kPassphrase, true},
        {"the recovery code as shown", code, true},
        {"the recovery code typed by hand", byHand, true},
        {"the recovery phrase", phrase, true},
        {"a mistyped recovery code", wrongCode, false},
        {"another vault's recovery code", text(other.recoveryCode), false},
        {"another vault's recovery phrase", text(*other.recoveryPhrase), false},
        {"the passphrase with a trailing space", std::string(testing::kPassphrase) + " ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the message first means any message checked below comes from this attempt.
        h.model->setErrorMessage(std::nullopt);
        h.unlock(c.typed);
        if (c.opens) {
            EXPECT_EQ(h.model->phase(), Phase::unlocked);
            EXPECT_FALSE(h.model->errorMessage());
            // Each case must start locked, so a successful unlock is undone at once.
            h.lock();
        } else {
            EXPECT_EQ(h.model->phase(), Phase::locked);
            EXPECT_FALSE(h.model->vault()->isUnlocked());
            EXPECT_EQ(h.model->errorMessage(), std::optional<std::string>("Unlock failed \u2014 check your passphrase."));
        }
    }
    EXPECT_EQ(readFile(h.home.paths().vaultConfig), configBefore);
}

// A build without a server address says how to set one, before any passkey is asked for.
TEST(AppModel, ConnectingWithoutABuiltInServerSaysHowToSetOne) {
    // What a build without -DVAEL_DEFAULT_SERVER_URL holds.
    AppModelServices services;
    services.serverBaseURL = "https://vael.invalid/api/v1";
    ModelHarness h(std::move(services));
    h.create();
    // Connecting fails with the no-server message before anything else is tried.
    QCoro::waitFor(h.model->connectToServer("ana"));
    EXPECT_EQ(h.model->errorMessage(), std::optional<std::string>(std::string(AppModel::kConnectNoServer)));
    EXPECT_FALSE(h.model->isServerConnected());
    // Nothing about a server account is written to the configuration.
    EXPECT_FALSE(VaultConfigStore(h.home.paths().vaultConfig).load().serverAccount);
}

TEST(AppModel, AFolderOpenToOthersKeepsTheVaultLockedAndSaysWhatToDo) {
    ModelHarness h;
    auto& m = *h.model;
    m.bootstrap();
    h.create();
    h.lock();
    const auto folder = folderOf(h.home.paths().replica);
    ::chmod(folder.c_str(), 0755);
    h.unlock();
    EXPECT_EQ(m.phase(), Phase::locked);
    EXPECT_FALSE(m.vault()->isUnlocked());
    EXPECT_FALSE(testing::fileExists(h.socket()));
    ASSERT_TRUE(m.errorMessage());
    // The message tells the user the command that closes the folder to others.
    EXPECT_NE(m.errorMessage()->find("chmod 700"), std::string::npos) << *m.errorMessage();
}

// Hands out the model's handler so a test can raise sleep or screen-lock events by hand.
class ScriptedLockEvents final : public SystemLockEventSource {
public:
    // Counts subscriptions and keeps the model's handler, which takes the completion to call once
    // the lock is done.
    void subscribe(std::function<void(std::function<void()>)> onLockEvent) override {
        ++subscriptions;
        handler = std::move(onLockEvent);
    }
    int subscriptions = 0;
    std::function<void(std::function<void()>)> handler;
};

TEST(AppModel, ASystemLockEventIsDoneOnlyOnceTheVaultIsLocked) {
    auto events = std::make_shared<ScriptedLockEvents>();
    AppModelServices services;
    services.systemLockEvents = events;
    ModelHarness h(std::move(services));
    auto& m = *h.model;
    m.bootstrap();
    // Bootstrapping twice must subscribe only once, or each event would lock twice.
    m.bootstrap();
    EXPECT_EQ(events->subscriptions, 1);
    h.create();
    ASSERT_EQ(m.phase(), Phase::unlocked);

    bool done = false;
    bool lockedWhenDone = false;
    // The completion records whether the vault was already shut at the moment it was called.
    events->handler([&] {
        done = true;
        lockedWhenDone = !m.vault()->isUnlocked() && m.phase() == Phase::locked;
    });
    // The completion arrives after the handler returns, so the test polls for it.
    EXPECT_TRUE(testing::spinUntil([&] { return done; }));
    EXPECT_TRUE(lockedWhenDone);
    EXPECT_FALSE(testing::fileExists(h.socket()));

    // Nothing open: done at once.
    done = false;
    events->handler([&] { done = true; });
    EXPECT_TRUE(done);
}

TEST(AppModel, OnboardingThatCannotWriteReportsItAndStaysInOnboarding) {
    ModelHarness h;
    h.model->bootstrap();
    // A folder where the file should go: the write fails whoever runs the test.
    std::filesystem::create_directory(h.home.paths().vaultConfig);
    h.create();
    ASSERT_TRUE(h.model->errorMessage());
    // Only the prefix is fixed; the rest of the message names the write error.
    EXPECT_TRUE(h.model->errorMessage()->starts_with("Could not create the vault: ")) << *h.model->errorMessage();
    EXPECT_EQ(h.model->phase(), Phase::onboarding);
    EXPECT_FALSE(h.model->vault()->isUnlocked());
    EXPECT_FALSE(testing::fileExists(h.socket()));
}

TEST(AppModel, OnboardingGoesOnOnlyOverItsOwnConfiguration) {
    ModelHarness h;
    h.model->bootstrap();
    // The first try writes the configuration, then cannot open the session.
    h.failItemSource = [] { throw std::runtime_error("no source"); };
    h.create();
    ASSERT_TRUE(h.model->errorMessage());
    EXPECT_EQ(h.model->phase(), Phase::onboarding);
    // These bytes prove below that the refused onboarding left the file as it was.
    const auto written = readFile(h.home.paths().vaultConfig);
    ASSERT_FALSE(written.empty());

    // Another vault over it is refused and changes nothing; the same vault again goes on.
    h.failItemSource = nullptr;
    // A different vault made with another passphrase and without a recovery phrase.
    const auto other = VaultCrypto::createVault(SecureBytes(std::string_view("other")), false, testing::kFastCost);
    QCoro::waitFor(h.model->completeOnboarding(other, SecureBytes(std::string_view("other"))));
    EXPECT_EQ(h.model->errorMessage(),
              "Could not create the vault: a vault already exists on this computer \u2014 unlock it instead.");
    EXPECT_EQ(readFile(h.home.paths().vaultConfig), written);
    EXPECT_FALSE(h.model->vault()->isUnlocked());
    // Onboarding the harness's own vault again gets past the existing file and opens.
    h.create();
    EXPECT_EQ(h.model->phase(), Phase::unlocked);
    EXPECT_FALSE(h.model->errorMessage());
}

TEST(AppModel, OverlappingUnlocksOpenOneSession) {
    ModelHarness h;
    h.create();
    h.lock();
    // Not awaited yet, so the model is still opening while the calls below run.
    auto first = h.model->unlock(SecureBytes(std::string_view(testing::kPassphrase)));
    EXPECT_TRUE(h.model->isOpening());
    // Neither a second attempt nor the unlock screen's own opening starts anything.
    QCoro::waitFor(h.model->unlock(SecureBytes(std::string_view("wrong"))));
    QCoro::waitFor(h.model->finishSession());
    QCoro::waitFor(first);
    EXPECT_EQ(h.model->phase(), Phase::unlocked);
    // One context came from creating the vault; the overlapping calls added exactly one more.
    EXPECT_EQ(h.contexts.size(), 2u);
    EXPECT_FALSE(h.model->errorMessage());

    // While open, an unlock does nothing at all.
    h.unlock("wrong");
    EXPECT_FALSE(h.model->errorMessage());
    EXPECT_EQ(h.contexts.size(), 2u);
}

TEST(AppModel, ASleepDuringAnOpeningKeepsTheVaultLocked) {
    ModelHarness h;
    h.create();
    h.lock();
    auto opening = h.model->unlock(SecureBytes(std::string_view(testing::kPassphrase)));
    // A system lock arriving mid-opening must win once the opening ends.
    h.model->lockForSystemEvent();
    QCoro::waitFor(opening);
    // Settling lets any work queued by the opening run before the checks.
    testing::settle();
    EXPECT_EQ(h.model->phase(), Phase::locked);
    EXPECT_FALSE(h.model->hasSession());
    EXPECT_FALSE(h.model->vault()->isUnlocked());
    EXPECT_FALSE(testing::fileExists(h.socket()));
}

TEST(AppModel, BootstrapLeavesAnOpenSessionAlone) {
    ModelHarness h;
    h.create();
    // A second bootstrap must not drop the unlocked phase or the socket.
    h.model->bootstrap();
    EXPECT_EQ(h.model->phase(), Phase::unlocked);
    EXPECT_TRUE(testing::fileExists(h.socket()));
}

// MARK: - invites

TEST(AppModel, AnInviteWaitsForTheSessionAndTheLockDropsIt) {
    ModelHarness h;
    h.create();
    h.lock();
    // An invite that arrives while locked is held, and shown only once the unlock succeeds.
    h.model->handleInviteURL("https://h.example/invite#tok");
    EXPECT_EQ(h.model->phase(), Phase::locked);
    h.unlock();
    EXPECT_EQ(h.model->phase(), Phase::acceptingInvite);
    // Dismissing returns to unlocked with the session still open.
    h.model->dismissInvite();
    EXPECT_EQ(h.model->phase(), Phase::unlocked);
    // The custom-scheme form carries its token as the last path part.
    h.model->handleInviteURL("vael://invite/other");
    EXPECT_EQ(h.model->phase(), Phase::acceptingInvite);
    EXPECT_EQ(h.model->pendingInvite(), std::optional<PendingInvite>(PendingInvite{"other"}));
    // A web address that is not an invite leaves the pending one unchanged.
    h.model->handleInviteURL("https://h.example/elsewhere");
    EXPECT_EQ(h.model->pendingInvite()->token, "other");
    h.lock();
    EXPECT_FALSE(h.model->pendingInvite());
}

// MARK: - system events, idle watch and kill switch

TEST(AppModel, SystemEventsLockEveryOpenSession) {
    // Both phases that hold a session, with and without a pending invite, must end locked.
    for (bool invite : {false, true}) {
        ModelHarness h;
        h.create();
        if (invite) h.model->handleInviteURL("https://h.example/invite#tok");
        h.model->lockForSystemEvent();
        EXPECT_TRUE(testing::spinUntil([&] { return h.model->phase() == Phase::locked; })) << invite;
        EXPECT_FALSE(testing::fileExists(h.socket())) << invite;
    }
    ModelHarness h;
    h.model->bootstrap();
    // With no vault yet, a system event leaves onboarding as it is.
    h.model->lockForSystemEvent();
    testing::settle();
    EXPECT_EQ(h.model->phase(), Phase::onboarding);
}

TEST(AppModel, IdleWatchLocksAfterTheLimitInUnlockedAndAcceptingInvite) {
    for (bool invite : {false, true}) {
        ModelHarness h;
        h.create();
        // The limit is one minute: 30 s, then the invite, then 29 s more is 59 s, still open; the
        // next second reaches 60 s and locks, so entering the invite phase does not restart the
        // idle clock.
        h.model->setSetting(settings::autoLockMinutes, 1);
        h.timers->advance(30s);
        if (invite) h.model->handleInviteURL("https://h.example/invite#tok");
        h.timers->advance(29s);
        EXPECT_TRUE(h.model->hasSession()) << invite;
        h.timers->advance(1s);
        EXPECT_EQ(h.model->phase(), Phase::locked) << invite;
        EXPECT_FALSE(testing::fileExists(h.socket()));
    }
}

TEST(AppModel, UserInputAndAgentRequestsPostponeTheIdleLock) {
    ModelHarness h;
    h.create();
    h.model->setSetting(settings::autoLockMinutes, 1);
    // Six agent requests 20 s apart cover 120 s, twice the limit, and each one pushes the lock
    // back.
    for (int i = 0; i < 6; ++i) {
        h.timers->advance(20s);
        ASSERT_TRUE(testing::askSocket(h.socket(), R"({"op":"list"})"));
    }
    EXPECT_EQ(h.model->phase(), Phase::unlocked);
    // User activity noted every 20 s postpones the lock in the same way.
    for (int i = 0; i < 6; ++i) {
        h.timers->advance(20s);
        h.model->noteUserActivity();
    }
    EXPECT_EQ(h.model->phase(), Phase::unlocked);
    // 90 s with no activity passes the 60 s limit.
    h.timers->advance(90s);
    EXPECT_EQ(h.model->phase(), Phase::locked);
}

TEST(AppModel, HugeOrZeroMinutesNeverLock) {
    // Zero and negative values mean no limit; the maximum, and the smallest value whose product by
    // 60 passes the qint64 maximum, would overflow if turned into seconds; after two hours none of
    // them has locked.
    for (qint64 minutes : {qint64{0}, qint64{-3}, std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max() / 60 + 1}) {
        ModelHarness h;
        h.create();
        h.model->setSetting(settings::autoLockMinutes, minutes);
        h.timers->advance(std::chrono::hours(2));
        EXPECT_EQ(h.model->phase(), Phase::unlocked) << minutes;
    }
}

TEST(AppModel, AutoLockMinutesAreWrittenOnlyWhenTheyChangeWhatTheFileHolds) {
    ModelHarness h;
    h.model->setSetting(settings::autoLockMinutes, 5);  // no file yet: memory only
    EXPECT_FALSE(testing::fileExists(h.home.paths().vaultConfig));
    h.create();
    VaultConfigStore store(h.home.paths().vaultConfig);
    // The 5 set before the file existed is not written when the vault is created.
    EXPECT_FALSE(store.load().settings.autoLockMinutes);

    h.model->setSetting(settings::autoLockMinutes, 60);  // absent counts as 60
    EXPECT_FALSE(store.load().settings.autoLockMinutes);
    h.model->setSetting(settings::autoLockMinutes, 15);
    EXPECT_EQ(store.load().settings.autoLockMinutes, std::optional<std::int64_t>(15));
    // A change made by someone else in between survives.
    store.update([](VaultConfig& c) { c.serverBootstrapped = true; });
    h.model->setSetting(settings::autoLockMinutes, 20);
    EXPECT_EQ(store.load().settings.autoLockMinutes, std::optional<std::int64_t>(20));
    EXPECT_EQ(store.load().serverBootstrapped, std::optional<bool>(true));

    writeFile(store.path(), "{");
    // The unreadable file makes the save fail: the error is shown, yet the model still uses the
    // new value.
    h.model->setSetting(settings::autoLockMinutes, 25);
    EXPECT_EQ(h.model->errorMessage(), std::optional<std::string>("Couldn't save the auto-lock setting."));
    EXPECT_EQ(h.model->setting(settings::autoLockMinutes), 25);
}

TEST(AppModel, KillSwitchReachesTheCellAndSurvivesTheLock) {
    ModelHarness h;
    QSignalSpy changes(h.model.get(), &AppModel::killSwitchEnabledChanged);
    h.create();
    h.model->setKillSwitchEnabled(true);
    // Setting the value it already holds emits nothing, so two calls give one signal.
    h.model->setKillSwitchEnabled(true);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(h.model->killSwitch()->value());
    h.lock();
    // The cell keeps its value across a lock and a new session.
    h.unlock();
    EXPECT_TRUE(h.model->killSwitch()->value());
    h.model->setKillSwitchEnabled(false);
    EXPECT_FALSE(h.model->killSwitch()->value());
}

// MARK: - capture

TEST(AppModel, LockAnswersEveryWaitingCaptureWithNothing) {
    ModelHarness h;
    h.create();
    auto presenter = h.model->liveCapture();
    // present blocks its caller until answered, so each request runs on its own thread.
    auto first = std::async(std::launch::async, [&] { return presenter->present("https://a.example", "A", {}); });
    ASSERT_TRUE(testing::spinUntil([&] { return presenter->pending().has_value(); }));
    // The second request queues behind the first; only the first is pending.
    auto second = std::async(std::launch::async, [&] { return presenter->present("https://b.example", std::nullopt, {}); });
    testing::settle();
    EXPECT_EQ(presenter->pending()->origin, "https://a.example");
    // Locking answers both waiting requests with no credential and clears the pending one.
    h.lock();
    EXPECT_FALSE(first.get());
    EXPECT_FALSE(second.get());
    EXPECT_FALSE(presenter->pending());
    // With no session, a request is answered at once.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return presenter->present("https://c.example", std::nullopt, {}); }).get());
}

}  // namespace
}  // namespace vael
