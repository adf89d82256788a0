// Unlock (the key derivation), sealing, opening and decoding one item payload, and opening the names
// of 10,000 items as a vault listing does.

#include <benchmark/benchmark.h>

#include "crypto/ItemPayload.h"
#include "crypto/VaultCrypto.h"

using namespace vael;

namespace {

// The one passphrase used both to create the vault and for every unlock.
const SecureBytes kPassphrase("correct horse battery staple");

// Created once, on the first call, with createVault's default cost, since no Argon2Cost is passed.
// Every benchmark here unlocks against this vault.
const NewVault& standardVault() {
    static const NewVault vault = VaultCrypto::createVault(kPassphrase, false);
    return vault;
}

ItemPayload typicalPayload(int n) {
    ItemPayload p;
    p.name = "Service account " + std::to_string(n);
    p.fields.push_back(ItemField{"username", ItemField::Kind::username, "deploy-bot@example.com", false});
    p.fields.push_back(ItemField{"password", ItemField::Kind::password, "Zq8!vR2#kLm9@wX4$tN7", true});
    p.fields.push_back(ItemField{"otp", ItemField::Kind::otp, "otpauth://totp/Example:bot?secret=JBFHX9CSUMMI2IFV", true});
    p.url = "https://console.example.com/login";
    p.notes = "Rotated quarterly. Owner: platform team.";
    p.tags = {"prod", "ci"};
    p.allowedHosts = std::vector<std::string>{"console.example.com"};
    return p;
}

// Each call pays a full passphrase derivation, always before a benchmark's timed loop.
std::unique_ptr<VaultCrypto> unlockedVault() {
    auto crypto = std::make_unique<VaultCrypto>();
    crypto->unlock(standardVault().wrappedKeys, standardVault().wrappedAccountPrivKeys, UnlockInput::passphrase(kPassphrase));
    return crypto;
}

void BM_UnlockPassphrase(benchmark::State& state) {
    const NewVault& vault = standardVault();
    for (auto _ : state) {
        // A fresh object each iteration, so each sample is a full unlock from the wrapped keys.
        // Five iterations keep the run short at millisecond-scale cost.
        VaultCrypto crypto;
        crypto.unlock(vault.wrappedKeys, vault.wrappedAccountPrivKeys, UnlockInput::passphrase(kPassphrase));
        benchmark::DoNotOptimize(crypto.isUnlocked());
    }
}
BENCHMARK(BM_UnlockPassphrase)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_UnlockPasskey(benchmark::State& state) {
    const NewVault& vault = standardVault();
    // The same output and params both register the extra unlock method and open it in every
    // iteration.
    const SecureBytes output(Bytes(32, 0x42));
    const KdfParams params{KdfSelector::hkdfSha256, Bytes(16, 0x07), 0, 0, "vael/prf-kek/v1"};
    std::vector<WrappedKey> keys = vault.wrappedKeys;
    // The wrapped key that addUnlockMethod returns is appended to a copy of the vault's keys. That
    // copy is what each unlock receives.
    keys.push_back(unlockedVault()->addUnlockMethod(UnlockInput::prf(output, params)));
    for (auto _ : state) {
        VaultCrypto crypto;
        crypto.unlock(keys, vault.wrappedAccountPrivKeys, UnlockInput::prf(output, params));
        benchmark::DoNotOptimize(crypto.isUnlocked());
    }
}
BENCHMARK(BM_UnlockPasskey)->Unit(benchmark::kMicrosecond);

void BM_SealItemPayload(benchmark::State& state) {
    auto crypto = unlockedVault();
    const CollectionKey key = crypto->newCollectionKey();
    const ItemPayload payload = typicalPayload(1);
    const Uuid id = Uuid::random();
    // The encoding runs inside the loop, so each sample is encode plus seal.
    for (auto _ : state) benchmark::DoNotOptimize(crypto->sealBlob(encodeItemPayload(payload), id, key));
}
BENCHMARK(BM_SealItemPayload)->Unit(benchmark::kMicrosecond);

void BM_OpenItemPayload(benchmark::State& state) {
    auto crypto = unlockedVault();
    const CollectionKey key = crypto->newCollectionKey();
    const Uuid id = Uuid::random();
    // Sealed once outside the loop, so only open and decode are timed.
    const SealedBlob sealed = crypto->sealBlob(encodeItemPayload(typicalPayload(1)), id, key);
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeItemPayload(crypto->openBlob(1, sealed.blob, id, sealed.wrappedKey, key)));
}
BENCHMARK(BM_OpenItemPayload)->Unit(benchmark::kMicrosecond);

// The decoding alone, without the decryption around it.
void BM_DecodeItemPayload(benchmark::State& state) {
    // Encoded once, so the loop times decoding alone.
    const SecureBytes json = encodeItemPayload(typicalPayload(1));
    for (auto _ : state) benchmark::DoNotOptimize(decodeItemPayload(json));
}
BENCHMARK(BM_DecodeItemPayload)->Unit(benchmark::kMicrosecond);

void BM_OpenNamesOf10000Items(benchmark::State& state) {
    auto crypto = unlockedVault();
    const CollectionKey key = crypto->newCollectionKey();
    struct Row {
        Uuid id;
        SealedBlob sealed;
    };
    std::vector<Row> rows;
    // 10,000 payloads are sealed up front, each under its own id, the same id later passed to
    // openBlob.
    for (int i = 0; i < 10000; ++i) {
        const Uuid id = Uuid::random();
        rows.push_back({id, crypto->sealBlob(encodeItemPayload(typicalPayload(i)), id, key)});
    }
    for (auto _ : state) {
        // Summing the name lengths uses every decoded payload, so none of the work can be dropped.
        std::size_t total = 0;
        for (const auto& row : rows)
            total += decodeItemPayload(crypto->openBlob(1, row.sealed.blob, row.id, row.sealed.wrappedKey, key)).name.size();
        benchmark::DoNotOptimize(total);
    }
    // Each iteration counts as 10,000 items, so the report gives items per second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows.size()));
}
BENCHMARK(BM_OpenNamesOf10000Items)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
