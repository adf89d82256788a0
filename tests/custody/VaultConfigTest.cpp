/*
 * Tests how a vault configuration is turned into JSON text and back, and how it is kept on disk.
 * encodeVaultConfig writes one line of JSON with the three required keys first, then only the
 * optional fields that are set. decodeVaultConfig tells absent, null and false apart, and rejects
 * damaged text as a whole with a Malformed error. VaultConfigStore saves files readable only by
 * their owner and replaces them in one step, so a failed write leaves the old file. It reports
 * paths it cannot look at as Unreadable, and its update re-reads the file before applying a
 * change.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "FileSizeLimit.h"
#include "TempFolder.h"
#include "app/custody/VaultConfig.h"
#include "crypto/VaultCrypto.h"

using namespace vael;
using vael::test::TempFolder;

namespace {

VaultConfig newConfig() {
    // Built once and shared by every call, so key derivation runs only once. Every newConfig()
    // then holds the same keys, which lets later checks compare a decoded config against a fresh
    // newConfig().
    static const NewVault vault =
        VaultCrypto::createVault(SecureBytes(std::string_view("correct horse")), false, Argon2Cost{1, 8192});
    return VaultConfig::fromNewVault(vault);
}

nlohmann::json parsed(const std::string& text) { return nlohmann::json::parse(text); }

}  // namespace

TEST(VaultConfig, NewVaultWritesExactlyTheThreeRequiredKeysInOrder) {
    const auto text = encodeVaultConfig(newConfig());
    // ordered_json keeps keys in the order the text gives them. Plain json would sort them and
    // hide the order being checked.
    const auto object = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"wrappedKeys", "accountPublicKeys", "wrappedAccountPrivKeys"}));
    // No newline means the text is written compactly, on a single line.
    EXPECT_EQ(text.find('\n'), std::string::npos);

    const auto back = decodeVaultConfig(text);
    EXPECT_FALSE(back.serverAccount);
    EXPECT_FALSE(back.serverBootstrapped);
    EXPECT_FALSE(back.settings.autoLockMinutes);
    EXPECT_EQ(back.wrappedAccountPrivKeys, newConfig().wrappedAccountPrivKeys);
    EXPECT_EQ(back.accountPublicKeys, newConfig().accountPublicKeys);
    // Only the count of wrapped keys is compared, not their contents.
    EXPECT_EQ(back.wrappedKeys.size(), newConfig().wrappedKeys.size());
}

// Files written before keep reading, and a file written now reads the same in an older build: every
// key keeps its place.
TEST(VaultConfig, AFullConfigurationWritesEveryKeyInItsPlace) {
    auto config = newConfig();
    config.serverAccount = ServerAccount{"https://vault.example.org", "ana", "A1"};
    config.serverBootstrapped = false;
    // Zero is set on purpose: it must be written and read back as 0, not dropped as if it were
    // absent. Absent reads as the fallback of 60.
    config.settings.autoLockMinutes = 0;
    const auto object = nlohmann::ordered_json::parse(encodeVaultConfig(config));
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"wrappedKeys", "accountPublicKeys", "wrappedAccountPrivKeys",
                                              "serverAccount", "serverBootstrapped", "autoLockMinutes"}));
    EXPECT_EQ(object["serverAccount"].dump(),
              R"({"baseURL":"https://vault.example.org","handle":"ana","accountID":"A1"})");
    EXPECT_EQ(object["serverBootstrapped"], false);
    EXPECT_EQ(object["autoLockMinutes"], 0);
    const auto back = decodeVaultConfig(object.dump());
    EXPECT_EQ(back.serverAccount, config.serverAccount);
    EXPECT_EQ(back.serverBootstrapped, std::optional<bool>(false));
    EXPECT_EQ(settings::autoLockMinutes.in(back.settings), 0);
    EXPECT_EQ(settings::autoLockMinutes.in(newConfig().settings), 60);  // absent reads as its fallback
}

TEST(VaultConfig, OptionalFieldsTellAbsentNullAndFalseApart) {
    auto base = parsed(encodeVaultConfig(newConfig()));
    struct Case {
        const char* name;
        nlohmann::json extra;
        std::optional<bool> bootstrapped;
        std::optional<std::int64_t> minutes;
        bool hasAccount;
    } cases[] = {
        {"absent", nlohmann::json::object(), std::nullopt, std::nullopt, false},
        {"false", {{"serverBootstrapped", false}}, false, std::nullopt, false},
        {"true", {{"serverBootstrapped", true}}, true, std::nullopt, false},
        {"null flag and minutes", {{"serverBootstrapped", nullptr}, {"autoLockMinutes", nullptr}}, std::nullopt,
         std::nullopt, false},
        {"minutes", {{"autoLockMinutes", 15}}, std::nullopt, 15, false},
        {"null account", {{"serverAccount", nullptr}}, std::nullopt, std::nullopt, false},
        {"account and unknown key",
         {{"serverAccount", {{"baseURL", "https://vault.example.org"}, {"handle", "ana"}, {"accountID", "A1"}}},
          {"somethingNew", 3}},
         std::nullopt,
         std::nullopt,
         true},
    };
    for (const auto& c : cases) {
        auto doc = base;
        // update() overwrites top-level keys of the valid base, so a case adds or nulls fields
        // without touching the required ones. Explicit nulls stay in the text that is decoded.
        doc.update(c.extra);
        const auto config = decodeVaultConfig(doc.dump());
        EXPECT_EQ(config.serverBootstrapped, c.bootstrapped) << c.name;
        EXPECT_EQ(config.settings.autoLockMinutes, c.minutes) << c.name;
        EXPECT_EQ(config.serverAccount.has_value(), c.hasAccount) << c.name;
        // Writing it back keeps what was read and never writes null.
        EXPECT_EQ(encodeVaultConfig(config).find("null"), std::string::npos) << c.name;
        // A round trip keeps the flag in all three states: absent stays absent and false stays
        // false.
        EXPECT_EQ(decodeVaultConfig(encodeVaultConfig(config)).serverBootstrapped, c.bootstrapped) << c.name;
    }
}

TEST(VaultConfig, DamagedContentFailsAsAWhole) {
    auto base = parsed(encodeVaultConfig(newConfig()));
    // Each helper starts from a copy of the valid base, so every case damages exactly one thing.
    auto without = [&](const char* key) {
        auto doc = base;
        doc.erase(key);
        return doc.dump();
    };
    auto with = [&](const char* key, nlohmann::json value) {
        auto doc = base;
        doc[key] = std::move(value);
        return doc.dump();
    };
    // The cases are empty, non-JSON and non-object text, then each required key removed, then
    // wrong types. 18446744073709551615 is 2^64−1, which does not fit a signed 64-bit minute
    // count. The account cases lack a handle, have a bad URL, or are a bare string.
    const std::string cases[] = {
        "",
        "not json",
        "[]",
        without("wrappedKeys"),
        without("accountPublicKeys"),
        without("wrappedAccountPrivKeys"),
        with("wrappedKeys", "nope"),
        with("wrappedKeys", nlohmann::json::array({1})),
        with("wrappedAccountPrivKeys", "***"),
        with("serverBootstrapped", "yes"),
        with("autoLockMinutes", 1.5),
        with("autoLockMinutes", 18446744073709551615ull),
        with("serverAccount", {{"baseURL", "https://x.example"}, {"accountID", "A"}}),
        with("serverAccount", {{"baseURL", "not a url"}, {"handle", "h"}, {"accountID", "A"}}),
        with("serverAccount", "https://x.example"),
    };
    for (const auto& text : cases) {
        try {
            decodeVaultConfig(text);
            // Reached only when decoding accepts the text. Any exception other than
            // VaultConfigError escapes the loop and fails the test.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const VaultConfigError& error) {
            EXPECT_EQ(error.kind(), VaultConfigError::Kind::Malformed) << text;
        }
    }
}

TEST(VaultConfigStore, SavesPrivatelyAndReplacesInOneStep) {
    TempFolder folder;
    // The "Vael" folder does not exist yet, so the first save has to create it.
    VaultConfigStore store(folder / "Vael/vault.json");
    EXPECT_FALSE(store.exists());
    // A missing file still fails to load with VaultConfigError rather than yielding an empty
    // config.
    EXPECT_THROW(store.load(), VaultConfigError);

    auto config = newConfig();
    store.save(config);
    config.settings.autoLockMinutes = 5;
    // The second save replaces the first. The later listing shows that no temporary file is left
    // beside it.
    store.save(config);
    EXPECT_TRUE(store.exists());
    EXPECT_EQ(store.load().settings.autoLockMinutes, 5);
    // 0600 means the owner can read and write, and nobody else has any access.
    EXPECT_EQ(vael::test::modeOf(store.path()), 0600u);
    EXPECT_EQ(vael::test::namesIn(folder / "Vael"), std::vector<std::string>{"vault.json"});
}

// A configuration that cannot be looked at is not a missing one: onboarding over it would lose the
// vault, and "no configuration" would send its owner looking in the wrong place.
TEST(VaultConfigStore, AConfigurationThatCannotBeLookedAtIsNamedByItsCause) {
    TempFolder folder;
    // A link to itself makes any lookup under it fail with ELOOP rather than "not found".
    std::filesystem::create_directory_symlink(folder / "Vael", folder / "Vael");  // a loop: ELOOP
    VaultConfigStore store(folder / "Vael/vault.json");
    // exists() answers true because the failure is not "not found", so nothing treats the vault as
    // absent.
    EXPECT_TRUE(store.exists());
    try {
        store.load();
        ADD_FAILURE() << "loaded";
    } catch (const VaultConfigError& error) {
        EXPECT_EQ(error.kind(), VaultConfigError::Kind::Unreadable);
        EXPECT_EQ(std::string(error.what()), "The vault configuration at " + store.path() + " could not be read (" +
                                                  std::strerror(ELOOP) + "). Nothing was changed.");
    }
}

TEST(VaultConfigStore, InterruptedSaveKeepsTheOldFile) {
    TempFolder folder;
    VaultConfigStore store(folder / "vault.json");
    store.save(newConfig());
    const auto before = vael::test::contentsOf(store.path());

    // A file-size limit makes the write fail part-way.
    auto big = newConfig();
    // A 64 KiB handle makes the encoded file far larger than the 4096-byte limit below.
    big.serverAccount = ServerAccount{"https://x.example", std::string(64 * 1024, 'h'), "A"};
    {
        // The limit lasts only for this block, so later file reads in the test are not affected.
        vael::test::FileSizeLimit limit(4096);
        EXPECT_ANY_THROW(store.save(big));
    }

    // The old bytes are intact and no partial or temporary file remains.
    EXPECT_EQ(vael::test::contentsOf(store.path()), before);
    EXPECT_EQ(vael::test::namesIn(folder.path()), std::vector<std::string>{"vault.json"});
}

TEST(VaultConfigStore, ADirectoryExistsButDoesNotLoad) {
    TempFolder folder;
    ::mkdir((folder / "vault.json").c_str(), 0700);
    VaultConfigStore store(folder / "vault.json");
    EXPECT_TRUE(store.exists());
    try {
        store.load();
        ADD_FAILURE();
    } catch (const VaultConfigError& error) {
        EXPECT_EQ(error.kind(), VaultConfigError::Kind::Unreadable);
    }
}

TEST(VaultConfigStore, UpdateRereadsSoAnEarlierWriterKeepsItsChange) {
    TempFolder folder;
    VaultConfigStore store(folder / "vault.json");
    store.save(newConfig());
    // A writer that loaded long ago must not undo what another wrote since.
    store.update([](VaultConfig& c) { c.serverBootstrapped = true; });
    store.update([](VaultConfig& c) { c.settings.autoLockMinutes = 30; });
    const auto now = store.load();
    EXPECT_EQ(now.serverBootstrapped, true);
    EXPECT_EQ(now.settings.autoLockMinutes, 30);
}
