// Unlock methods: wrapping the vault key for each, opening it with one, and the recovery texts.

#include "crypto/VaultCrypto.h"

#include <optional>
#include <mutex>
#include <shared_mutex>

#include "crypto/Base32.h"
#include "crypto/KeyDerivationChild.h"
#include "crypto/VaultCryptoSession.h"

namespace vael {

using namespace cryptodetail;
using namespace vaultcryptodetail;

namespace {

// crypto_kdf derives the account-key, group-wrap and group-naming keys from the one vault key
// under this eight-byte context and the ids below; changing the context or an id changes every
// derived key, and stored account keys and group wrappings would no longer open.
constexpr char kSubkeyContext[crypto_kdf_CONTEXTBYTES + 1] = "vaelvk01";
constexpr std::uint64_t kAccountKeysSubkey = 1;
constexpr std::uint64_t kGroupKeysSubkey = 2;
constexpr std::uint64_t kGroupNamingSubkey = 3;

// kSaltBytes equals crypto_pwhash_SALTBYTES, so freshParams' salt passes usable() for both
// selectors.
constexpr std::size_t kSaltBytes = 16;
// A 20-byte recovery code is 160 bits, exactly 32 Base32 characters, shown as eight groups of
// four.
constexpr std::size_t kRecoveryCodeBytes = 20;
constexpr std::size_t kPhraseCheckBytes = 3;
constexpr std::size_t kMinPrfOutputBytes = 16;
// Upper bounds on stored Argon2id parameters, so a crafted file cannot exhaust the machine.
constexpr std::uint64_t kMaxOpsLimit = 32;
// 2 << 30 is 2 GiB of Argon2id memory.
constexpr std::uint64_t kMaxMemLimit = 2ull << 30;

constexpr std::string_view kPassphraseInfo = "vael/passphrase-kek/v1";
constexpr std::string_view kRecoveryInfo = "vael/recovery-kek/v1";

// Every stored or new parameter set must pass this before a key is derived from it: info of 1 to
// 128 bytes; for HKDF a salt of 16 to 64 bytes; for Argon2id a salt of exactly
// crypto_pwhash_SALTBYTES and costs between libsodium's minimum and the caps above, so opsLimit 3
// passes and 33 does not.
bool usable(const KdfParams& p) {
    if (p.info.empty() || p.info.size() > 128) return false;
    switch (p.selector) {
        case KdfSelector::hkdfSha256:
            return p.salt.size() >= kSaltBytes && p.salt.size() <= 64;
        case KdfSelector::argon2id:
            return p.salt.size() == crypto_pwhash_SALTBYTES && p.opsLimit >= crypto_pwhash_OPSLIMIT_MIN &&
                   p.opsLimit <= kMaxOpsLimit && p.memLimit >= crypto_pwhash_MEMLIMIT_MIN &&
                   p.memLimit <= kMaxMemLimit;
    }
    // A selector byte from storage that names neither case falls past the switch and is refused
    // here.
    return false;
}

// Any selector other than hkdfSha256 is taken as Argon2id, so callers run usable() first. Argon2id
// is tried in a child process; only when that gives no key is it run in this process, where a
// failure throws Code::Internal. The info string is used only by HKDF.
SecureBytes deriveKek(const SecureBytes& secret, const KdfParams& p) {
    if (p.selector == KdfSelector::hkdfSha256) return hkdfSha256(secret.data(), secret.size(), p.salt, p.info, kKeyBytes);
    if (auto kek = deriveInChildProcess(secret, p.salt, p.opsLimit, p.memLimit, kKeyBytes)) return std::move(*kek);
    SecureBytes kek(kKeyBytes);
    if (!deriveArgon2id({kek.data(), kek.size()}, {secret.data(), secret.size()}, p.salt, p.opsLimit, p.memLimit))
        fail(Code::Internal, "the passphrase key derivation ran out of memory");
    return kek;
}

// The associated data binds the method and every derivation parameter, so an envelope whose stored
// method, salt, costs or info were changed no longer opens. Layout: label data, method byte, then
// 0 when there are no parameters, or 1, the selector, salt and info each after a four-byte
// big-endian length, and both costs as eight bytes each; a recovery code's zero costs give sixteen
// zero bytes.
Bytes vaultKeyAd(UnlockMethod method, const std::optional<KdfParams>& params) {
    Bytes ad = associatedData("vael/vault-key");
    ad.push_back(static_cast<std::uint8_t>(method));
    if (!params) {
        ad.push_back(0);
        return ad;
    }
    ad.push_back(1);
    ad.push_back(static_cast<std::uint8_t>(params->selector));
    appendBigEndian32(ad, static_cast<std::uint32_t>(params->salt.size()));
    appendBytes(ad, params->salt.data(), params->salt.size());
    appendBigEndian64(ad, params->opsLimit);
    appendBigEndian64(ad, params->memLimit);
    appendBigEndian32(ad, static_cast<std::uint32_t>(params->info.size()));
    appendBytes(ad, reinterpret_cast<const std::uint8_t*>(params->info.data()), params->info.size());
    return ad;
}

WrappedKey wrapVaultKey(const SecureBytes& vaultKey, UnlockMethod method, KdfParams params, const SecureBytes& kek) {
    WrappedKey key;
    key.method = method;
    // The associated data is built from params before they are moved into the result.
    key.sealedKey = envelopeSeal(kek, vaultKey.data(), vaultKey.size(), vaultKeyAd(method, params));
    key.kdfParams = std::move(params);
    return key;
}

// An envelope that fails to open, or opens to a key of the wrong length, gives nullopt so the
// caller can go on to the next wrapped key; every VaelCryptoError is treated alike.
std::optional<SecureBytes> tryOpenVaultKey(const WrappedKey& key, const SecureBytes& kek) {
    try {
        SecureBytes vaultKey = envelopeOpen(kek, key.sealedKey, vaultKeyAd(key.method, key.kdfParams));
        if (vaultKey.size() == kKeyBytes) return vaultKey;
    } catch (const VaelCryptoError&) {
        // The wrong key is what this asks about: it opens nothing.
    }
    return std::nullopt;
}

SecureBytes subkey(const SecureBytes& vaultKey, std::uint64_t id) {
    SecureBytes out(kKeyBytes);
    crypto_kdf_derive_from_key(out.data(), out.size(), id, kSubkeyContext, vaultKey.data());
    return out;
}

Bytes accountKeysAd() { return associatedData("vael/account-keys"); }

// Each call draws a new random salt, so no two wrappings share one; HKDF callers pass zero costs.
KdfParams freshParams(KdfSelector selector, std::uint64_t ops, std::uint64_t mem, std::string_view info) {
    return KdfParams{selector, randomBytes(kSaltBytes), ops, mem, std::string(info)};
}

// The cost is checked with the same usable() that unlock applies, so no vault can be made whose
// passphrase wrapping unlock would skip.
KdfParams passphraseParams(Argon2Cost cost) {
    KdfParams params = freshParams(KdfSelector::argon2id, cost.opsLimit, cost.memLimit, kPassphraseInfo);
    if (!usable(params)) fail(Code::InvalidArgument, "the Argon2id cost is out of range");
    return params;
}

// Groups of four Base32 characters joined by "-".
SecureBytes groupedText(const SecureBytes& raw) {
    std::string encoded = base32Encode(raw.data(), raw.size());
    SecureBytes text;
    // The buffer has room for one separator per four characters, one more than needed when the
    // length is a multiple of four, and is cut to n afterwards: 32 characters make 39.
    text.resize(encoded.size() + encoded.size() / 4);
    std::size_t n = 0;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (i > 0 && i % 4 == 0) text[n++] = '-';
        text[n++] = static_cast<std::uint8_t>(encoded[i]);
    }
    text.resize(n);
    // The encoding is a secret held in an ordinary string, so it is wiped before it is freed.
    sodium_memzero(encoded.data(), encoded.size());
    return text;
}

// Separators and white space are ignored; case does not matter.
std::optional<SecureBytes> parseGroupedText(const SecureBytes& text, std::size_t expectedBytes) {
    SecureBytes cleaned;
    cleaned.resize(text.size());
    std::size_t n = 0;
    for (std::uint8_t c : text)
        if (c != '-' && c != ' ' && c != '\t' && c != '\n' && c != '\r') cleaned[n++] = c;
    cleaned.resize(n);
    auto decoded = base32Decode(cleaned.view());
    if (!decoded) return std::nullopt;
    SecureBytes raw(std::move(*decoded));
    // A text that decodes to the wrong length is refused too: a recovery code must come back as
    // exactly 20 bytes. Every failure gives nullopt, not an error.
    if (raw.size() != expectedBytes) return std::nullopt;
    return raw;
}

// An unkeyed BLAKE2b of the label and the kKeyBytes at vaultKey, cut to three bytes: enough to
// catch a mistyped phrase, not to tell one vault's key from another's.
SecureBytes phraseCheck(const std::uint8_t* vaultKey) {
    static constexpr std::string_view kLabel = "vael/escrow-check/v1";
    SecureBytes digest(crypto_generichash_BYTES);
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, digest.size());
    crypto_generichash_update(&state, reinterpret_cast<const std::uint8_t*>(kLabel.data()), kLabel.size());
    crypto_generichash_update(&state, vaultKey, kKeyBytes);
    crypto_generichash_final(&state, digest.data(), digest.size());
    digest.resize(kPhraseCheckBytes);
    return digest;
}

