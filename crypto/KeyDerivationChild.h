#pragma once

// Argon2id in a small process of its own. Its hundreds of megabytes are mapped, filled and unmapped
// in another address space: done in one of the application's threads, taking them in and giving
// them back held up every other thread of the application, the window's among them, for tens of
// milliseconds at the start and the end of each unlock.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/SecureBytes.h"

namespace vael {

// Passphrase derivations from now on run in `program` (the vael-derive-key helper). Called once at
// start, before any derivation; without it they run in the calling thread.
void deriveKeysInChildProcess(std::string program);

// The key crypto_pwhash (Argon2id 1.3) derives, computed by the helper; nullopt when no helper is set
// or it gave no key (not started, out of memory, ended early), so that the caller derives it itself.
std::optional<SecureBytes> deriveInChildProcess(const SecureBytes& secret, std::span<const std::uint8_t> salt,
                                                std::uint64_t opsLimit, std::uint64_t memLimit, std::size_t keyBytes);

// Argon2id 1.3 of `secret` and `salt` (crypto_pwhash's salt size) into `key`, in the calling thread:
// what the helper runs, and the caller when the helper gives no key. False when out of memory.
bool deriveArgon2id(std::span<std::uint8_t> key, std::span<const std::uint8_t> secret,
                    std::span<const std::uint8_t> salt, std::uint64_t opsLimit, std::uint64_t memLimit);

// The helper's side: reads one request from `fd`, writes the answer to it. Answers the exit status.
int serveKeyDerivation(int fd);

}  // namespace vael
