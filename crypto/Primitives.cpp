/*
 * Wraps libsodium and OpenSSL for the crypto layer. Envelopes are a format version byte, a nonce,
 * and the XChaCha20-Poly1305 ciphertext with its tag. Associated data is built from a label
 * followed by a NUL and the version byte. The file also supplies random buffers, HKDF-SHA256
 * through OpenSSL's EVP_KDF, and big-endian integer appends. Functions that use libsodium call
 * ensureSodium first.
 */
#include "crypto/Primitives.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <memory>

#include "crypto/CryptoError.h"

namespace vael::cryptodetail {

void ensureSodium() {
    // The static initialises libsodium once, even across threads. A failed initialisation is
    // remembered, and every later call throws.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw VaelCryptoError(VaelCryptoError::Code::Internal, "libsodium could not be initialised");
}

SecureBytes randomSecret(std::size_t size) {
    ensureSodium();
    SecureBytes out(size);
    // randombytes_buf is skipped for size 0, where the buffer may have no storage.
    if (size > 0) randombytes_buf(out.data(), size);
    return out;
}

Bytes randomBytes(std::size_t size) {
    ensureSodium();
    Bytes out(size);
    if (size > 0) randombytes_buf(out.data(), size);
    return out;
}

Bytes associatedData(std::string_view label) {
    Bytes ad(label.begin(), label.end());
    // The NUL after the label keeps it from running into the version byte. For a label "item", the
    // data is i, t, e, m, 0, then the version.
    ad.push_back(0);
    ad.push_back(kFormatVersion);
    return ad;
}

void appendBytes(Bytes& out, const std::uint8_t* data, std::size_t size) {
    out.insert(out.end(), data, data + size);
}

Bytes envelopeSeal(const SecureBytes& key, const std::uint8_t* plaintext, std::size_t size, const Bytes& ad) {
    ensureSodium();
    std::array<std::uint8_t, kNonceBytes> nonce{};
    // Each seal draws a fresh random nonce. envelopeSealWithNonce takes a chosen one as it is.
    randombytes_buf(nonce.data(), nonce.size());
    return envelopeSealWithNonce(key, nonce, plaintext, size, ad);
}

Bytes envelopeSealWithNonce(const SecureBytes& key, const std::array<std::uint8_t, kNonceBytes>& chosen,
                            const std::uint8_t* plaintext, std::size_t size, const Bytes& ad) {
    ensureSodium();
    if (key.size() != kKeyBytes) throw VaelCryptoError(VaelCryptoError::Code::InvalidArgument, "a key must be 32 bytes");
    Bytes out(1 + kNonceBytes + size + kTagBytes);
    out[0] = kFormatVersion;
    std::uint8_t* nonce = out.data() + 1;
    std::copy(chosen.begin(), chosen.end(), nonce);
    unsigned long long written = 0;
    static const std::uint8_t kEmpty = 0;
    // An empty plaintext points at kEmpty so libsodium never gets a null input. The ciphertext
    // lands right after the nonce.
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + 1 + kNonceBytes, &written,
                                                   size ? plaintext : &kEmpty, size, ad.data(), ad.size(),
                                                   nullptr, nonce, key.data()) != 0)
        throw VaelCryptoError(VaelCryptoError::Code::Internal, "encryption failed");
    // Trims the buffer to the bytes actually written: the plaintext length plus the tag.
    out.resize(1 + kNonceBytes + written);
    return out;
}

SecureBytes envelopeOpen(const SecureBytes& key, const Bytes& envelope, const Bytes& ad) {
    if (key.size() != kKeyBytes) throw VaelCryptoError(VaelCryptoError::Code::InvalidArgument, "a key must be 32 bytes");
    // A too-short envelope gets an empty buffer, and envelopeOpenInto then throws MalformedInput
    // before writing anything.
    SecureBytes out(envelope.size() < kEnvelopeOverhead ? 0 : envelope.size() - kEnvelopeOverhead);
    envelopeOpenInto(key.data(), envelope, ad.data(), ad.size(), out.data());
    return out;
}

void envelopeOpenInto(const std::uint8_t* key, const Bytes& envelope, const std::uint8_t* ad, std::size_t adSize,
                      std::uint8_t* out) {
    ensureSodium();
    if (envelope.size() < kEnvelopeOverhead)
        throw VaelCryptoError(VaelCryptoError::Code::MalformedInput, "the encrypted data is too short");
    if (envelope[0] != kFormatVersion)
        throw VaelCryptoError(VaelCryptoError::Code::MalformedInput, "the encrypted data has an unknown format version");
    const std::uint8_t* nonce = envelope.data() + 1;
    const std::uint8_t* ciphertext = nonce + kNonceBytes;
    const std::size_t ciphertextSize = envelope.size() - 1 - kNonceBytes;
    std::uint8_t scratch = 0;
    unsigned long long written = 0;
    // When the ciphertext is exactly a tag the plaintext is empty, so a one-byte scratch stands in
    // for `out`, which has no storage.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(ciphertextSize == kTagBytes ? &scratch : out, &written, nullptr,
                                                   ciphertext, ciphertextSize, ad, adSize, nonce, key) != 0)
        throw VaelCryptoError(VaelCryptoError::Code::AuthenticationFailed,
                              "the encrypted data does not authenticate under this key");
}

SecureBytes hkdfSha256(const std::uint8_t* ikm, std::size_t ikmSize, const Bytes& salt, std::string_view info,
                       std::size_t outputSize) {
    using KdfPtr = std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)>;
    using CtxPtr = std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)>;
    // The HKDF implementation is fetched from the default library context on every call and freed
    // by the unique_ptr.
    KdfPtr kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr), &EVP_KDF_free);
    if (!kdf) throw VaelCryptoError(VaelCryptoError::Code::Internal, "HKDF is unavailable");
    CtxPtr ctx(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
    if (!ctx) throw VaelCryptoError(VaelCryptoError::Code::Internal, "HKDF is unavailable");

    static const std::uint8_t kEmpty = 0;
    // Five slots: digest, key, an optional salt, info, and the end marker.
    OSSL_PARAM params[5];
    std::size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                                    const_cast<std::uint8_t*>(ikmSize ? ikm : &kEmpty), ikmSize);
    // An empty salt is left out. Per RFC 5869, HKDF then uses a salt of hash-length zeros.
    if (!salt.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()),
                                                        salt.size());
    params[n++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_INFO, const_cast<char*>(info.empty() ? "" : info.data()), info.size());
    params[n] = OSSL_PARAM_construct_end();

    SecureBytes out(outputSize);
    // HKDF-SHA256 can produce at most 255 × 32 = 8160 bytes, so a larger outputSize makes derive
    // fail and throw.
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1)
        throw VaelCryptoError(VaelCryptoError::Code::Internal, "key derivation failed");
    return out;
}

void appendBigEndian32(Bytes& out, std::uint32_t value) {
    // Most significant byte first: 0x01020304 appends 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendBigEndian64(Bytes& out, std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace vael::cryptodetail
