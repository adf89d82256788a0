#pragma once

#include <memory>

#include "crypto/VaultCrypto.h"
#include "store/SyncEngine.h"
#include "store/VaelStore.h"

namespace vael {

// The name tags of pulled item rows, made as the pull writes them: each row opened under its group's
// key and tagged as the agents' name index tags the rows it opens (the tag of the key of its name), so
// that no pass over the replica opens every pulled row again after the pull. A row whose body does not
// open under its group's key (sealed for another item, or not sealed at all) is answered, so that it is
// not written over the version held here; one whose group's key does not open, or that opens to a
// payload this release cannot read, is written untagged, and a search opens it when it needs to.
SyncEngine::NameTags pulledNameTags(std::shared_ptr<VaelStore> store, std::shared_ptr<VaultCrypto> vault);

}  // namespace vael
