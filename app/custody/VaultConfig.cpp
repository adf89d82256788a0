/*
 * Reads and writes vault.json for the VaultConfig type and guards the file on disk. Decoding is
 * strict: every fault it finds ends in `malformed`, which throws VaultConfigError(Malformed). The
 * settings are not listed here by hand; each row of VAEL_VAULT_SETTINGS expands into one encode,
 * decode and fallback step. VaultConfigStore classifies what lies at the path with lstat before
 * reading. `update` serialises read, change and write under one lock shared by every store in the
 * process.
 */
#include "app/custody/VaultConfig.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <nlohmann/json.hpp>

#include "app/custody/PrivateFiles.h"
#include "core/Base64.h"
#include "crypto/CryptoError.h"

namespace vael {

namespace {

using ordered_json = nlohmann::ordered_json;
using json = nlohmann::json;

// Every message is prefixed "vault.json is damaged: ", so a caller can show it as it stands.
[[noreturn]] void malformed(const std::string& what) {
    throw VaultConfigError(VaultConfigError::Kind::Malformed, "vault.json is damaged: " + what);
}

// An absolute URL: a scheme, a colon, and no white space or control characters.
bool isAbsoluteURL(std::string_view text) {
    // A scheme and a remainder must both be non-empty: "https:" fails because its colon is the
    // last character, while "x:y" passes.
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

// A JSON null counts the same as a missing key: required keys throw, and optional ones read as
// absent.
const json* member(const json& object, const char* key, bool required) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        if (required) malformed(std::string("\"") + key + "\" is missing");
        return nullptr;
    }
    return &*it;
}

std::string text(const json& object, const char* key) {
    const json* value = member(object, key, true);
    if (!value->is_string()) malformed(std::string("\"") + key + "\" is not text");
    return value->get<std::string>();
}

ServerAccount decodeServerAccount(const json& value) {
    if (!value.is_object()) malformed("\"serverAccount\" is not an object");
    // Braced initialisation runs left to right, so when several keys are missing, "baseURL" is the
    // one reported.
    ServerAccount account{text(value, "baseURL"), text(value, "handle"), text(value, "accountID")};
    if (!isAbsoluteURL(account.baseURL)) malformed("\"baseURL\" is not a URL");
    return account;
}

// The optional value at `key`, checked by its type: the one place a type decides what reads.
template <typename T>
std::optional<T> checked(const json& root, const std::string& key) {
    const json* value = member(root, key.c_str(), false);
    if (!value) return std::nullopt;
    if constexpr (std::is_same_v<T, bool>) {
        if (!value->is_boolean()) malformed("\"" + key + "\" is not true or false");
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        if (!value->is_number_integer()) malformed("\"" + key + "\" is not a whole number");
        // A value that only fits unsigned, such as 9223372036854775808, parses as unsigned and is
        // rejected here. A fractional value such as 60.0 already failed the integer check above.
        if (value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX)
            malformed("\"" + key + "\" is out of range");
    } else {
        // Fires only when `checked` is instantiated with a type not handled above, so adding a
        // setting of a new type fails to compile until its check exists.
        static_assert(sizeof(T) == 0, "a value of this type has no check: add one here");
    }
    return value->get<T>();
}

template <typename T>
void encodeSetting(ordered_json& out, const VaultSettings& settings, const SettingRow<T>& row) {
    // An absent setting writes no key, so it reads back as absent and keeps taking its fallback
    // rather than freezing the current one.
    if (const auto& value = settings.*row.member) out[std::string(row.key)] = *value;
}

template <typename T>
void decodeSetting(const json& root, VaultSettings& settings, const SettingRow<T>& row) {
    // Always assigns, so a key missing from the file resets the member to absent.
    settings.*row.member = checked<T>(root, std::string(row.key));
}

std::mutex& updateLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

VaultSettings withFallbacks(const VaultSettings& stored) {
    VaultSettings all;
// Each row takes the stored value, or the row's fallback when it is absent: with autoLockMinutes
// unset, the result holds 60.
#define VAEL_SETTING_WITH_FALLBACK(name, ...) all.name = settings::name.in(stored);
    VAEL_VAULT_SETTINGS(VAEL_SETTING_WITH_FALLBACK)
#undef VAEL_SETTING_WITH_FALLBACK
    return all;
}

// The server account, bootstrap flag and settings stay absent.
VaultConfig VaultConfig::fromNewVault(const NewVault& vault) {
    VaultConfig config;
    config.wrappedKeys = vault.wrappedKeys;
    config.accountPublicKeys = vault.accountPublicKeys;
    config.wrappedAccountPrivKeys = vault.wrappedAccountPrivKeys;
    return config;
}

std::string encodeVaultConfig(const VaultConfig& config) {
    ordered_json out = ordered_json::object();
    out["wrappedKeys"] = config.wrappedKeys;
    out["accountPublicKeys"] = config.accountPublicKeys;
    // Written as standard Base64 text; decoding below uses the same variant.
    out["wrappedAccountPrivKeys"] = base64Encode(config.wrappedAccountPrivKeys, Base64Variant::Standard);
    if (config.serverAccount) {
        out["serverAccount"] = ordered_json{{"baseURL", config.serverAccount->baseURL},
                                            {"handle", config.serverAccount->handle},
                                            {"accountID", config.serverAccount->accountID}};
    }
    if (config.serverBootstrapped) out["serverBootstrapped"] = *config.serverBootstrapped;
#define VAEL_ENCODE_SETTING(name, ...) encodeSetting(out, config.settings, settings::name);
    VAEL_VAULT_SETTINGS(VAEL_ENCODE_SETTING)
#undef VAEL_ENCODE_SETTING
    return out.dump();
}

VaultConfig decodeVaultConfig(std::string_view text) {
    // With exceptions off, bad JSON yields a discarded value instead of throwing.
    const json root = json::parse(text, nullptr, false);
    if (root.is_discarded()) malformed("not JSON");
    if (!root.is_object()) malformed("not a JSON object");
    VaultConfig config;
    // Failures converting the key records become Malformed. A VaultConfigError thrown by `member`
    // or `malformed` is not caught by these handlers and keeps its own message.
    try {
        const json* keys = member(root, "wrappedKeys", true);
        if (!keys->is_array()) malformed("\"wrappedKeys\" is not a list");
        config.wrappedKeys = keys->get<std::vector<WrappedKey>>();
        // No type check comes first; a wrong shape surfaces as a conversion exception caught
        // below.
        config.accountPublicKeys = member(root, "accountPublicKeys", true)->get<AccountPublicKeys>();
    } catch (const VaelCryptoError&) {
        malformed("a key record does not read");
    } catch (const json::exception&) {
        malformed("a key record does not read");
    }
    const json* priv = member(root, "wrappedAccountPrivKeys", true);
    if (!priv->is_string()) malformed("\"wrappedAccountPrivKeys\" is not text");
    auto bytes = base64Decode(priv->get_ref<const std::string&>(), Base64Variant::Standard);
    if (!bytes) malformed("\"wrappedAccountPrivKeys\" is not Base64");
    config.wrappedAccountPrivKeys = std::move(*bytes);
    // Optional as a whole, but once present every one of its three fields is required.
    if (const json* account = member(root, "serverAccount", false)) config.serverAccount = decodeServerAccount(*account);
    config.serverBootstrapped = checked<bool>(root, "serverBootstrapped");
#define VAEL_DECODE_SETTING(name, ...) decodeSetting(root, config.settings, settings::name);
    VAEL_VAULT_SETTINGS(VAEL_DECODE_SETTING)
#undef VAEL_DECODE_SETTING
    return config;
}

namespace {

// Nothing can be at the path; any other failure to look may hide a vault's configuration.
bool certainlyAbsent(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

// lstat does not follow links, so a dangling link counts as present. Any error other than ENOENT
// or ENOTDIR, such as EACCES, also counts as present.
bool VaultConfigStore::exists() const {
    struct stat st {};
    return ::lstat(path_.c_str(), &st) == 0 || !certainlyAbsent(errno);
}

SaveOutcome VaultConfigStore::save(const VaultConfig& config) const {
    return writePrivateFileAtomically(path_, encodeVaultConfig(config));
}

VaultConfig VaultConfigStore::load() const {
    struct stat st {};
    // Only ENOENT or ENOTDIR means Missing; any other failure leaves open that a vault is there,
    // so it is reported as Unreadable.
    if (::lstat(path_.c_str(), &st) != 0) {
        if (certainlyAbsent(errno))
            throw VaultConfigError(VaultConfigError::Kind::Missing, "There is no vault configuration at " + path_ + ".");
        throw VaultConfigError(VaultConfigError::Kind::Unreadable, "The vault configuration at " + path_ +
                                                                       " could not be read (" + std::strerror(errno) +
                                                                       "). Nothing was changed.");
    }
    // A link, folder or device at the path is refused rather than followed.
    if (!S_ISREG(st.st_mode))
        throw VaultConfigError(VaultConfigError::Kind::Unreadable,
                               path_ + " is not a file; move it away to create a new vault.");
    // An empty result from readPrivateFile is reported as Missing.
    auto contents = readPrivateFile(path_);
    if (!contents)
        throw VaultConfigError(VaultConfigError::Kind::Missing, "There is no vault configuration at " + path_ + ".");
    return decodeVaultConfig(*contents);
}

VaultConfig VaultConfigStore::update(const std::function<void(VaultConfig&)>& change) const {
    // The lock covers load, change and save together, and it is released if any of them throws. If
    // `load` throws, `change` never runs; the SaveOutcome is dropped and the changed config is
    // returned.
    std::lock_guard guard(updateLock());
    VaultConfig config = load();
    change(config);
    save(config);
    return config;
}

}  // namespace vael