// The phrase is the vault key followed by its three check bytes, all in grouped Base32; it needs
// no wrapped key because it carries the key itself.
SecureBytes recoveryPhraseFor(const SecureBytes& vaultKey) {
    SecureBytes raw(kKeyBytes + kPhraseCheckBytes);
    std::copy(vaultKey.begin(), vaultKey.end(), raw.data());
    SecureBytes check = phraseCheck(vaultKey.data());
    std::copy(check.begin(), check.end(), raw.data() + kKeyBytes);
    return groupedText(raw);
}

// Succeeds for any well-formed phrase whose check matches, another vault's included; unlock finds
// that out when the account keys fail to open.
std::optional<SecureBytes> vaultKeyFromPhrase(const SecureBytes& phrase) {
    auto raw = parseGroupedText(phrase, kKeyBytes + kPhraseCheckBytes);
    if (!raw) return std::nullopt;
    SecureBytes check = phraseCheck(raw->data());
    if (sodium_memcmp(check.data(), raw->data() + kKeyBytes, kPhraseCheckBytes) != 0) return std::nullopt;
    // Drops the check bytes, leaving the vault key.
    raw->resize(kKeyBytes);
    return raw;
}

// A passkey input must bring its own HKDF parameters, since prf wrappings are opened with the
// input's parameters rather than the stored ones, and at least 16 bytes of PRF output.
void requireUsableInputParams(const UnlockInput& input) {
    if (!input.kdfParams() || input.kdfParams()->selector != KdfSelector::hkdfSha256 || !usable(*input.kdfParams()))
        fail(Code::InvalidArgument, "the passkey input's derivation parameters are not usable");
    if (input.secret().size() < kMinPrfOutputBytes) fail(Code::InvalidArgument, "the passkey output is too short");
}

