/*
 * Seals and opens a vault's objects under group keys that callers hold only as CollectionKey
 * handles. A handle is the group key sealed under the current session's handle key, and openHandle
 * unseals it while the shared lock is held. lock() destroys the session and bumps sessionNumber_,
 * so old handles fail as Locked. sealBlob gives each object a fresh key, seals the plaintext under
 * it and wraps the owner id and key under the group key; openBlob, BlobOpener and rewrapItemKey
 * undo that wrapping.
 */
#include "crypto/VaultCrypto.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>

#include "crypto/VaultCryptoSession.h"

namespace vael {

using namespace cryptodetail;
using namespace vaultcryptodetail;

namespace {

// Subkey of a group key that keys its items' name tags.
constexpr char kNameTagContext[crypto_kdf_CONTEXTBYTES + 1] = "vaelnt01";
// Subkey id under kNameTagContext; changing either the id or the context changes every name tag.
constexpr std::uint64_t kNameTagSubkey = 1;

// 48 bytes: the owner's 16-byte Uuid, then the 32-byte object key, the layout sealBlob writes and
// openUnder reads.
constexpr std::size_t kObjectKeyPlainBytes = 16 + kKeyBytes;  // owner id || object key

// Made once: every blob opened asks for them.
const Bytes& objectKeyAd() {
    // Function-local statics are built on the first call, only once even when threads race.
    static const Bytes ad = associatedData("vael/object-key");
    return ad;
}
const Bytes& handleAd() {
    static const Bytes ad = associatedData("vael/session-handle");
    return ad;
}

// What a blob's owner seals it with, on the stack: opening one allocates nothing for it.
struct BlobAd {
    // Lays out the label followed by the owner's 16 bytes in a fixed 48-byte array; a label longer
    // than 32 bytes would not fit and is reported as Internal instead.
    explicit BlobAd(const Uuid& owner) {
        static const Bytes label = associatedData("vael/blob");
        static_assert(sizeof(Uuid::bytes) == 16);
        size = label.size() + owner.bytes.size();
        if (size > bytes.size()) throw VaelCryptoError(VaelCryptoError::Code::Internal, "the blob label is too long");
        std::copy(label.begin(), label.end(), bytes.begin());
        std::copy(owner.bytes.begin(), owner.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(label.size()));
    }
    std::array<std::uint8_t, 48> bytes{};
    std::size_t size = 0;
};

// The same bytes as a Bytes value, so sealing and opening authenticate identical associated data.
Bytes blobAd(const Uuid& owner) {
    const BlobAd ad(owner);
    return Bytes(ad.bytes.begin(), ad.bytes.begin() + static_cast<std::ptrdiff_t>(ad.size));
}

// Plaintext on the stack, wiped however the scope ends.
template <std::size_t N>
struct WipedOnExit {
    // The destructor also runs when openUnder throws, so the unwrapped object key is wiped on
    // failure paths too.
    ~WipedOnExit() { sodium_memzero(bytes.data(), bytes.size()); }
    std::array<std::uint8_t, N> bytes{};
};

}  // namespace

// libsodium is initialised before any member can use it.
VaultCrypto::VaultCrypto(Argon2Cost passphraseCost) : passphraseCost_(passphraseCost) { ensureSodium(); }

// Destruction wipes the session just as an explicit lock would.
VaultCrypto::~VaultCrypto() { lock(); }

void VaultCrypto::lock() {
    std::unique_lock guard(mutex_);
    session_.reset();
    // The exclusive lock waits for every shared holder; the bump makes every BlobOpener created
    // earlier fail.
    ++sessionNumber_;
}

bool VaultCrypto::isUnlocked() const {
    std::shared_lock guard(mutex_);
    return session_ != nullptr;
}

VaultCrypto::Session& VaultCrypto::session() {
    // Callers hold mutex_, shared or exclusive; a null session means the vault is locked.
    if (!session_) fail(Code::Locked, "the vault is locked");
    return *session_;
}

CollectionKey VaultCrypto::makeHandle(const SecureBytes& key) {
    return CollectionKey(envelopeSeal(session().handleKey, key.data(), key.size(), handleAd()));
}

SecureBytes VaultCrypto::openHandle(const CollectionKey& key) {
    const Session& s = session();
    if (key.empty()) fail(Code::InvalidArgument, "no group key was given");
    // A handle from an earlier session fails to authenticate under the new handle key; that
    // failure and a wrongly sized key both end as Locked.
    try {
        SecureBytes open = envelopeOpen(s.handleKey, key.sealed_, handleAd());
        if (open.size() == kKeyBytes) return open;
    } catch (const VaelCryptoError&) {
        // Sealed under another session's handle key: said as locked below.
    }
    fail(Code::Locked, "the group key belongs to a vault session that has been locked");
}

SealedBlob VaultCrypto::sealBlob(const SecureBytes& plaintext, const Uuid& id, const CollectionKey& key) {
    std::shared_lock guard(mutex_);
    const SecureBytes groupKey = openHandle(key);
    // A fresh object key for each blob, so no two blobs share a key.
    const SecureBytes objectKey = randomSecret(kKeyBytes);
    SecureBytes keyPlain(kObjectKeyPlainBytes);
    std::copy(id.bytes.begin(), id.bytes.end(), keyPlain.data());
    std::copy(objectKey.begin(), objectKey.end(), keyPlain.data() + id.bytes.size());
    SealedBlob sealed;
    // The blob is the plaintext plus 41 bytes of overhead, and wrappedKey is 41 + 48 = 89 bytes.
    sealed.blob = envelopeSeal(objectKey, plaintext.data(), plaintext.size(), blobAd(id));
    sealed.wrappedKey = envelopeSeal(groupKey, keyPlain.data(), keyPlain.size(), objectKeyAd());
    return sealed;
}

SecureBytes VaultCrypto::openBlob(int version, const Bytes& blob, const Uuid& id, const Bytes& wrappedKey,
                                  const CollectionKey& key) {
    std::shared_lock guard(mutex_);
    return openUnder(openHandle(key), version, blob, id, wrappedKey);
}

SecureBytes VaultCrypto::openUnder(const SecureBytes& groupKey, int version, const Bytes& blob, const Uuid& id,
                                   const Bytes& wrappedKey) {
    if (version != kEnvelopeVersion) fail(Code::MalformedInput, "unknown envelope version");
    WipedOnExit<kObjectKeyPlainBytes> keyPlain;
    // Only the exact 89-byte size is opened straight into the stack buffer, without allocating.
    if (wrappedKey.size() == kEnvelopeOverhead + kObjectKeyPlainBytes) {
        const auto& ad = objectKeyAd();
        envelopeOpenInto(groupKey.data(), wrappedKey, ad.data(), ad.size(), keyPlain.bytes.data());
    } else {
        // Opened all the same: a key that does not authenticate says so before its length does.
        (void)envelopeOpen(groupKey, wrappedKey, objectKeyAd());
        fail(Code::MalformedInput, "the wrapped object key has the wrong length");
    }
    // The owner id inside the wrapping must equal id, so a wrapped key moved to another object is
    // refused even though it authenticates.
    if (!std::equal(id.bytes.begin(), id.bytes.end(), keyPlain.bytes.begin()))
        fail(Code::AuthenticationFailed, "the wrapped key belongs to another object");
    const BlobAd ad(id);
    // A blob shorter than the overhead gets an empty output buffer rather than an underflowed
    // size.
    SecureBytes out(blob.size() < kEnvelopeOverhead ? 0 : blob.size() - kEnvelopeOverhead);
    envelopeOpenInto(keyPlain.bytes.data() + id.bytes.size(), blob, ad.bytes.data(), ad.size, out.data());
    return out;
}

VaultCrypto::BlobOpener::BlobOpener(VaultCrypto& vault, const CollectionKey& key) : vault_(vault) {
    // The number and the group key are read under one shared lock, so both belong to the same
    // session.
    std::shared_lock guard(vault.mutex_);
    session_ = vault.sessionNumber_;
    groupKey_ = vault.openHandle(key);
}

SecureBytes VaultCrypto::BlobOpener::open(int version, const Bytes& blob, const Uuid& id, const Bytes& wrappedKey) const {
    // A number that still matches is the session the key was opened in, which is not locked yet.
    if (vault_.sessionNumber_.load() != session_)
        fail(Code::Locked, "the group key belongs to a vault session that has been locked");
    // Runs without mutex_: the group key is the opener's own copy, and sessionNumber_ is atomic.
    return openUnder(groupKey_, version, blob, id, wrappedKey);
}

Bytes VaultCrypto::nameTag(const CollectionKey& key, std::string_view nameKey) {
    std::shared_lock guard(mutex_);
    const SecureBytes groupKey = openHandle(key);
    SecureBytes tagKey(kKeyBytes);
    // Derives a subkey of the group key for name tags, so the group key itself never keys the
    // hash.
    crypto_kdf_derive_from_key(tagKey.data(), tagKey.size(), kNameTagSubkey, kNameTagContext, groupKey.data());
    // A 16-byte keyed BLAKE2b of the name key; equal name keys in one group give equal tags.
    Bytes tag(kNameTagBytes);
    crypto_generichash(tag.data(), tag.size(), reinterpret_cast<const unsigned char*>(nameKey.data()),
                       nameKey.size(), tagKey.data(), tagKey.size());
    return tag;
}

Bytes VaultCrypto::rewrapItemKey(const Bytes& wrappedItemKey, const CollectionKey& from, const CollectionKey& to) {
    std::shared_lock guard(mutex_);
    const SecureBytes oldKey = openHandle(from);
    const SecureBytes newKey = openHandle(to);
    // The owner id travels inside the plaintext, so no id is needed, and the blob stays valid
    // because its object key is unchanged.
    const SecureBytes keyPlain = envelopeOpen(oldKey, wrappedItemKey, objectKeyAd());
    if (keyPlain.size() != kObjectKeyPlainBytes) fail(Code::MalformedInput, "the wrapped object key has the wrong length");
    // Sealed again under the new group key, with the nonce envelopeSeal draws.
    return envelopeSeal(newKey, keyPlain.data(), keyPlain.size(), objectKeyAd());
}

}  // namespace vael
