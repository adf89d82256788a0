#pragma once

#include <vector>

#include "core/Bytes.h"
#include "core/SecureBytes.h"
#include "crypto/VaultCrypto.h"

namespace vael {

// Unlocks with what the owner typed into the unlock field: the passphrase, the recovery code shown
// when the vault was made, or the escrow's recovery phrase. Fails as the passphrase alone would
// (WrongPassphrase when none of them opens the vault). `typed` is wiped on return.
void unlockWithTypedText(VaultCrypto& vault, const std::vector<WrappedKey>& wrappedKeys,
                         const Bytes& wrappedAccountPrivKeys, SecureBytes typed);

}  // namespace vael
