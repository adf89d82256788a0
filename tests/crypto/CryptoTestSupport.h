#pragma once

#include <gtest/gtest.h>

#include <sodium.h>

#include <functional>
#include <string>

#include "crypto/Base32.h"
#include "crypto/Primitives.h"
#include "crypto/VaultCrypto.h"

namespace vael::testing {

// Argon2id at libsodium's minimum, so the suite stays fast under the sanitizers.
inline constexpr Argon2Cost kFastCost{1, 8192};

inline SecureBytes secret(std::string_view text) { return SecureBytes(text); }

// A vault made once per process with the fast cost; tests unlock their own objects from it.
struct TestVault {
    std::string passphrase;
    NewVault vault;

    static const TestVault& shared(int which = 0) {
        static const TestVault vaults[] = {make("correct horse battery staple"), make("another vault entirely")};
        return vaults[which];
    }
    static TestVault make(const std::string& passphrase) {
        return TestVault{passphrase, VaultCrypto::createVault(secret(passphrase), true, kFastCost)};
    }
    std::unique_ptr<VaultCrypto> unlocked() const {
        auto crypto = std::make_unique<VaultCrypto>(kFastCost);
        crypto->unlock(vault.wrappedKeys, vault.wrappedAccountPrivKeys, UnlockInput::passphrase(secret(passphrase)));
        return crypto;
    }
};

// The key every device of the vault wraps its group keys under, derived as the library derives it
// from the vault key that the recovery phrase carries.
inline SecureBytes groupWrapKeyOf(const TestVault& t) {
    std::string phrase;
    for (char c : t.vault.recoveryPhrase->view())
        if (c != '-') phrase.push_back(c);
    auto raw = base32Decode(phrase);
    EXPECT_TRUE(raw);
    SecureBytes key(32);
    crypto_kdf_derive_from_key(key.data(), key.size(), 2, "vaelvk01", raw->data());
    return key;
}

// The key of a wrapping to self, opened as a device of an earlier version opens every wrapping.
inline SecureBytes openedAsBefore(const TestVault& t, const Bytes& wrapping) {
    return cryptodetail::envelopeOpen(groupWrapKeyOf(t), wrapping, cryptodetail::associatedData("vael/group-key"));
}

// The same key wrapped as devices of earlier versions wrapped it: a random nonce, naming no group.
inline Bytes wrappedAsBefore(const TestVault& t, const Bytes& wrapping) {
    const SecureBytes key = openedAsBefore(t, wrapping);
    return cryptodetail::envelopeSeal(groupWrapKeyOf(t), key.data(), key.size(),
                                      cryptodetail::associatedData("vael/group-key"));
}

inline VaelCryptoError::Code errorCode(const std::function<void()>& action) {
    try {
        action();
    } catch (const VaelCryptoError& error) {
        return error.code();
    }
    ADD_FAILURE() << "no VaelCryptoError was raised";
    return VaelCryptoError::Code::Internal;
}

}  // namespace vael::testing
