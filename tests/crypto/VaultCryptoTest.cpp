/*
 * Tests of the vault crypto layer, through the shared test vaults and fast KDF cost from
 * CryptoTestSupport. They cover vault creation, unlocking by passphrase, recovery code, recovery
 * phrase or PRF output, sealing and opening item blobs under group keys, wrapping group keys to
 * the vault itself, and locking. Most tests follow one pattern: create or unlock a VaultCrypto,
 * make a group key, seal a blob, then open it while a single input (secret, owner id, key, version
 * or byte) is changed. errorCode runs a call and gives the VaelCryptoError code it threw, so
 * failures are checked by code. Every handle from one unlock session is expected to stop working
 * after lock or a later unlock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <variant>
#include <vector>
#include <thread>

#include "CryptoTestSupport.h"
#include "crypto/VaultCrypto.h"

using namespace vael;
using namespace vael::testing;
using Code = VaelCryptoError::Code;

namespace {

// Two owner ids that differ only in the last hex digit, so a check that ignores part of the id
// would let one pass for the other.
const Uuid kItem = Uuid::fromText("6B1E7C52-2F0A-4C8E-9D41-0E7A5B3C2D10");
const Uuid kOtherItem = Uuid::fromText("6B1E7C52-2F0A-4C8E-9D41-0E7A5B3C2D11");

// Checks the grouped form of recovery secrets: groups of four base32 symbols (A–Z, 2–7) joined by
// single dashes, with no dash at either end.
bool groupedBase32(std::string_view text, std::size_t groups) {
    // Each group adds four symbols and one dash, less the missing final dash. For example, 8
    // groups need 8*5-1 = 39 characters: 32 symbols and 7 dashes.
    if (text.size() != groups * 5 - 1) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Position i%5 == 4 is the slot after each group of four, so it must be '-'. Every other
        // position must be an upper-case base32 symbol, which rejects lower case and the digits 0,
        // 1, 8 and 9.
        if (i % 5 == 4 ? c != '-' : !((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'))) return false;
    }
    return true;
}

}  // namespace

// The shared vault was created with a recovery phrase. Its wrapped keys are expected in order: the
// passphrase key first, with Argon2id parameters and a 16-byte salt, then the recovery-code key.
TEST(VaultCreation, MakesPassphraseAndRecoveryKeysAndAccountKeys) {
    const NewVault& vault = TestVault::shared().vault;
    ASSERT_EQ(vault.wrappedKeys.size(), 2u);
    EXPECT_EQ(vault.wrappedKeys[0].method, UnlockMethod::passphrase);
    ASSERT_TRUE(vault.wrappedKeys[0].kdfParams);
    EXPECT_EQ(vault.wrappedKeys[0].kdfParams->selector, KdfSelector::argon2id);
    EXPECT_EQ(vault.wrappedKeys[0].kdfParams->salt.size(), 16u);
    EXPECT_EQ(vault.wrappedKeys[1].method, UnlockMethod::recoveryCode);
    EXPECT_TRUE(groupedBase32(vault.recoveryCode.view(), 8));
    ASSERT_TRUE(vault.recoveryPhrase);
    EXPECT_TRUE(groupedBase32(vault.recoveryPhrase->view(), 14));
    EXPECT_EQ(vault.accountPublicKeys.x25519.size(), 32u);
    EXPECT_EQ(vault.accountPublicKeys.ed25519.size(), 32u);

    // Passing false makes no recovery phrase. A second vault must also get its own recovery code
    // and account keys, so neither is fixed or derived from the cost.
    const NewVault plain = VaultCrypto::createVault(secret("x"), false, kFastCost);
    EXPECT_FALSE(plain.recoveryPhrase);
    EXPECT_NE(plain.recoveryCode, vault.recoveryCode);
    EXPECT_NE(plain.accountPublicKeys, vault.accountPublicKeys);
}

TEST(VaultCreation, RefusesAnEmptyPassphraseAndACostBelowTheMinimum) {
    // An empty passphrase and each of the two costs below the accepted minimum are refused before
    // any key is made.
    EXPECT_EQ(errorCode([] { VaultCrypto::createVault(SecureBytes(), false, kFastCost); }), Code::InvalidArgument);
    EXPECT_EQ(errorCode([] { VaultCrypto::createVault(secret("x"), false, Argon2Cost{0, 8192}); }),
              Code::InvalidArgument);
    EXPECT_EQ(errorCode([] { VaultCrypto::createVault(secret("x"), false, Argon2Cost{1, 1024}); }),
              Code::InvalidArgument);
}

TEST(VaultCreation, ProductionCostIsAtLeast64MiBAndThreePasses) {
    // 64ull << 20 is 67,108,864 bytes, which is 64 MiB.
    EXPECT_GE(Argon2Cost::standard().memLimit, 64ull << 20);
    EXPECT_GE(Argon2Cost::standard().opsLimit, 3u);
}

// Unlocking accepts the recovery code in lower case and the phrase with spaces where the dashes
// were. Normalisation therefore happens before derivation.
TEST(VaultUnlock, EachFormOfTheVaultsOwnSecretsUnlocks) {
    const TestVault& t = TestVault::shared();
    std::string lowerCode(t.vault.recoveryCode.view());
    for (char& c : lowerCode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string spacedPhrase(t.vault.recoveryPhrase->view());
    for (char& c : spacedPhrase)
        if (c == '-') c = ' ';

    const UnlockInput inputs[] = {
        UnlockInput::passphrase(secret(t.passphrase)),
        UnlockInput::recoveryCode(t.vault.recoveryCode),
        UnlockInput::recoveryCode(secret(lowerCode)),
        UnlockInput::recoveryPhrase(*t.vault.recoveryPhrase),
        UnlockInput::recoveryPhrase(secret(spacedPhrase)),
    };
    // A fresh instance for each input, so no input gets credit for one unlocked before it.
    for (const auto& input : inputs) {
        VaultCrypto crypto(kFastCost);
        EXPECT_FALSE(crypto.isUnlocked());
        crypto.unlock(t.vault.wrappedKeys, t.vault.wrappedAccountPrivKeys, input);
        EXPECT_TRUE(crypto.isUnlocked());
    }
}

TEST(VaultUnlock, WrongSecretsFailWithWrongPassphraseAndLeaveTheStateAsItWas) {
    const TestVault& t = TestVault::shared();
    const TestVault& other = TestVault::shared(1);
    // Flips the first character between A and B, which keeps it a valid base32 symbol but changes
    // the phrase.
    std::string typo(t.vault.recoveryPhrase->view());
    typo[0] = typo[0] == 'A' ? 'B' : 'A';

    struct Case {
        const char* what;
        std::vector<WrappedKey> keys;
        UnlockInput input;
    };
    // Every wrong secret gives WrongPassphrase, not MalformedInput or InvalidArgument. This
    // includes the cases where no key of the passphrase kind exists, and a "recovery code" too
    // short to be one.
    const Case cases[] = {
        {"wrong passphrase", t.vault.wrappedKeys, UnlockInput::passphrase(secret("Correct horse battery staple"))},
        {"empty passphrase", t.vault.wrappedKeys, UnlockInput::passphrase(SecureBytes())},
        {"no wrapped keys", {}, UnlockInput::passphrase(secret(t.passphrase))},
        {"only the recovery key", {t.vault.wrappedKeys[1]}, UnlockInput::passphrase(secret(t.passphrase))},
        {"another vault's recovery code", t.vault.wrappedKeys, UnlockInput::recoveryCode(other.vault.recoveryCode)},
        {"not a recovery code", t.vault.wrappedKeys, UnlockInput::recoveryCode(secret("1234"))},
        {"recovery phrase with a typo", t.vault.wrappedKeys, UnlockInput::recoveryPhrase(secret(typo))},
        {"another vault's recovery phrase", t.vault.wrappedKeys, UnlockInput::recoveryPhrase(*other.vault.recoveryPhrase)},
    };
    // Each case runs twice: on a locked instance, which must stay locked, and on an unlocked one.
    // The unlocked instance must keep its session, shown by wrapping a group key it made before
    // the failed call.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VaultCrypto locked(kFastCost);
        EXPECT_EQ(errorCode([&] { locked.unlock(c.keys, t.vault.wrappedAccountPrivKeys, c.input); }),
                  Code::WrongPassphrase);
        EXPECT_FALSE(locked.isUnlocked());

        auto unlocked = t.unlocked();
        const CollectionKey key = unlocked->newCollectionKey();
        EXPECT_EQ(errorCode([&] { unlocked->unlock(c.keys, t.vault.wrappedAccountPrivKeys, c.input); }),
                  Code::WrongPassphrase);
        EXPECT_NO_THROW(unlocked->wrapCollectionKeyToSelf(key, kItem));
    }
}

TEST(VaultUnlock, StoredParametersCannotBeChangedOrInflated) {
    const TestVault& t = TestVault::shared();
    auto keys = t.vault.wrappedKeys;
    // The stored KDF parameters are bound to the wrapped key. Changing opsLimit by one makes the
    // derived key wrong, and the call fails as a wrong secret.
    keys[0].kdfParams->opsLimit += 1;
    VaultCrypto crypto(kFastCost);
    EXPECT_EQ(errorCode([&] { crypto.unlock(keys, t.vault.wrappedAccountPrivKeys, UnlockInput::passphrase(secret(t.passphrase))); }),
              Code::WrongPassphrase);

    keys = t.vault.wrappedKeys;
    // The memory limit is enlarged far past any real cost. The test expects WrongPassphrase
    // without the derivation ever running.
    keys[0].kdfParams->memLimit = 64ull << 30;  // would exhaust the machine: never run
    EXPECT_EQ(errorCode([&] { crypto.unlock(keys, t.vault.wrappedAccountPrivKeys, UnlockInput::passphrase(secret(t.passphrase))); }),
              Code::WrongPassphrase);
}

TEST(VaultUnlock, AccountKeysOfAnotherVaultOrDamagedFailDistinctly) {
    const TestVault& t = TestVault::shared();
    const TestVault& other = TestVault::shared(1);
    VaultCrypto crypto(kFastCost);
    const auto input = UnlockInput::passphrase(secret(t.passphrase));
    // The vault's own secret with another vault's account keys fails with AuthenticationFailed,
    // and three bytes fail with MalformedInput. The caller can tell wrong account keys from a
    // wrong secret, and damage from both.
    EXPECT_EQ(errorCode([&] { crypto.unlock(t.vault.wrappedKeys, other.vault.wrappedAccountPrivKeys, input); }),
              Code::AuthenticationFailed);
    EXPECT_EQ(errorCode([&] { crypto.unlock(t.vault.wrappedKeys, Bytes{1, 2, 3}, input); }), Code::MalformedInput);
    // Neither failure leaves the instance half unlocked.
    EXPECT_FALSE(crypto.isUnlocked());
}

TEST(VaultUnlock, AddedPassphraseAndRecoveryCodeUnlockLater) {
    const TestVault& t = TestVault::shared();
    auto crypto = t.unlocked();
    // Adding methods needs an unlocked instance. The new passphrase key is made with this
    // instance's cost, kFastCost, not the standard one.
    const WrappedKey second = crypto->addUnlockMethod(UnlockInput::passphrase(secret("second passphrase")));
    const WrappedKey code = crypto->addUnlockMethod(UnlockInput::recoveryCode(t.vault.recoveryCode));
    EXPECT_EQ(second.method, UnlockMethod::passphrase);
    EXPECT_EQ(second.kdfParams->opsLimit, kFastCost.opsLimit);
    EXPECT_EQ(code.method, UnlockMethod::recoveryCode);

    VaultCrypto later(kFastCost);
    // unlock is called twice on one instance, each time with a list holding only the newly added
    // key. This shows each added key unlocks by itself, and that unlocking an unlocked instance is
    // allowed.
    later.unlock({second}, t.vault.wrappedAccountPrivKeys, UnlockInput::passphrase(secret("second passphrase")));
    later.unlock({code}, t.vault.wrappedAccountPrivKeys, UnlockInput::recoveryCode(t.vault.recoveryCode));
    EXPECT_TRUE(later.isUnlocked());
    // A recovery phrase cannot be added as an unlock method, and neither can an empty passphrase.
    EXPECT_EQ(errorCode([&] { crypto->addUnlockMethod(UnlockInput::recoveryPhrase(*t.vault.recoveryPhrase)); }),
              Code::InvalidArgument);
    EXPECT_EQ(errorCode([&] { crypto->addUnlockMethod(UnlockInput::passphrase(SecureBytes())); }), Code::InvalidArgument);
}

class PrfUnlock : public ::testing::Test {
protected:
    // PRF parameters use HKDF-SHA256 with both cost fields zero. The info text takes part in the
    // derivation, and the tests below vary only the salt.
    static KdfParams params(Bytes salt) { return KdfParams{KdfSelector::hkdfSha256, std::move(salt), 0, 0, "vael/prf-kek/v1"}; }
    const TestVault& t = TestVault::shared();
    // A fixed 32-byte PRF output, so the key derived at registration can be derived again later.
    const SecureBytes output = SecureBytes(Bytes(32, 0xA5));
    const KdfParams registered = params(Bytes(16, 0x11));
};

TEST_F(PrfUnlock, KeyAddedFromAnOutputUnlocksLaterWithTheSameOutputOnly) {
    WrappedKey prfKey = t.unlocked()->addUnlockMethod(UnlockInput::prf(output, registered));
    EXPECT_EQ(prfKey.method, UnlockMethod::prf);
    ASSERT_TRUE(prfKey.kdfParams);
    // The wrapped key stores the registration parameters unchanged, so a later unlock can rebuild
    // them from storage alone.
    EXPECT_EQ(*prfKey.kdfParams, registered);

    // As at a later login: the stored keys (through their JSON form) and the key's own parameters.
    nlohmann::json stored = std::vector<WrappedKey>{t.vault.wrappedKeys[0], t.vault.wrappedKeys[1], prfKey};
    // The keys go through a dump and parse of their JSON form, so the PRF parameters must survive
    // serialisation exactly.
    const auto keys = nlohmann::json::parse(stored.dump()).get<std::vector<WrappedKey>>();
    const KdfParams storedParams = *keys[2].kdfParams;

    VaultCrypto later(kFastCost);
    later.unlock(keys, t.vault.wrappedAccountPrivKeys, UnlockInput::prf(output, storedParams));
    EXPECT_TRUE(later.isUnlocked());

    VaultCrypto other(kFastCost);
    // A different output, or the same output under a different salt, derives another key and fails
    // as a wrong secret. The instance stays locked.
    EXPECT_EQ(errorCode([&] { other.unlock(keys, t.vault.wrappedAccountPrivKeys, UnlockInput::prf(SecureBytes(Bytes(32, 0xA6)), storedParams)); }),
              Code::WrongPassphrase);
    EXPECT_EQ(errorCode([&] { other.unlock(keys, t.vault.wrappedAccountPrivKeys, UnlockInput::prf(output, params(Bytes(16, 0x12)))); }),
              Code::WrongPassphrase);
    EXPECT_FALSE(other.isUnlocked());
}

TEST_F(PrfUnlock, NeedsAnUnlockedVaultAndUsableParameters) {
    VaultCrypto locked(kFastCost);
    // Adding a PRF method to a locked instance is refused with Locked before its parameters are
    // looked at.
    EXPECT_EQ(errorCode([&] { locked.addUnlockMethod(UnlockInput::prf(output, registered)); }), Code::Locked);

    auto crypto = t.unlocked();
    KdfParams argon = registered;
    argon.selector = KdfSelector::argon2id;
    // An 8-byte salt, an Argon2 selector, an empty info text and an 8-byte output are each refused
    // with InvalidArgument.
    const std::pair<const char*, UnlockInput> bad[] = {
        {"short salt", UnlockInput::prf(output, params(Bytes(8, 1)))},
        {"wrong selector", UnlockInput::prf(output, argon)},
        {"empty info", UnlockInput::prf(output, KdfParams{KdfSelector::hkdfSha256, Bytes(16, 1), 0, 0, ""})},
        {"short output", UnlockInput::prf(SecureBytes(Bytes(8, 1)), registered)},
    };
    for (const auto& [what, input] : bad) {
        SCOPED_TRACE(what);
        EXPECT_EQ(errorCode([&] { crypto->addUnlockMethod(input); }), Code::InvalidArgument);
        // unlock refuses the same inputs with InvalidArgument even on a locked instance. The
        // parameters are checked before any stored key is tried.
        EXPECT_EQ(errorCode([&] { locked.unlock(t.vault.wrappedKeys, t.vault.wrappedAccountPrivKeys, input); }),
                  Code::InvalidArgument);
    }
}

TEST(Sealing, BlobOpensForItsOwnerUnderItsGroupKeyOnly) {
    auto crypto = TestVault::shared().unlocked();
    const CollectionKey key = crypto->newCollectionKey();
    const CollectionKey otherKey = crypto->newCollectionKey();
    const SecureBytes plaintext("{\"name\":\"GitHub\"}");

    const SealedBlob sealed = crypto->sealBlob(plaintext, kItem, key);
    // openBlob takes the format version, the sealed bytes, the owner id, the wrapped item key and
    // the group key. Version 1 is what sealBlob writes.
    EXPECT_EQ(crypto->openBlob(1, sealed.blob, kItem, sealed.wrappedKey, key), plaintext);
    const SealedBlob again = crypto->sealBlob(plaintext, kItem, key);
    // Sealing the same plaintext twice gives different bytes and a different wrapped item key, so
    // each seal uses fresh randomness.
    EXPECT_NE(again.blob, sealed.blob);
    EXPECT_NE(again.wrappedKey, sealed.wrappedKey);

    const SealedBlob empty = crypto->sealBlob(SecureBytes(), kItem, key);
    EXPECT_TRUE(crypto->openBlob(1, empty.blob, kItem, empty.wrappedKey, key).empty());

    const SealedBlob otherItem = crypto->sealBlob(plaintext, kOtherItem, key);
    // The owner id is bound to the blob. A wrapped key from another item, or another group key,
    // also fails authentication.
    EXPECT_EQ(errorCode([&] { crypto->openBlob(1, sealed.blob, kOtherItem, sealed.wrappedKey, key); }),
              Code::AuthenticationFailed);
    EXPECT_EQ(errorCode([&] { crypto->openBlob(1, sealed.blob, kItem, otherItem.wrappedKey, key); }),
              Code::AuthenticationFailed);
    EXPECT_EQ(errorCode([&] { crypto->openBlob(1, sealed.blob, kItem, sealed.wrappedKey, otherKey); }),
              Code::AuthenticationFailed);
    // An unknown version is refused as MalformedInput, not as a failed authentication.
    EXPECT_EQ(errorCode([&] { crypto->openBlob(2, sealed.blob, kItem, sealed.wrappedKey, key); }), Code::MalformedInput);
}

TEST(Sealing, EveryTamperedOrTruncatedByteFailsWithoutCrashing) {
    auto crypto = TestVault::shared().unlocked();
    const CollectionKey key = crypto->newCollectionKey();
    const SealedBlob sealed = crypto->sealBlob(SecureBytes("secret value"), kItem, key);

    // Part 0 damages the blob and part 1 damages the wrapped item key, with the other part left
    // intact.
    for (int part = 0; part < 2; ++part) {
        const Bytes& original = part == 0 ? sealed.blob : sealed.wrappedKey;
        for (std::size_t i = 0; i < original.size(); ++i) {
            Bytes damaged = original;
            damaged[i] ^= 0x01;
            const Bytes& blob = part == 0 ? damaged : sealed.blob;
            const Bytes& wrapped = part == 0 ? sealed.wrappedKey : damaged;
            // A flipped first byte must give MalformedInput and any later byte
            // AuthenticationFailed. The test expects the first byte to be read as format before
            // anything is authenticated.
            EXPECT_EQ(errorCode([&] { crypto->openBlob(1, blob, kItem, wrapped, key); }),
                      i == 0 ? Code::MalformedInput : Code::AuthenticationFailed)
                << "part " << part << " byte " << i;
        }
        // The cut lengths are empty, one byte, 40 bytes and one short of whole. Either code is
        // accepted, since where a cut ends decides which check sees it first.
        for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{40}, original.size() - 1}) {
            // The cast gives the iterator offset a signed type.
            Bytes cut(original.begin(), original.begin() + static_cast<long>(size));
            const Bytes& blob = part == 0 ? cut : sealed.blob;
            const Bytes& wrapped = part == 0 ? sealed.wrappedKey : cut;
            const Code code = errorCode([&] { crypto->openBlob(1, blob, kItem, wrapped, key); });
            EXPECT_TRUE(code == Code::MalformedInput || code == Code::AuthenticationFailed) << "size " << size;
        }
    }
}

// An opener made once for a group answers every blob as openBlob does: the plaintext, or the same code.
TEST(Sealing, AGroupsOpenerOpensAndRefusesWhatOpenBlobDoes) {
    auto crypto = TestVault::shared().unlocked();
    const CollectionKey key = crypto->newCollectionKey();
    const CollectionKey otherKey = crypto->newCollectionKey();
    const SealedBlob sealed = crypto->sealBlob(SecureBytes("{\"name\":\"GitHub\"}"), kItem, key);
    const SealedBlob empty = crypto->sealBlob(SecureBytes(), kItem, key);
    const SealedBlob otherItem = crypto->sealBlob(SecureBytes("other"), kOtherItem, key);
    const SealedBlob otherGroup = crypto->sealBlob(SecureBytes("other group"), kItem, otherKey);
    struct Case {
        std::string what;
        int version;
        Bytes blob, wrapped;
        Uuid id;
    };
    std::vector<Case> cases = {
        {"whole", 1, sealed.blob, sealed.wrappedKey, kItem},
        {"empty", 1, empty.blob, empty.wrappedKey, kItem},
        {"another owner", 1, sealed.blob, sealed.wrappedKey, kOtherItem},
        {"another item's key", 1, sealed.blob, otherItem.wrappedKey, kItem},
        {"another group's key", 1, otherGroup.blob, otherGroup.wrappedKey, kItem},
        {"unknown version", 2, sealed.blob, sealed.wrappedKey, kItem},
        {"no key", 1, sealed.blob, {}, kItem},
    };
    // Added to the fixed cases: every seventh byte of each part flipped, the four cut lengths, and
    // each part one byte longer.
    for (int part = 0; part < 2; ++part) {
        const Bytes& original = part == 0 ? sealed.blob : sealed.wrappedKey;
        const auto damagedCase = [&](std::string what, Bytes damaged) {
            cases.push_back({std::move(what), 1, part == 0 ? damaged : sealed.blob, part == 0 ? sealed.wrappedKey : damaged, kItem});
        };
        for (std::size_t i = 0; i < original.size(); i += 7) {
            Bytes damaged = original;
            damaged[i] ^= 0x01;
            damagedCase("part " + std::to_string(part) + " byte " + std::to_string(i), damaged);
        }
        for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{40}, original.size() - 1})
            damagedCase("part " + std::to_string(part) + " cut to " + std::to_string(size),
                        Bytes(original.begin(), original.begin() + static_cast<long>(size)));
        Bytes longer = original;
        longer.push_back(0);
        damagedCase("part " + std::to_string(part) + " a byte longer", longer);
    }
    // The plaintext, or the code it failed with.
    const auto outcome = [](const std::function<SecureBytes()>& open) -> std::variant<SecureBytes, Code> {
        try {
            return open();
        } catch (const VaelCryptoError& error) {
            return error.code();
        }
    };
    // The opener is built once from the instance and group key, then given each case without the
    // key.
    const VaultCrypto::BlobOpener opener(*crypto, key);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome([&] { return opener.open(c.version, c.blob, c.id, c.wrapped); }),
                  outcome([&] { return crypto->openBlob(c.version, c.blob, c.id, c.wrapped, key); }));
    }
    // A direct check that the opener gives the real plaintext, so the comparison above is not met
    // by both calls failing.
    EXPECT_EQ(opener.open(1, sealed.blob, kItem, sealed.wrappedKey), SecureBytes("{\"name\":\"GitHub\"}"));
}

TEST(LockMeansLocked, AGroupsOpenerOpensNothingOnceLockedOrUnlockedAgain) {
    const TestVault& t = TestVault::shared();
    auto crypto = t.unlocked();
    const CollectionKey key = crypto->newCollectionKey();
    const SealedBlob sealed = crypto->sealBlob(SecureBytes("payload"), kItem, key);
    const VaultCrypto::BlobOpener opener(*crypto, key);
    ASSERT_EQ(opener.open(1, sealed.blob, kItem, sealed.wrappedKey), SecureBytes("payload"));

    crypto->lock();
    // After lock, both an existing opener and the making of a new one are refused with Locked.
    EXPECT_EQ(errorCode([&] { opener.open(1, sealed.blob, kItem, sealed.wrappedKey); }), Code::Locked);
    EXPECT_EQ(errorCode([&] { VaultCrypto::BlobOpener(*crypto, key); }), Code::Locked);
    crypto->unlock(t.vault.wrappedKeys, t.vault.wrappedAccountPrivKeys, UnlockInput::passphrase(secret(t.passphrase)));
    // Unlocking again does not revive an opener from the earlier session.
    EXPECT_EQ(errorCode([&] { opener.open(1, sealed.blob, kItem, sealed.wrappedKey); }), Code::Locked);
    // Unlocked in place while open: the earlier session's opener is done too.
    const CollectionKey fresh = crypto->unwrapCollectionKey(crypto->wrapCollectionKeyToSelf(crypto->newCollectionKey(), kItem));
    const SealedBlob again = crypto->sealBlob(SecureBytes("again"), kItem, fresh);
    const VaultCrypto::BlobOpener current(*crypto, fresh);
    // Unlocking while already unlocked starts a new session, and it ends this session's opener as
    // lock would.
    crypto->unlock(t.vault.wrappedKeys, t.vault.wrappedAccountPrivKeys, UnlockInput::passphrase(secret(t.passphrase)));
    EXPECT_EQ(errorCode([&] { current.open(1, again.blob, kItem, again.wrappedKey); }), Code::Locked);
}

TEST(GroupKeys, WrapToSelfOpensOnlyInThisVault) {
    auto crypto = TestVault::shared().unlocked();
    const CollectionKey key = crypto->newCollectionKey();
    const SealedBlob sealed = crypto->sealBlob(SecureBytes("name"), kItem, key);
    const Bytes wrapped = crypto->wrapCollectionKeyToSelf(key, kItem);

    // The same vault in a later session opens it, and it is the same key.
    auto later = TestVault::shared().unlocked();
    // A separate unlocked instance of the same vault unwraps the key, and the blob sealed under
    // the first instance's key opens with it.
    const CollectionKey reopened = later->unwrapCollectionKey(wrapped);
    EXPECT_EQ(later->openBlob(1, sealed.blob, kItem, sealed.wrappedKey, reopened), SecureBytes("name"));

    auto other = TestVault::shared(1).unlocked();
    // Another vault's instance cannot unwrap the key, and a 10-byte prefix is refused as
    // MalformedInput.
    EXPECT_EQ(errorCode([&] { other->unwrapCollectionKey(wrapped); }), Code::AuthenticationFailed);
    EXPECT_EQ(errorCode([&] { crypto->unwrapCollectionKey(Bytes(wrapped.begin(), wrapped.begin() + 10)); }),
              Code::MalformedInput);
    // A default-constructed CollectionKey holds no key and cannot be wrapped.
    EXPECT_EQ(errorCode([&] { crypto->wrapCollectionKeyToSelf(CollectionKey(), kItem); }), Code::InvalidArgument);
}

// A wrapping names its group in its nonce, where a device of an earlier version does not look: it
// opens it as it opens its own. Those earlier wrappings name no group and still open.
TEST(GroupKeys, AWrappingNamesItsGroupAndEarlierDevicesReadItAsBefore) {
    const TestVault& t = TestVault::shared();
    auto crypto = t.unlocked();
    const Uuid group = kItem;
    const Uuid other = kOtherItem;
    const CollectionKey key = crypto->newCollectionKey();
    const Bytes named = crypto->wrapCollectionKeyToSelf(key, group);

    // Read the way the earlier version reads it, the named wrapping still gives a 32-byte key.
    ASSERT_EQ(openedAsBefore(t, named).size(), 32u);
    const Bytes earlier = wrappedAsBefore(t, named);

    using Names = VaultCrypto::WrappingNames;
    // examineWrappedCollectionKey reports how the wrapping names its group relative to the id
    // asked about, along with a digest of the key inside.
    const auto asMade = crypto->examineWrappedCollectionKey(named, group);
    EXPECT_EQ(asMade.names, Names::thisGroup);
    EXPECT_EQ(crypto->examineWrappedCollectionKey(named, other).names, Names::anotherGroup);
    EXPECT_EQ(crypto->examineWrappedCollectionKey(earlier, group).names, Names::noGroup);
    EXPECT_EQ(crypto->examineWrappedCollectionKey(earlier, other).names, Names::noGroup);
    // One key however wrapped, and another key, told apart by their digests alone.
    EXPECT_EQ(crypto->examineWrappedCollectionKey(earlier, other).keyDigest, asMade.keyDigest);
    const Bytes another = crypto->wrapCollectionKeyToSelf(crypto->newCollectionKey(), group);
    EXPECT_NE(crypto->examineWrappedCollectionKey(another, group).keyDigest, asMade.keyDigest);

    const SealedBlob sealed = crypto->sealBlob(SecureBytes("secret"), kItem, key);
    // Both the named and the earlier wrapping unwrap in a later session to a key that opens the
    // blob.
    for (const auto& wrapping : {named, earlier}) {
        auto later = t.unlocked();
        EXPECT_EQ(later->openBlob(1, sealed.blob, kItem, sealed.wrappedKey, later->unwrapCollectionKey(wrapping)),
                  SecureBytes("secret"));
    }

    // The nonce cannot be renamed: it is part of what the envelope authenticates.
    Bytes renamed = named;
    // Flipping one bit at offset 24 of the named wrapping makes examination fail authentication,
    // rather than giving another answer about the group.
    renamed[1 + 23] ^= 0x01;
    EXPECT_EQ(errorCode([&] { crypto->examineWrappedCollectionKey(renamed, group); }), Code::AuthenticationFailed);
    auto stranger = TestVault::shared(1).unlocked();
    // Examining also needs the wrapping to open, so another vault gets AuthenticationFailed.
    EXPECT_EQ(errorCode([&] { stranger->examineWrappedCollectionKey(named, group); }), Code::AuthenticationFailed);
}

TEST(GroupKeys, RewrappedItemKeyOpensUnderTheNewGroupKeyOnly) {
    auto crypto = TestVault::shared().unlocked();
    const CollectionKey oldKey = crypto->newCollectionKey();
    const CollectionKey newKey = crypto->newCollectionKey();
    const SealedBlob sealed = crypto->sealBlob(SecureBytes("payload"), kItem, oldKey);

    // rewrapItemKey takes the blob's wrapped item key, unwraps it under the old group key and
    // wraps it under the new one. The blob bytes are not touched.
    const Bytes rewrapped = crypto->rewrapItemKey(sealed.wrappedKey, oldKey, newKey);
    EXPECT_EQ(crypto->openBlob(1, sealed.blob, kItem, rewrapped, newKey), SecureBytes("payload"));
    EXPECT_EQ(errorCode([&] { crypto->openBlob(1, sealed.blob, kItem, rewrapped, oldKey); }), Code::AuthenticationFailed);
    // The original wrapped key still opens under the old group key. Rewrapping returns a new
    // wrapping and leaves the input as it was.
    EXPECT_EQ(crypto->openBlob(1, sealed.blob, kItem, sealed.wrappedKey, oldKey), SecureBytes("payload"));
    // Rewrapping with the keys swapped fails, because the wrapped key does not open under the
    // supposed old key.
    EXPECT_EQ(errorCode([&] { crypto->rewrapItemKey(sealed.wrappedKey, newKey, oldKey); }), Code::AuthenticationFailed);
}

TEST(LockMeansLocked, EveryKeyOperationRaisesLockedAndOldHandlesStayDead) {
    const TestVault& t = TestVault::shared();
    auto crypto = t.unlocked();
    const CollectionKey key = crypto->newCollectionKey();
    const SealedBlob sealed = crypto->sealBlob(SecureBytes("payload"), kItem, key);
    const Bytes wrapped = crypto->wrapCollectionKeyToSelf(key, kItem);
    const Bytes sealedKey = crypto->sealCollectionKey(key, t.vault.accountPublicKeys.x25519);

    crypto->lock();
    EXPECT_FALSE(crypto->isUnlocked());
    // A second lock of a locked instance must not throw.
    crypto->lock();  // never fails

    // Each key operation is listed. All of them, with inputs that worked before the lock, must
    // give Locked, adding an unlock method included.
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"seal", [&] { crypto->sealBlob(SecureBytes("x"), kItem, key); }},
        {"open", [&] { crypto->openBlob(1, sealed.blob, kItem, sealed.wrappedKey, key); }},
        {"new group key", [&] { crypto->newCollectionKey(); }},
        {"wrap to self", [&] { crypto->wrapCollectionKeyToSelf(key, kItem); }},
        {"unwrap", [&] { crypto->unwrapCollectionKey(wrapped); }},
        {"examine", [&] { crypto->examineWrappedCollectionKey(wrapped, kItem); }},
        {"rewrap", [&] { crypto->rewrapItemKey(sealed.wrappedKey, key, key); }},
        {"seal to member", [&] { crypto->sealCollectionKey(key, t.vault.accountPublicKeys.x25519); }},
        {"open sealed", [&] { crypto->openSealedCollectionKey(sealedKey); }},
        {"sign", [&] { crypto->signGrant(kItem, 1, key, t.vault.accountPublicKeys.x25519, kItem); }},
        {"add unlock method", [&] { crypto->addUnlockMethod(UnlockInput::passphrase(secret("p"))); }},
    };
    for (const auto& [what, operation] : operations) {
        SCOPED_TRACE(what);
        EXPECT_EQ(errorCode(operation), Code::Locked);
    }

    // Unlocked again: a handle from the earlier session still opens nothing; a fresh one does.
    crypto->unlock(t.vault.wrappedKeys, t.vault.wrappedAccountPrivKeys, UnlockInput::passphrase(secret(t.passphrase)));
    // A group key handle from before the lock stays dead after the new unlock. The key must be
    // unwrapped again.
    EXPECT_EQ(errorCode([&] { crypto->openBlob(1, sealed.blob, kItem, sealed.wrappedKey, key); }), Code::Locked);
    const CollectionKey fresh = crypto->unwrapCollectionKey(wrapped);
    EXPECT_EQ(crypto->openBlob(1, sealed.blob, kItem, sealed.wrappedKey, fresh), SecureBytes("payload"));
}

TEST(LockMeansLocked, LockingWhileOtherThreadsWorkGivesResultsOrLockedOnly) {
    auto crypto = TestVault::shared().unlocked();
    const CollectionKey key = crypto->newCollectionKey();
    const SealedBlob sealed = crypto->sealBlob(SecureBytes("payload"), kItem, key);
    // Opens that succeed, opens that fail with Locked, and any other failure are counted apart.
    // The test needs the last count to stay zero.
    std::atomic<int> opened{0}, locked{0}, other{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                try {
                    if (crypto->openBlob(1, sealed.blob, kItem, sealed.wrappedKey, key) == SecureBytes("payload")) ++opened;
                } catch (const VaelCryptoError& error) {
                    ++(error.code() == Code::Locked ? locked : other);
                }
            }
        });
    // The lock races the four workers, so some opens may finish before it and some after.
    crypto->lock();
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(other.load(), 0);
    // Four workers times 200 attempts is 800. Every attempt must either open to the plaintext or
    // report Locked.
    EXPECT_EQ(opened.load() + locked.load(), 800);
    EXPECT_FALSE(crypto->isUnlocked());
}
