/*
 * Runs Argon2id either in a helper process or in the calling thread. On the application side,
 * deriveInChildProcess opens a Unix socket pair and spawns the helper with its end as standard
 * input. It then writes a fixed RequestHead, the salt and the secret, half-closes, reads one
 * answer byte and, on success, the key, and finally reaps the helper. serveKeyDerivation is the
 * helper's side: it validates the head against libsodium's bounds, derives with deriveArgon2id and
 * writes the answer back. helperProgram must be set through deriveKeysInChildProcess before any
 * derivation.
 */
#include "crypto/KeyDerivationChild.h"

#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/FileDescriptor.h"
#include "core/Log.h"
#include "core/SpawnAttributes.h"

extern char** environ;

namespace vael {

namespace {

// Set once at start, before any thread derives.
std::string& helperProgram() {
    static std::string program;
    return program;
}

// The request: the costs and sizes, then the salt and the secret. Both ends are one build, but a
// helper replaced by an upgrade under a running application must refuse rather than misread.
constexpr std::uint32_t kRequestVersion = 1;
struct RequestHead {
    std::uint32_t version;
    std::uint32_t keyBytes;
    std::uint32_t saltBytes;
    std::uint32_t secretBytes;
    std::uint64_t opsLimit;
    std::uint64_t memLimit;
};
// Four 32-bit and two 64-bit fields make 32 bytes. The struct's raw bytes are sent as they are.
static_assert(sizeof(RequestHead) == 32, "no padding goes over the socket");
// Both ends enforce these caps, so the application never sends a request the helper would refuse
// for size.
constexpr std::uint32_t kMaxSecretBytes = 1u << 20;
constexpr std::uint32_t kMaxKeyBytes = 64;
// The answer is one status byte. The key follows only after derived.
enum Answer : std::uint8_t { derived = 0, outOfMemory = 1, refused = 2 };

bool sendAll(int fd, const void* data, std::size_t size) {
    const auto* at = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL makes a send to a helper that has exited fail with an error instead of
        // raising SIGPIPE in the application.
        const auto n = ::send(fd, at, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readAll(int fd, void* data, std::size_t size) {
    auto* at = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const auto n = ::read(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 means the peer closed before all bytes arrived, which counts as failure.
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void warnOnce(const char* what) {
    static std::atomic<bool> warned{false};
    // exchange lets only the first caller, across all threads, log the warning.
    if (!warned.exchange(true))
        logMessage(LogLevel::Warning, "kdf", std::string(what) + ": deriving keys in the application instead");
}

pid_t spawnHelper(const std::string& program, int childEnd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 gives the helper its socket end as standard input, without the close-on-exec flag that
    // end carries.
    posix_spawn_file_actions_adddup2(&actions, childEnd, STDIN_FILENO);
    // Every descriptor above standard error is closed in the child, so the helper inherits no
    // other descriptors of the application.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    const SpawnAttributes attributes;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, attributes.get(), argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

}  // namespace

void deriveKeysInChildProcess(std::string program) { helperProgram() = std::move(program); }

std::optional<SecureBytes> deriveInChildProcess(const SecureBytes& secret, std::span<const std::uint8_t> salt,
                                                std::uint64_t opsLimit, std::uint64_t memLimit, std::size_t keyBytes) {
    const std::string& program = helperProgram();
    // Sizes over the caps return nullopt up front, which also keeps the 32-bit casts in the head
    // exact.
    if (program.empty() || secret.size() > kMaxSecretBytes || keyBytes > kMaxKeyBytes) return std::nullopt;
    int pair[2];
    // SOCK_CLOEXEC keeps both ends out of any other process the application starts meanwhile.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        warnOnce("no socket for the key derivation helper");
        return std::nullopt;
    }
    FileDescriptor ours(pair[0]), theirs(pair[1]);
    const pid_t pid = spawnHelper(program, theirs.get());
    // Closing our copy of the helper's end means that if the helper dies, reads on `ours` see end
    // of file instead of blocking.
    theirs.reset();
    if (pid < 0) {
        warnOnce("the key derivation helper could not be started");
        return std::nullopt;
    }
    const RequestHead head{kRequestVersion,
                           static_cast<std::uint32_t>(keyBytes),
                           static_cast<std::uint32_t>(salt.size()),
                           static_cast<std::uint32_t>(secret.size()),
                           opsLimit,
                           memLimit};
    // Starts as refused, so a failure before any answer arrives is warned about rather than taken
    // as out of memory.
    std::uint8_t answer = refused;
    SecureBytes key(keyBytes);
    // Each step runs only if the previous one succeeded. Shutting down the write side gives the
    // helper end of input after the request.
    const bool answered = sendAll(ours.get(), &head, sizeof head) && sendAll(ours.get(), salt.data(), salt.size()) &&
                          sendAll(ours.get(), secret.data(), secret.size()) && ::shutdown(ours.get(), SHUT_WR) == 0 &&
                          readAll(ours.get(), &answer, 1) && answer == derived &&
                          readAll(ours.get(), key.data(), key.size());
    ours.reset();
    int status = 0;
    // Reaps the helper, retrying when a signal interrupts the wait. The exit status is not
    // examined; the answer byte decides.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (answered) return key;
    // Out of memory there is out of memory here too; the caller's own try says so.
    if (answer != outOfMemory) warnOnce("the key derivation helper gave no key");
    return std::nullopt;
}

bool deriveArgon2id(std::span<std::uint8_t> key, std::span<const std::uint8_t> secret,
                    std::span<const std::uint8_t> salt, std::uint64_t opsLimit, std::uint64_t memLimit) {
    // An empty passphrase still needs a pointer that is not null.
    static const char kEmpty = 0;
    // A null pointer for an empty passphrase is replaced by kEmpty. A nonzero return from
    // crypto_pwhash yields false.
    return crypto_pwhash(key.data(), key.size(),
                         secret.empty() ? &kEmpty : reinterpret_cast<const char*>(secret.data()), secret.size(),
                         salt.data(), opsLimit, static_cast<std::size_t>(memLimit), crypto_pwhash_ALG_ARGON2ID13) == 0;
}

int serveKeyDerivation(int fd) {
    if (sodium_init() < 0) return 1;
    RequestHead head{};
    if (!readAll(fd, &head, sizeof head)) return 1;
    const std::uint8_t refusal = refused;
    // Every field is checked before anything sized by the request is allocated, and a mismatch
    // gets the refused byte.
    if (head.version != kRequestVersion || head.saltBytes != crypto_pwhash_SALTBYTES ||
        head.keyBytes < crypto_pwhash_BYTES_MIN || head.keyBytes > kMaxKeyBytes || head.secretBytes > kMaxSecretBytes ||
        head.opsLimit < crypto_pwhash_OPSLIMIT_MIN || head.opsLimit > crypto_pwhash_OPSLIMIT_MAX ||
        head.memLimit < crypto_pwhash_MEMLIMIT_MIN || head.memLimit > crypto_pwhash_MEMLIMIT_MAX) {
        sendAll(fd, &refusal, 1);
        return 1;
    }
    std::uint8_t salt[crypto_pwhash_SALTBYTES];
    SecureBytes secret(head.secretBytes);
    // A short read means the application is gone, so the helper exits with status 1 and sends no
    // answer.
    if (!readAll(fd, salt, sizeof salt) || !readAll(fd, secret.data(), secret.size())) return 1;
    // The status byte and the key share one secure buffer so they go out in a single send. On
    // failure only the status byte is sent.
    SecureBytes answer(1 + head.keyBytes);
    const bool ok = deriveArgon2id({answer.data() + 1, head.keyBytes}, {secret.data(), secret.size()}, salt,
                                   head.opsLimit, head.memLimit);
    answer[0] = ok ? derived : outOfMemory;
    // Parses as (sent && ok) ? 0 : 1, so the exit status is 0 only when a key was derived and
    // fully sent.
    return sendAll(fd, answer.data(), ok ? answer.size() : 1) && ok ? 0 : 1;
}

}  // namespace vael