// Tries the wrapped keys of the input's kind in order and returns the first vault key that opens.
// Any input that opens nothing, a malformed recovery code included, ends in the same
// WrongPassphrase error.
SecureBytes openVaultKey(const std::vector<WrappedKey>& keys, const UnlockInput& input) {
    switch (input.kind()) {
        case UnlockInput::Kind::passphrase:
            for (const auto& key : keys) {
                if (key.method != UnlockMethod::passphrase || !key.kdfParams ||
                    key.kdfParams->selector != KdfSelector::argon2id || !usable(*key.kdfParams))
                    continue;
                // Each passphrase wrapping is derived with its own stored parameters, so three
                // such wrappings can cost three Argon2id runs before failing.
                if (auto vaultKey = tryOpenVaultKey(key, deriveKek(input.secret(), *key.kdfParams))) return *vaultKey;
            }
            break;
        case UnlockInput::Kind::prf: {
            requireUsableInputParams(input);
            // One derivation serves every prf wrapping, since the parameters come from the input;
            // a stored wrapping made with other parameters fails through its associated data.
            const SecureBytes kek = deriveKek(input.secret(), *input.kdfParams());
            for (const auto& key : keys)
                if (key.method == UnlockMethod::prf)
                    if (auto vaultKey = tryOpenVaultKey(key, kek)) return *vaultKey;
            break;
        }
        case UnlockInput::Kind::recoveryCode: {
            auto code = parseGroupedText(input.secret(), kRecoveryCodeBytes);
            if (!code) break;
            for (const auto& key : keys) {
                if (key.method != UnlockMethod::recoveryCode || !key.kdfParams ||
                    key.kdfParams->selector != KdfSelector::hkdfSha256 || !usable(*key.kdfParams))
                    continue;
                if (auto vaultKey = tryOpenVaultKey(key, deriveKek(*code, *key.kdfParams))) return *vaultKey;
            }
            break;
        }
        case UnlockInput::Kind::recoveryPhrase:
            // No wrapped key is consulted.
            if (auto vaultKey = vaultKeyFromPhrase(input.secret())) return *vaultKey;
            break;
    }
    fail(Code::WrongPassphrase, "the unlock input opens none of the vault's keys");
}

}  // namespace

