#include "app/auth/TypedUnlock.h"

namespace vael {

void unlockWithTypedText(VaultCrypto& vault, const std::vector<WrappedKey>& wrappedKeys,
                         const Bytes& wrappedAccountPrivKeys, SecureBytes typed) {
    // The recovery forms go first: each costs a hash where the passphrase costs its memory-hard
    // derivation, and text not of their shape is turned down before any key is tried.
    for (auto form : {&UnlockInput::recoveryCode, &UnlockInput::recoveryPhrase}) {
        try {
            vault.unlock(wrappedKeys, wrappedAccountPrivKeys, form(SecureBytes(typed)));
            return;
        } catch (const VaelCryptoError& error) {
            if (error.code() != VaelCryptoError::Code::WrongPassphrase) throw;
        }
    }
    vault.unlock(wrappedKeys, wrappedAccountPrivKeys, UnlockInput::passphrase(std::move(typed)));
}

}  // namespace vael
