#include "crypto/VaultCrypto.h"

#include <mutex>
#include <shared_mutex>

#include "crypto/VaultCryptoSession.h"

namespace vael {

using namespace cryptodetail;
using namespace vaultcryptodetail;

namespace {

// Subkey of a group key that keys its items' name tags.
constexpr char kNameTagContext[crypto_kdf_CONTEXTBYTES + 1] = "vaelnt01";
constexpr std::uint64_t kNameTagSubkey = 1;

constexpr std::size_t kObjectKeyPlainBytes = 16 + kKeyBytes;  // owner id || object key

Bytes groupKeyAd() { return associatedData("vael/group-key"); }
Bytes objectKeyAd() { return associatedData("vael/object-key"); }
Bytes handleAd() { return associatedData("vael/session-handle"); }

Bytes blobAd(const Uuid& owner) {
    Bytes ad = associatedData("vael/blob");
    appendBytes(ad, owner.bytes.data(), owner.bytes.size());
    return ad;
}

}  // namespace

VaultCrypto::VaultCrypto(Argon2Cost passphraseCost) : passphraseCost_(passphraseCost) { ensureSodium(); }

VaultCrypto::~VaultCrypto() { lock(); }

void VaultCrypto::lock() {
    std::unique_lock guard(mutex_);
    session_.reset();
}

bool VaultCrypto::isUnlocked() const {
    std::shared_lock guard(mutex_);
    return session_ != nullptr;
}

VaultCrypto::Session& VaultCrypto::session() {
    if (!session_) fail(Code::Locked, "the vault is locked");
    return *session_;
}

CollectionKey VaultCrypto::makeHandle(const SecureBytes& key) {
    return CollectionKey(envelopeSeal(session().handleKey, key.data(), key.size(), handleAd()));
}

SecureBytes VaultCrypto::openHandle(const CollectionKey& key) {
    const Session& s = session();
    if (key.empty()) fail(Code::InvalidArgument, "no group key was given");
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
    const SecureBytes objectKey = randomSecret(kKeyBytes);
    SecureBytes keyPlain(kObjectKeyPlainBytes);
    std::copy(id.bytes.begin(), id.bytes.end(), keyPlain.data());
    std::copy(objectKey.begin(), objectKey.end(), keyPlain.data() + id.bytes.size());
    SealedBlob sealed;
    sealed.blob = envelopeSeal(objectKey, plaintext.data(), plaintext.size(), blobAd(id));
    sealed.wrappedKey = envelopeSeal(groupKey, keyPlain.data(), keyPlain.size(), objectKeyAd());
    return sealed;
}

SecureBytes VaultCrypto::openBlob(int version, const Bytes& blob, const Uuid& id, const Bytes& wrappedKey,
                                  const CollectionKey& key) {
    std::shared_lock guard(mutex_);
    const SecureBytes groupKey = openHandle(key);
    if (version != kEnvelopeVersion) fail(Code::MalformedInput, "unknown envelope version");
    const SecureBytes keyPlain = envelopeOpen(groupKey, wrappedKey, objectKeyAd());
    if (keyPlain.size() != kObjectKeyPlainBytes) fail(Code::MalformedInput, "the wrapped object key has the wrong length");
    if (!std::equal(id.bytes.begin(), id.bytes.end(), keyPlain.begin()))
        fail(Code::AuthenticationFailed, "the wrapped key belongs to another object");
    const SecureBytes objectKey(keyPlain.data() + id.bytes.size(), kKeyBytes);
    return envelopeOpen(objectKey, blob, blobAd(id));
}

Bytes VaultCrypto::nameTag(const CollectionKey& key, std::string_view nameKey) {
    std::shared_lock guard(mutex_);
    const SecureBytes groupKey = openHandle(key);
    SecureBytes tagKey(kKeyBytes);
    crypto_kdf_derive_from_key(tagKey.data(), tagKey.size(), kNameTagSubkey, kNameTagContext, groupKey.data());
    Bytes tag(kNameTagBytes);
    crypto_generichash(tag.data(), tag.size(), reinterpret_cast<const unsigned char*>(nameKey.data()),
                       nameKey.size(), tagKey.data(), tagKey.size());
    return tag;
}

CollectionKey VaultCrypto::newCollectionKey() {
    std::shared_lock guard(mutex_);
    return makeHandle(randomSecret(kKeyBytes));
}

Bytes VaultCrypto::wrapCollectionKeyToSelf(const CollectionKey& key) {
    std::shared_lock guard(mutex_);
    const SecureBytes groupKey = openHandle(key);
    return envelopeSeal(session().groupWrapKey, groupKey.data(), groupKey.size(), groupKeyAd());
}

CollectionKey VaultCrypto::unwrapCollectionKey(const Bytes& wrapped) {
    std::shared_lock guard(mutex_);
    const SecureBytes groupKey = envelopeOpen(session().groupWrapKey, wrapped, groupKeyAd());
    if (groupKey.size() != kKeyBytes) fail(Code::MalformedInput, "the wrapped group key has the wrong length");
    return makeHandle(groupKey);
}

Bytes VaultCrypto::rewrapItemKey(const Bytes& wrappedItemKey, const CollectionKey& from, const CollectionKey& to) {
    std::shared_lock guard(mutex_);
    const SecureBytes oldKey = openHandle(from);
    const SecureBytes newKey = openHandle(to);
    const SecureBytes keyPlain = envelopeOpen(oldKey, wrappedItemKey, objectKeyAd());
    if (keyPlain.size() != kObjectKeyPlainBytes) fail(Code::MalformedInput, "the wrapped object key has the wrong length");
    return envelopeSeal(newKey, keyPlain.data(), keyPlain.size(), objectKeyAd());
}

}  // namespace vael