// Makes a passphrase wrapping, a recovery-code wrapping and, if asked, a recovery phrase, plus new
// account keys sealed under a subkey; it takes no lock and leaves this object's session as it was.
NewVault VaultCrypto::createVault(const SecureBytes& passphrase, bool withEscrow, Argon2Cost cost) {
    ensureSodium();
    if (passphrase.empty()) fail(Code::InvalidArgument, "the passphrase is empty");
    // The passphrase and cost are checked before any key is made.
    KdfParams params = passphraseParams(cost);

    const SecureBytes vaultKey = randomSecret(kKeyBytes);
    NewVault vault;
    vault.wrappedKeys.push_back(
        wrapVaultKey(vaultKey, UnlockMethod::passphrase, params, deriveKek(passphrase, params)));

    const SecureBytes code = randomSecret(kRecoveryCodeBytes);
    KdfParams codeParams = freshParams(KdfSelector::hkdfSha256, 0, 0, kRecoveryInfo);
    vault.wrappedKeys.push_back(
        wrapVaultKey(vaultKey, UnlockMethod::recoveryCode, codeParams, deriveKek(code, codeParams)));
    vault.recoveryCode = groupedText(code);
    if (withEscrow) vault.recoveryPhrase = recoveryPhraseFor(vaultKey);

    // Account keys: X25519 secret || Ed25519 seed.
    SecureBytes secrets = randomSecret(2 * kKeyBytes);
    // The 64 random bytes are the X25519 secret followed by the Ed25519 seed; only they are
    // sealed, and unlock derives both public keys from them again.
    Bytes x25519Public(crypto_scalarmult_BYTES);
    crypto_scalarmult_base(x25519Public.data(), secrets.data());
    Bytes ed25519Public(crypto_sign_PUBLICKEYBYTES);
    SecureBytes ed25519Secret(crypto_sign_SECRETKEYBYTES);
    crypto_sign_seed_keypair(ed25519Public.data(), ed25519Secret.data(), secrets.data() + kKeyBytes);
    vault.accountPublicKeys = AccountPublicKeys{std::move(x25519Public), std::move(ed25519Public)};
    // Sealed under subkey 1 of the vault key, with the same associated data unlock uses.
    vault.wrappedAccountPrivKeys =
        envelopeSeal(subkey(vaultKey, kAccountKeysSubkey), secrets.data(), secrets.size(), accountKeysAd());
    return vault;
}

