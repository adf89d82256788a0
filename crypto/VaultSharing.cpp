// Sharing: group keys sealed to a member, grant signatures and the fingerprint people compare.

#include "crypto/VaultCrypto.h"

#include <shared_mutex>

#include "crypto/VaultCryptoSession.h"

namespace vael {

using namespace cryptodetail;
using namespace vaultcryptodetail;

namespace {

// A sealed group key is one format byte followed by a libsodium sealed box, which adds
// crypto_box_SEALBYTES (an ephemeral public key and a MAC) to the kKeyBytes of the key;
// openSealedCollectionKey accepts only exactly this length.
constexpr std::size_t kSealedCollectionKeyBytes = 1 + crypto_box_SEALBYTES + kKeyBytes;

// crypto_generichash is given the label as its input and the group key as its BLAKE2b key, so the
// result commits to the key's value without revealing it, and a grant signature binds that one
// key.
Bytes keyCommitment(const SecureBytes& key) {
    static constexpr std::string_view kLabel = "vael/key-commitment/v1";
    Bytes out(crypto_generichash_BYTES);
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const std::uint8_t*>(kLabel.data()), kLabel.size(),
                       key.data(), key.size());
    return out;
}

// The signed bytes are the label, the collection id, the epoch as four big-endian bytes, the key
// commitment, the recipient's public key and the org id, with no length prefixes; signGrant and
// verifyGrant must build them identically, and both require a 32-byte recipient key first.
Bytes grantMessage(const Uuid& collectionID, std::uint32_t keyEpoch, const SecureBytes& key,
                   const Bytes& recipientX25519, const Uuid& orgID) {
    static constexpr std::string_view kLabel = "vael/grant/v1";
    Bytes message(kLabel.begin(), kLabel.end());
    appendBytes(message, collectionID.bytes.data(), collectionID.bytes.size());
    appendBigEndian32(message, keyEpoch);
    const Bytes commitment = keyCommitment(key);
    appendBytes(message, commitment.data(), commitment.size());
    appendBytes(message, recipientX25519.data(), recipientX25519.size());
    appendBytes(message, orgID.bytes.data(), orgID.bytes.size());
    return message;
}

void requirePublicKey(const Bytes& key) {
    if (key.size() != crypto_box_PUBLICKEYBYTES) fail(Code::InvalidArgument, "an X25519 public key must be 32 bytes");
}

}  // namespace

// Each key is preceded by its length as four big-endian bytes, so bytes cannot move from one key
// to the other without changing the digest. It needs no session and takes no lock.
std::string VaultCrypto::fingerprint(const Bytes& x25519, const Bytes& ed25519) {
    static constexpr std::string_view kLabel = "vael/fingerprint/v1";
    Bytes input(kLabel.begin(), kLabel.end());
    appendBigEndian32(input, static_cast<std::uint32_t>(x25519.size()));
    appendBytes(input, x25519.data(), x25519.size());
    appendBigEndian32(input, static_cast<std::uint32_t>(ed25519.size()));
    appendBytes(input, ed25519.data(), ed25519.size());
    std::uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, input.data(), input.size());

    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    // Only the first 20 of the 32 SHA-256 bytes are shown, as 40 hex digits; a space goes before
    // each even byte after the first, so a digest starting 1a 2b 3c reads "1a2b 3c…", ten groups
    // of four in all.
    for (std::size_t i = 0; i < 20; ++i) {
        if (i > 0 && i % 2 == 0) text.push_back(' ');
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0F]);
    }
    return text;
}

// Only the recipient's public key is used, so the result does not show who sealed it; signGrant
// covers that separately.
Bytes VaultCrypto::sealCollectionKey(const CollectionKey& key, const Bytes& recipientX25519) {
    std::shared_lock guard(mutex_);
    const SecureBytes groupKey = openHandle(key);
    requirePublicKey(recipientX25519);
    Bytes sealed(kSealedCollectionKeyBytes);
    sealed[0] = kFormatVersion;
    if (crypto_box_seal(sealed.data() + 1, groupKey.data(), groupKey.size(), recipientX25519.data()) != 0)
        fail(Code::InvalidArgument, "the recipient's X25519 key is not usable");
    return sealed;
}

// Needs an unlocked session for the account's X25519 key pair. Length and format byte are checked
// first, so other input fails as MalformedInput and only a failed open means the box was for
// another account or was altered.
CollectionKey VaultCrypto::openSealedCollectionKey(const Bytes& sealed) {
    std::shared_lock guard(mutex_);
    const Session& s = session();
    if (sealed.size() != kSealedCollectionKeyBytes || sealed[0] != kFormatVersion)
        fail(Code::MalformedInput, "not a sealed group key");
    SecureBytes groupKey(kKeyBytes);
    if (crypto_box_seal_open(groupKey.data(), sealed.data() + 1, sealed.size() - 1, s.x25519Public.data(),
                             s.x25519Secret.data()) != 0)
        fail(Code::AuthenticationFailed, "the group key was not sealed to this account");
    return makeHandle(groupKey);
}

Bytes VaultCrypto::signGrant(const Uuid& collectionID, std::uint32_t keyEpoch, const CollectionKey& collectionKey,
                             const Bytes& recipientX25519, const Uuid& orgID) {
    std::shared_lock guard(mutex_);
    const SecureBytes groupKey = openHandle(collectionKey);
    requirePublicKey(recipientX25519);
    const Bytes message = grantMessage(collectionID, keyEpoch, groupKey, recipientX25519, orgID);
    Bytes signature(crypto_sign_BYTES);
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), session().ed25519Secret.data());
    return signature;
}

// Wrong sizes give false instead of an error, but the handle still goes through openHandle; the
// signature is checked against the given signer key, not this account's.
bool VaultCrypto::verifyGrant(const Bytes& signature, const Uuid& collectionID, std::uint32_t keyEpoch,
                              const CollectionKey& collectionKey, const Bytes& recipientX25519, const Uuid& orgID,
                              const Bytes& signerEd25519) {
    std::shared_lock guard(mutex_);
    const SecureBytes groupKey = openHandle(collectionKey);
    if (signature.size() != crypto_sign_BYTES || signerEd25519.size() != crypto_sign_PUBLICKEYBYTES ||
        recipientX25519.size() != crypto_box_PUBLICKEYBYTES)
        return false;
    const Bytes message = grantMessage(collectionID, keyEpoch, groupKey, recipientX25519, orgID);
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), signerEd25519.data()) == 0;
}

}  // namespace vael
