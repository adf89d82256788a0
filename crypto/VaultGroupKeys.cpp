// Group keys: new ones, and their wrapping for this vault's own devices.

#include <algorithm>
#include <array>
#include <shared_mutex>

#include "crypto/VaultCrypto.h"
#include "crypto/VaultCryptoSession.h"

namespace vael {

using namespace cryptodetail;
using namespace vaultcryptodetail;

namespace {

Bytes groupKeyAd() { return associatedData("vael/group-key"); }

// The nonce of a wrapping names its group: a random part, a mark that the nonce names a group, and a
// tag of the group id, both keyed by the vault. The ciphertext and its associated data stay as they
// always were, so devices of earlier versions read the wrapping as before; the server cannot move the
// nonce to another wrapping, since the nonce is part of what the tag of the envelope authenticates.
constexpr std::size_t kRandomPart = 8;
constexpr std::size_t kMarkPart = 8;
constexpr std::size_t kGroupPart = kNonceBytes - kRandomPart - kMarkPart;
using Nonce = std::array<std::uint8_t, kNonceBytes>;

// The first `size` bytes of a BLAKE2b of `label` || `parts...` keyed by `key`.
template <std::size_t Size>
std::array<std::uint8_t, Size> keyedDigest(const SecureBytes& key, std::string_view label,
                                           std::initializer_list<std::pair<const std::uint8_t*, std::size_t>> parts) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, key.data(), key.size(), crypto_generichash_BYTES);
    crypto_generichash_update(&state, reinterpret_cast<const std::uint8_t*>(label.data()), label.size());
    for (const auto& [data, size] : parts) crypto_generichash_update(&state, data, size);
    std::array<std::uint8_t, crypto_generichash_BYTES> full{};
    crypto_generichash_final(&state, full.data(), full.size());
    std::array<std::uint8_t, Size> out{};
    std::copy_n(full.begin(), Size, out.begin());
    return out;
}

std::array<std::uint8_t, kMarkPart> markOf(const SecureBytes& namingKey, const std::uint8_t* random) {
    return keyedDigest<kMarkPart>(namingKey, "vael/group-key-nonce/mark", {{random, kRandomPart}});
}

std::array<std::uint8_t, kGroupPart> groupTagOf(const SecureBytes& namingKey, const std::uint8_t* random,
                                                const Uuid& group) {
    return keyedDigest<kGroupPart>(namingKey, "vael/group-key-nonce/group",
                                   {{random, kRandomPart}, {group.bytes.data(), group.bytes.size()}});
}

Nonce namingNonce(const SecureBytes& namingKey, const Uuid& group) {
    Nonce nonce{};
    randombytes_buf(nonce.data(), kRandomPart);
    const auto mark = markOf(namingKey, nonce.data());
    const auto tag = groupTagOf(namingKey, nonce.data(), group);
    std::copy(mark.begin(), mark.end(), nonce.begin() + kRandomPart);
    std::copy(tag.begin(), tag.end(), nonce.begin() + kRandomPart + kMarkPart);
    return nonce;
}

// Read from a wrapping that opened (so its nonce is the one it was made with).
VaultCrypto::WrappingNames namedBy(const SecureBytes& namingKey, const Bytes& wrapped, const Uuid& group) {
    const std::uint8_t* nonce = wrapped.data() + 1;
    const auto mark = markOf(namingKey, nonce);
    if (sodium_memcmp(mark.data(), nonce + kRandomPart, kMarkPart) != 0) return VaultCrypto::WrappingNames::noGroup;
    const auto tag = groupTagOf(namingKey, nonce, group);
    return sodium_memcmp(tag.data(), nonce + kRandomPart + kMarkPart, kGroupPart) == 0
               ? VaultCrypto::WrappingNames::thisGroup
               : VaultCrypto::WrappingNames::anotherGroup;
}

}  // namespace

CollectionKey VaultCrypto::newCollectionKey() {
    std::shared_lock guard(mutex_);
    return makeHandle(randomSecret(kKeyBytes));
}

Bytes VaultCrypto::wrapCollectionKeyToSelf(const CollectionKey& key, const Uuid& collectionID) {
    std::shared_lock guard(mutex_);
    const SecureBytes groupKey = openHandle(key);
    const Session& s = session();
    return envelopeSealWithNonce(s.groupWrapKey, namingNonce(s.groupNamingKey, collectionID), groupKey.data(),
                                 groupKey.size(), groupKeyAd());
}

CollectionKey VaultCrypto::unwrapCollectionKey(const Bytes& wrapped) {
    std::shared_lock guard(mutex_);
    const SecureBytes groupKey = envelopeOpen(session().groupWrapKey, wrapped, groupKeyAd());
    if (groupKey.size() != kKeyBytes) fail(Code::MalformedInput, "the wrapped group key has the wrong length");
    return makeHandle(groupKey);
}

VaultCrypto::WrappedCollectionKey VaultCrypto::examineWrappedCollectionKey(const Bytes& wrapped,
                                                                           const Uuid& collectionID) {
    std::shared_lock guard(mutex_);
    const Session& s = session();
    const SecureBytes groupKey = envelopeOpen(s.groupWrapKey, wrapped, groupKeyAd());
    if (groupKey.size() != kKeyBytes) fail(Code::MalformedInput, "the wrapped group key has the wrong length");
    const auto digest = keyedDigest<crypto_generichash_BYTES>(s.groupNamingKey, "vael/group-key-digest",
                                                              {{groupKey.data(), groupKey.size()}});
    return WrappedCollectionKey{namedBy(s.groupNamingKey, wrapped, collectionID), Bytes(digest.begin(), digest.end())};
}

}  // namespace vael