// Holds the lock exclusively because it replaces the session. Any failure throws before session_
// is assigned, so a failed unlock leaves the earlier session in place.
void VaultCrypto::unlock(const std::vector<WrappedKey>& wrappedKeys, const Bytes& wrappedAccountPrivKeys,
                         const UnlockInput& input) {
    std::unique_lock guard(mutex_);
    SecureBytes vaultKey = openVaultKey(wrappedKeys, input);

    SecureBytes secrets;
    try {
        // This envelope shows that the vault key belongs to these account keys; for a recovery
        // phrase it is the only such check.
        secrets = envelopeOpen(subkey(vaultKey, kAccountKeysSubkey), wrappedAccountPrivKeys, accountKeysAd());
    } catch (const VaelCryptoError& error) {
        // A recovery phrase carries its own check only against typing errors: the phrase of another
        // vault is a wrong phrase, not a damaged file.
        if (error.code() == Code::AuthenticationFailed && input.kind() == UnlockInput::Kind::recoveryPhrase)
            fail(Code::WrongPassphrase, "the unlock input opens none of the vault's keys");
        // Any other input did open a wrapped key, so a failure here means the account keys are
        // from another vault; errors other than authentication pass on unchanged.
        if (error.code() == Code::AuthenticationFailed)
            fail(Code::AuthenticationFailed, "the account keys do not belong to this vault");
        throw;
    }
    if (secrets.size() != 2 * kKeyBytes) fail(Code::MalformedInput, "the account keys have the wrong length");

    // The new session is built completely before it replaces the old one.
    auto next = std::make_unique<Session>();
    next->x25519Secret = SecureBytes(secrets.data(), kKeyBytes);
    next->x25519Public.resize(crypto_scalarmult_BYTES);
    crypto_scalarmult_base(next->x25519Public.data(), next->x25519Secret.data());
    Bytes ed25519Public(crypto_sign_PUBLICKEYBYTES);
    next->ed25519Secret = SecureBytes(crypto_sign_SECRETKEYBYTES);
    crypto_sign_seed_keypair(ed25519Public.data(), next->ed25519Secret.data(), secrets.data() + kKeyBytes);
    next->groupWrapKey = subkey(vaultKey, kGroupKeysSubkey);
    next->groupNamingKey = subkey(vaultKey, kGroupNamingSubkey);
    // The handle key is random for each unlock, not derived from the vault key.
    next->handleKey = randomSecret(kKeyBytes);
    next->vaultKey = std::move(vaultKey);
    // The session's keys live until lock: out of swap and core dumps.
    for (auto* key : {&next->vaultKey, &next->groupWrapKey, &next->groupNamingKey, &next->x25519Secret,
                      &next->ed25519Secret, &next->handleKey}) {
        key->lockInMemory();
    }
    session_ = std::move(next);
    ++sessionNumber_;
}

// Needs an unlocked session and returns a new wrapping of the vault key for the caller to store;
// the session itself is left unchanged, so a shared lock suffices.
WrappedKey VaultCrypto::addUnlockMethod(const UnlockInput& input) {
    std::shared_lock guard(mutex_);
    const Session& s = session();
    switch (input.kind()) {
        case UnlockInput::Kind::passphrase: {
            if (input.secret().empty()) fail(Code::InvalidArgument, "the passphrase is empty");
            KdfParams params = passphraseParams(passphraseCost_);
            return wrapVaultKey(s.vaultKey, UnlockMethod::passphrase, params, deriveKek(input.secret(), params));
        }
        case UnlockInput::Kind::prf: {
            requireUsableInputParams(input);
            const KdfParams& params = *input.kdfParams();
            // The input's own parameters, salt included, are stored with the wrapping, so a later
            // unlock must present the same parameters.
            return wrapVaultKey(s.vaultKey, UnlockMethod::prf, params, deriveKek(input.secret(), params));
        }
        case UnlockInput::Kind::recoveryCode: {
            auto code = parseGroupedText(input.secret(), kRecoveryCodeBytes);
            if (!code) fail(Code::InvalidArgument, "not a recovery code");
            // The caller supplies the code text; only the salt is new.
            KdfParams params = freshParams(KdfSelector::hkdfSha256, 0, 0, kRecoveryInfo);
            return wrapVaultKey(s.vaultKey, UnlockMethod::recoveryCode, params, deriveKek(*code, params));
        }
        case UnlockInput::Kind::recoveryPhrase:
            break;
    }
    // Reached only for a recovery phrase.
    fail(Code::InvalidArgument, "the recovery phrase is the vault key itself and needs no wrapped key");
}

}  // namespace vael
