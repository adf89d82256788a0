#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "CryptoTestSupport.h"
#include "crypto/KeyDerivationChild.h"

using namespace vael;
using namespace vael::testing;

namespace {

const std::uint8_t kSalt[crypto_pwhash_SALTBYTES] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

SecureBytes inProcess(const SecureBytes& secret, std::size_t bytes) {
    SecureBytes key(bytes);
    static const char kEmpty = 0;
    EXPECT_EQ(
        crypto_pwhash(key.data(), key.size(), secret.size() ? reinterpret_cast<const char*>(secret.data()) : &kEmpty,
                      secret.size(), kSalt, kFastCost.opsLimit, kFastCost.memLimit, crypto_pwhash_ALG_ARGON2ID13),
        0);
    return key;
}

std::optional<SecureBytes> inChild(const SecureBytes& secret, std::size_t bytes) {
    return deriveInChildProcess(secret, kSalt, kFastCost.opsLimit, kFastCost.memLimit, bytes);
}

class KeyDerivationChild : public ::testing::Test {
protected:
    ~KeyDerivationChild() override { deriveKeysInChildProcess({}); }
};

}  // namespace

TEST_F(KeyDerivationChild, TheHelperDerivesTheKeyTheLibraryDoes) {
    deriveKeysInChildProcess(VAEL_DERIVE_KEY_HELPER);
    for (const auto* text : {"", "correct horse battery staple", "p\xc3\xa4ss\nword\0x"}) {
        const SecureBytes passphrase{std::string_view(text)};
        const auto key = inChild(passphrase, 32);
        ASSERT_TRUE(key) << text;
        EXPECT_EQ(*key, inProcess(passphrase, 32)) << text;
    }
    // A whole vault opens through it, and the keys it made without it open it too.
    const auto& shared = TestVault::shared();
    EXPECT_NO_THROW(shared.unlocked());
    const NewVault made = VaultCrypto::createVault(secret("made through the helper"), false, kFastCost);
    deriveKeysInChildProcess({});
    VaultCrypto crypto(kFastCost);
    EXPECT_NO_THROW(crypto.unlock(made.wrappedKeys, made.wrappedAccountPrivKeys,
                                  UnlockInput::passphrase(secret("made through the helper"))));
}

// No key from the helper leaves the derivation to the caller: never a wrong or empty key.
TEST_F(KeyDerivationChild, NoHelperOrOneThatGivesNoKeyLeavesItToTheCaller) {
    EXPECT_FALSE(inChild(secret("x"), 32));
    for (const char* program : {"/nonexistent/vael-derive-key", "/bin/true", "/bin/false"}) {
        deriveKeysInChildProcess(program);
        EXPECT_FALSE(inChild(secret("x"), 32)) << program;
    }
    deriveKeysInChildProcess("/bin/true");
    const auto& shared = TestVault::shared();
    EXPECT_NO_THROW(shared.unlocked());
}

// The helper checks what it is asked: a request its own parent would never send is refused.
TEST_F(KeyDerivationChild, TheHelperRefusesAnOutOfBoundsRequest) {
    deriveKeysInChildProcess(VAEL_DERIVE_KEY_HELPER);
    EXPECT_FALSE(inChild(secret("x"), 8));  // shorter than crypto_pwhash allows
    EXPECT_FALSE(deriveInChildProcess(secret("x"), kSalt, 0, kFastCost.memLimit, 32));
    EXPECT_FALSE(deriveInChildProcess(secret("x"), std::span(kSalt, 8), kFastCost.opsLimit, kFastCost.memLimit, 32));
}
