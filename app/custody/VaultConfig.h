#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/custody/PrivateFiles.h"
#include "core/Bytes.h"
#include "crypto/KeyRecords.h"

namespace vael {

// The server account a vault is connected to.
struct ServerAccount {
    std::string baseURL;  // absolute URL text
    std::string handle;
    std::string accountID;
    bool operator==(const ServerAccount&) const = default;
};

// The owner's settings vault.json keeps, one row each, in the order the file writes them (last). The
// members of VaultSettings, the file's reading and writing of them, and the model's setting() and
// setSetting() all follow from these rows: a new setting is a row here, its control in SettingsView and
// its test.
//
// X(name in code and in the file, type, what an absent value means, the sentence shown when a change
//   cannot be saved)
//
// A value is checked by its type when the file is read (`checked` in VaultConfig.cpp): a bool is
// true or false, a std::int64_t a whole number in range; anything else fails the file as damaged, and
// null reads as absent.
// clang-format off
#define VAEL_VAULT_SETTINGS(X) \
    X(autoLockMinutes, std::int64_t, 60, "Couldn't save the auto-lock setting.")
// clang-format on

// The settings a vault.json holds; an absent one means its row's fallback.
struct VaultSettings {
#define VAEL_VAULT_SETTING_MEMBER(name, Type, fallback, saveFailed) std::optional<Type> name;
    VAEL_VAULT_SETTINGS(VAEL_VAULT_SETTING_MEMBER)
#undef VAEL_VAULT_SETTING_MEMBER
    bool operator==(const VaultSettings&) const = default;
};

// One row of VAEL_VAULT_SETTINGS.
template <typename T>
struct SettingRow {
    std::string_view key;
    std::optional<T> VaultSettings::*member;
    T fallback;
    std::string_view saveFailed;

    // What `settings` hold, an absent value read as the fallback.
    T in(const VaultSettings& settings) const { return (settings.*member).value_or(fallback); }
};

namespace settings {
#define VAEL_VAULT_SETTING_ROW(name, Type, fallback, saveFailed) \
    inline constexpr SettingRow<Type> name{#name, &VaultSettings::name, fallback, saveFailed};
VAEL_VAULT_SETTINGS(VAEL_VAULT_SETTING_ROW)
#undef VAEL_VAULT_SETTING_ROW
}  // namespace settings

// Every setting with a value: an absent one takes its row's fallback.
VaultSettings withFallbacks(const VaultSettings& stored);

// Everything known about a vault before it is unlocked: "vault.json". Holds nothing in the clear.
struct VaultConfig {
    std::vector<WrappedKey> wrappedKeys;
    AccountPublicKeys accountPublicKeys;
    Bytes wrappedAccountPrivKeys;
    std::optional<ServerAccount> serverAccount;
    std::optional<bool> serverBootstrapped;  // the default project and group are registered on the server
    VaultSettings settings;

    // A fresh configuration for a vault just created; nothing else of the new vault is kept.
    static VaultConfig fromNewVault(const NewVault& vault);
};

class VaultConfigError : public std::runtime_error {
public:
    enum class Kind {
        Missing,    // nothing at the path
        Unreadable, // something there that is not a readable file
        Malformed,  // not JSON, a required key missing, or a value of the wrong type
    };
    VaultConfigError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The compact JSON of the file; decoding is strict (null reads as absent, unknown keys are ignored).
std::string encodeVaultConfig(const VaultConfig& config);
VaultConfig decodeVaultConfig(std::string_view json);  // throws VaultConfigError(Malformed)

class VaultConfigStore {
public:
    explicit VaultConfigStore(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    // Whether anything is, or may be, at the path (a folder that cannot be searched may hide a file);
    // reads nothing.
    bool exists() const;
    // Replaces the file in one step; a failure throws and leaves the old file as it was. A folder
    // that could not be flushed after the file was replaced is no failure: it answers notYetFlushed.
    SaveOutcome save(const VaultConfig& config) const;
    // Throws VaultConfigError, or PrivateFileError when the folder is not private.
    VaultConfig load() const;
    // Reads the file afresh, lets `change` alter only the fields its caller owns, and writes it back,
    // all under one lock, so a writer that waited on the network cannot undo another's change.
    VaultConfig update(const std::function<void(VaultConfig&)>& change) const;

private:
    std::string path_;
};

}  // namespace vael
