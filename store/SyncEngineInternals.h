#pragma once

// What the write path, the pull and the replay of SyncEngine share. Only for the engine's own files.

#include <string>
#include <string_view>
#include <vector>

#include "store/SyncEngine.h"

namespace vael::engine {

using Kind = PendingOpRecord::Kind;

inline constexpr std::string_view kLogCategory = "sync";

inline bool isConflict(const SyncAPIError& error) { return error.kind() == SyncAPIError::Kind::conflict; }

inline bool isItemKind(Kind kind) { return kind == Kind::put || kind == Kind::create || kind == Kind::delete_; }
inline bool isCollectionKind(Kind kind) { return !isItemKind(kind); }

// A stored group's key is the newest there is (the server keeps the one the group was created with;
// a rotation here replaces it): a copy from the server or from the queue never brings an older back.
inline const Bytes& keyToKeep(const std::optional<CollectionRecord>& stored, const Bytes& copy) {
    return stored ? stored->wrappedKey : copy;
}

// The same version of an item, whatever revision and time each copy was given.
inline bool sameContent(const ItemBody& a, const ItemBody& b) {
    return a.collectionId == b.collectionId && a.type == b.type && a.nameBlob == b.nameBlob &&
           a.contentBlob == b.contentBlob && a.cryptoParams == b.cryptoParams &&
           a.wrappedItemKey == b.wrappedItemKey && a.aiAccess == b.aiAccess;
}

// The queued puts of an item, oldest first.
inline std::vector<Uuid> queuedPuts(VaelStore& store, const Uuid& item) {
    std::vector<Uuid> puts;
    for (const auto& queued : store.pendingOps(item))
        if (queued.kind == Kind::put) puts.push_back(queued.opId);
    return puts;
}

// A live row edited here after `queued` was queued: an edit keeps the revision it was based on, so it
// shares the queued version's revision and differs in content. A row a pull wrote has the server's.
inline bool laterLocalEdit(const ItemRecord& row, const ItemBody& queued) {
    return !row.deleted && row.revision == queued.revision && !sameContent(ItemBody::fromRecord(row), queued);
}

// The replica keeps times to the millisecond: a body stamped finer would not read back as it was
// written, and the engine's own copies of it (row, queued payload) would differ in the digits lost.
inline ItemBody atReplicaPrecision(ItemBody body) {
    body.updatedAt = truncatedToMilliseconds(body.updatedAt);
    return body;
}

// A server record stored before clients sent types comes without one: the local type stands.
inline ItemBody withType(ItemBody fetched, const std::string& knownType) {
    if (fetched.type.empty()) fetched.type = knownType;
    return fetched;
}

}  // namespace vael::engine

namespace vael {

// Runs a server call (or the pause) with the engine's lock released; it is held again afterwards,
// whether the call returned or threw.
template <class Call>
auto SyncEngine::unlocked(Lock& lock, Call&& call) {
    struct Relock {
        Lock& lock;
        ~Relock() { lock.lock(); }
    };
    lock.unlock();
    Relock relock{lock};
    return call();
}

}  // namespace vael
