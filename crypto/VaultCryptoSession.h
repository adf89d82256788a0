#pragma once

// What the vault-crypto object's sources share: its session's keys and the way they fail. Not for
// other layers.

#include <sodium.h>

#include "crypto/Primitives.h"
#include "crypto/VaultCrypto.h"

namespace vael {

struct VaultCrypto::Session {
    SecureBytes vaultKey;
    SecureBytes groupWrapKey;
    SecureBytes groupNamingKey;  // names the group in the nonce of a group key's wrapping
    SecureBytes x25519Secret;
    Bytes x25519Public;
    SecureBytes ed25519Secret;  // libsodium's 64-byte form
    SecureBytes handleKey;
};

namespace vaultcryptodetail {

using Code = VaelCryptoError::Code;

[[noreturn]] inline void fail(Code code, const char* message) { throw VaelCryptoError(code, message); }

}  // namespace vaultcryptodetail
}  // namespace vael
