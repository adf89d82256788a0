#pragma once

#include <memory>

#include "crypto/VaultCrypto.h"
#include "store/SyncEngine.h"
#include "store/VaelStore.h"

namespace vael {

// Which groups a pull brings for the first time come with a key the server could have taken from
// another group: a wrapping that names another group, or a key equal to that of another group,
// stored here (tombstones included) or brought by the same pull (then every group that shares it is
// refused: whose key it really is cannot be told). Wrappings of earlier versions name no group and
// are taken when their key is no other group's. A key that does not open here is not refused, as
// nothing can be sealed under it; while the vault is locked, or the replica cannot be read, every
// new group is refused and asked for again.
SyncEngine::RefusedGroupKeys refusedGroupKeys(std::shared_ptr<VaelStore> store, std::shared_ptr<VaultCrypto> vault);

}  // namespace vael
