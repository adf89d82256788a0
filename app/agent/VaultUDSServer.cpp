#include "app/agent/VaultUDSServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <system_error>
#include <unordered_set>

#include "app/agent/LineReader.h"
#include "crypto/ItemPayload.h"

namespace vael {

struct VaultUDSServer::Shared {
    Shared(VaultResolver r, std::function<void()> a) : resolver(std::move(r)), onActivity(std::move(a)) {}
    ~Shared() {
        if (stopped >= 0) ::close(stopped);
    }

    // Counts the connection in unless the server is stopped or full.
    bool admit(int fd) {
        std::lock_guard lock(mutex);
        if (!running.load(std::memory_order_acquire) || open.size() >= kMaxConnections) return false;
        open.insert(fd);
        return true;
    }
    void leave(int fd) {
        std::lock_guard lock(mutex);
        open.erase(fd);
    }
    // Idle connections wake from their read with end of stream; one busy answering finishes its
    // batch first. Its peer can send nothing more.
    void endConnections() {
        std::lock_guard lock(mutex);
        for (int fd : open) ::shutdown(fd, SHUT_RD);
    }
    // Until `fd` takes more bytes: false once the server has stopped, so a peer that reads nothing
    // cannot keep its connection, and what the session opened, alive past a lock.
    bool waitWritable(int fd) const {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {stopped, POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR) return false;
        }
        return fds[1].revents == 0;
    }

    const VaultResolver resolver;
    const std::function<void()> onActivity;
    std::atomic<bool> running{false};
    std::atomic<bool> polling{false};  // a connection is looking for its next request without sleeping
    std::mutex mutex;
    std::unordered_set<int> open;  // descriptors of the connections being served
    int stopped = -1;              // readable once the server stops; none: writes wait as long as the peer
};

namespace {

using Op = VaultUDSRequest::Op;

// How long a connection looks for the next request before it sleeps until one arrives.
constexpr auto kPollBeforeSleeping = std::chrono::microseconds(30);
// How long the accept loop rests after a failure it cannot retry at once (out of descriptors).
constexpr int kBackOffMilliseconds = 100;
constexpr int kListenBacklog = 8;
// An answer buffer that grew for a large list is given back rather than kept for the connection's life.
constexpr std::size_t kKeptLineCapacity = 64 * 1024;

const char* caseText(VaultUDSServer::UDSError::Case c) {
    switch (c) {
        case VaultUDSServer::UDSError::Case::socket: return "could not create the agent socket";
        case VaultUDSServer::UDSError::Case::bind: return "could not bind the agent socket";
        case VaultUDSServer::UDSError::Case::listen: return "could not listen on the agent socket";
        case VaultUDSServer::UDSError::Case::path:
            return "the agent socket path must be 1 to 107 bytes without a NUL byte";
    }
    return "agent socket error";
}

// Puts the process's file-creation mask back however start() ends.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask) : saved_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(saved_); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t saved_;
};

bool peerIsThisUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && length == sizeof credentials &&
           credentials.uid == ::getuid();
}

// Withdraws the request being answered once its peer has hung up (closed, so that no answer can
// reach it), so that the owner is no longer asked on its behalf. It watches from the moment the
// owner is asked until the answer is written, on a thread of its own: the connection's thread waits
// for the owner meanwhile. A peer that only stops sending (a half close) still reads its answer.
class HangUpWatch {
public:
    explicit HangUpWatch(int fd) : fd_(fd) {}
    ~HangUpWatch() {
        std::lock_guard hold(mutex_);
        if (!watcher_.joinable()) return;
        std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(done_, &one, sizeof one);
        watcher_.join();
        ::close(done_);
    }
    HangUpWatch(const HangUpWatch&) = delete;
    HangUpWatch& operator=(const HangUpWatch&) = delete;

    Withdrawal& withdrawal() { return withdrawal_; }

private:
    // From whichever thread first listens; once. Without a thread or descriptor nothing is watched,
    // and the request waits for the owner as before.
    void start() noexcept {
        std::lock_guard hold(mutex_);
        if (watcher_.joinable() || done_ == -2) return;
        done_ = ::eventfd(0, EFD_CLOEXEC);
        if (done_ < 0) {
            done_ = -2;
            return;
        }
        try {
            watcher_ = std::thread([this] { watch(); });
        } catch (const std::system_error&) {
            ::close(done_);
            done_ = -2;
        }
    }
    void watch() {
        // No events asked of the socket: poll reports its hang-up and errors whatever is asked.
        pollfd fds[2] = {{fd_, 0, 0}, {done_, POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR) return;
        }
        if (fds[1].revents == 0 && (fds[0].revents & (POLLHUP | POLLERR)) != 0) withdrawal_.withdraw();
    }

    const int fd_;
    std::mutex mutex_;
    int done_ = -1;  // -2: watching could not start
    std::thread watcher_;
    Withdrawal withdrawal_{[this] { start(); }};
};

// One connection, served on its own thread until the peer closes, a read or write fails, or the
// server stops after a batch.
class Connection {
public:
    // The descriptor was admitted to `shared`; the connection closes it and counts it out.
    Connection(std::shared_ptr<VaultUDSServer::Shared> shared, int fd)
        : shared_(std::move(shared)), fd_(fd), reader_(VaultUDSServer::kMaxLineBytes) {}
    ~Connection() {
        shared_->leave(fd_);
        ::close(fd_);
    }

    void serve() {
        if (!shared_->running.load(std::memory_order_acquire)) return;
        for (;;) {
            ssize_t count = readSoon(reader_.space());
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) return;  // an unterminated last line is never answered
            // Bytes that arrive once the server has stopped belong to no session: a connection
            // kept across a lock must never reach the objects of the session that ended.
            if (!shared_->running.load(std::memory_order_acquire)) return;
            reader_.commit(static_cast<std::size_t>(count));
            for (;;) {
                std::string_view line;
                auto next = reader_.next(line);
                if (next == LineReader::Next::needMore) break;
                if (next == LineReader::Next::overlong) {
                    writeResponse(VaultUDSResponse::refusal());
                    return;
                }
                if (!respond(line)) return;
            }
            if (!shared_->running.load(std::memory_order_acquire)) return;
        }
    }

private:
    // An agent's next request usually follows its answer within microseconds. One connection at a
    // time looks for it without sleeping for a moment, so that a busy agent does not wait for this
    // thread to be woken again; more would only take processor time from one another.
    ssize_t readSoon(std::span<char> space) {
        bool idle = false;
        if (shared_->polling.compare_exchange_strong(idle, true, std::memory_order_acquire)) {
            const auto until = std::chrono::steady_clock::now() + kPollBeforeSleeping;
            ssize_t count = -1;
            do {
                count = ::recv(fd_, space.data(), space.size(), MSG_DONTWAIT);
            } while (count < 0 && errno == EAGAIN && std::chrono::steady_clock::now() < until);
            const int error = errno;
            shared_->polling.store(false, std::memory_order_release);
            if (count >= 0 || error != EAGAIN) {
                errno = error;
                return count;
            }
        }
        return ::read(fd_, space.data(), space.size());
    }

    // Exactly one answer line per request line; false when the answer could not be written.
    bool respond(std::string_view line) {
        auto request = decodeRequest(line);
        // The request holds what it needs: a value in the line is gone before the answer is.
        reader_.wipeConsumed();
        if (!request) return writeResponse(VaultUDSResponse::refusal());
        // Only a request that will be served counts as activity: refused ones must not keep the
        // vault awake.
        if (shared_->onActivity && shared_->resolver.agentsAllowed()) {
            try {
                shared_->onActivity();
            } catch (...) {
                // The activity cell is bookkeeping; it never costs the agent its answer.
            }
        }
        bool written = dispatch(*request);
        if (request->value) wipeText(*request->value);
        return written;
    }

    bool dispatch(const VaultUDSRequest& request) {
        const VaultResolver& r = shared_->resolver;
        switch (request.op) {
#define VAEL_SERVE_reference(member) return answerReveal(request)
#define VAEL_SERVE_listing(member) return bridged([&] { return r.listEntries(request); })
#define VAEL_SERVE_nothing(member) return bridged([&] { return r.member(); })
#define VAEL_SERVE_request(member) return bridged([&] { return r.member(request); })
#define VAEL_SERVE_approval(member) \
    return whileWatched([&](Withdrawal& withdrawal) { return bridged([&] { return r.member(request, withdrawal); }); })
#define VAEL_SERVE_capture VAEL_SERVE_request
#define VAEL_SERVE(op, text, killSwitch, takes, Answer, member) \
    case Op::op: VAEL_SERVE_##takes(member);
            VAEL_AGENT_OPERATIONS(VAEL_SERVE)
#undef VAEL_SERVE
        }
        return writeResponse(VaultUDSResponse::refusal());
    }

    // An operation that may wait for the owner, withdrawn if its peer hangs up meanwhile.
    template <class Operation>
    bool whileWatched(Operation&& operation) {
        HangUpWatch watch(fd_);
        return operation(watch.withdrawal());
    }

    // resolve and preview: a refusal the owner never gave is never said for a vault that locked
    // while the owner was asked, or an owner nobody could ask.
    bool answerReveal(const VaultUDSRequest& request) {
        return whileWatched([&](Withdrawal& withdrawal) { return answerReveal(request, withdrawal); });
    }
    bool answerReveal(const VaultUDSRequest& request, Withdrawal& withdrawal) {
        VaultUDSResponse response;
        try {
            response = shared_->resolver.handle(request, withdrawal);
        } catch (...) {
            return bridged([error = std::current_exception()]() -> VaultUDSResponse { std::rethrow_exception(error); });
        }
        bool written = writeResponse(response);
        wipeValues(response);
        return written;
    }

    // resolve, preview and undecodable lines: an answer that cannot be encoded is the refusal.
    bool writeResponse(const VaultUDSResponse& response) {
        try {
            appendAnswer(line_, response);
        } catch (...) {
            clearLine();
            appendAnswer(line_, VaultUDSResponse::refusal());
        }
        return writeLine();
    }

    // The operation's answer, or the error envelope for whatever it threw; an answer that cannot be
    // encoded is reported the same way.
    // A value the answer hands out is wiped once encoded, whatever happens to the encoding.
    template <class Operation>
    bool bridged(Operation&& operation) {
        try {
            auto answer = operation();
            struct WipeAnswer {
                decltype(answer)& held;
                ~WipeAnswer() { wipeValues(held); }
            } wipeAnswer{answer};
            appendAnswer(line_, answer);
        } catch (...) {
            clearLine();
            appendAnswer(line_, VaultUDSErrorEnvelope{VaultUDSServer::wireMessage(std::current_exception())});
        }
        return writeLine();
    }

    // The line buffer is kept for the next answer; what it held may be secret.
    void clearLine() {
        if (!line_.empty()) sodium_memzero(line_.data(), line_.size());
        line_.clear();
        if (line_.capacity() > kKeptLineCapacity) line_.shrink_to_fit();
    }

    // The whole line or nothing more on this connection: a short write would leave half an answer
    // that desynchronises every later one. MSG_NOSIGNAL: a closed peer must not raise SIGPIPE.
    bool writeLine() {
        line_.push_back('\n');
        const char* data = line_.data();
        std::size_t left = line_.size();
        bool written = true;
        while (left > 0) {
            ssize_t sent = ::send(fd_, data, left, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0) {
                if (errno == EINTR || (errno == EAGAIN && shared_->waitWritable(fd_))) continue;
                written = false;
                break;
            }
            data += sent;
            left -= static_cast<std::size_t>(sent);
        }
        clearLine();
        return written;
    }

    std::shared_ptr<VaultUDSServer::Shared> shared_;
    int fd_;
    LineReader reader_;
    // Wipes every buffer it gives back as it grows: an answer may carry a value.
    cryptodetail::SecretString line_;
};

// The one line a connection over the limit gets before it is closed.
void refuseConnection(int fd) {
    std::string line;
    appendAnswer(line, VaultUDSErrorEnvelope{"too many open connections \u2014 close an idle one, then retry"});
    line.push_back('\n');
    [[maybe_unused]] auto ignored = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

void serveConnection(std::shared_ptr<VaultUDSServer::Shared> shared, int fd) noexcept {
    try {
        Connection(std::move(shared), fd).serve();
    } catch (...) {
        // Out of memory while answering: the connection is closed by Connection's destructor.
    }
}

}  // namespace

VaultUDSServer::UDSError::UDSError(Case c, int error)
    : std::runtime_error(std::string(caseText(c)) + (error != 0 ? ": " + std::string(std::strerror(error)) : "")),
      case_(c),
      errno_(error) {}

VaultUDSServer::VaultUDSServer(std::string socketPath, VaultResolver resolver, std::function<void()> onActivity)
    : socketPath_(std::move(socketPath)),
      shared_(std::make_shared<Shared>(std::move(resolver), std::move(onActivity))) {}

VaultUDSServer::~VaultUDSServer() { stop(); }

void VaultUDSServer::start() {
    std::lock_guard lock(lifecycle_);
    if (started_) throw std::logic_error("an agent socket server starts once");
    started_ = true;

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath_.empty() || socketPath_.size() > kMaxSocketPathBytes ||
        socketPath_.find('\0') != std::string::npos) {
        throw UDSError(UDSError::Case::path, socketPath_.size() > kMaxSocketPathBytes ? ENAMETOOLONG : EINVAL);
    }
    static_assert(sizeof address.sun_path > kMaxSocketPathBytes);
    std::memcpy(address.sun_path, socketPath_.data(), socketPath_.size());

    // A socket file left behind is replaced; when it cannot be removed (a folder gone read-only),
    // that is why the bind below fails, not that the address is in use.
    const int leftOver = ::unlink(socketPath_.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    UmaskGuard mask(077);

    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) throw UDSError(UDSError::Case::socket, errno);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        int error = errno;
        ::close(wake);
        throw UDSError(UDSError::Case::socket, error);
    }
    auto fail = [&](UDSError::Case c, int error, bool bound) {
        ::close(fd);
        ::close(wake);
        if (bound) ::unlink(socketPath_.c_str());
        throw UDSError(c, error);
    };
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fail(UDSError::Case::bind, errno == EADDRINUSE && leftOver != 0 ? leftOver : errno, false);
    }
    ::chmod(socketPath_.c_str(), 0600);
    if (::listen(fd, kListenBacklog) != 0) fail(UDSError::Case::listen, errno, true);

    listenFd_ = fd;
    wakeFd_ = wake;
    shared_->stopped = ::fcntl(wake, F_DUPFD_CLOEXEC, 0);
    shared_->running.store(true, std::memory_order_release);
    try {
        acceptThread_ = std::thread([this] { acceptLoop(); });
    } catch (const std::system_error& e) {
        shared_->running.store(false, std::memory_order_release);
        listenFd_ = wakeFd_ = -1;
        fail(UDSError::Case::listen, e.code().value(), true);
    }
}

void VaultUDSServer::stop() {
    std::lock_guard lock(lifecycle_);
    {
        std::lock_guard connections(shared_->mutex);
        shared_->running.store(false, std::memory_order_release);
    }
    shared_->endConnections();
    if (wakeFd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(wakeFd_, &one, sizeof one);
    }
    if (acceptThread_.joinable()) acceptThread_.join();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(socketPath_.c_str());
    }
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
}

// Waits for stop() or the back-off time, whichever comes first.
void VaultUDSServer::backOff() {
    pollfd wake{wakeFd_, POLLIN, 0};
    ::poll(&wake, 1, kBackOffMilliseconds);
}

void VaultUDSServer::acceptLoop() {
    while (shared_->running.load(std::memory_order_acquire)) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno != EINTR) backOff();
            continue;
        }
        if (fds[1].revents != 0) break;
        if ((fds[0].revents & POLLIN) == 0) {
            backOff();
            continue;
        }
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            switch (errno) {
                case EAGAIN:
                case EINTR:
                case ECONNABORTED: continue;
                default: backOff(); continue;  // EMFILE, ENFILE, ENOBUFS, ENOMEM: retrying at once would spin
            }
        }
        if (!peerIsThisUser(fd)) {
            ::close(fd);
            continue;
        }
        if (!shared_->admit(fd)) {
            refuseConnection(fd);
            continue;
        }
        try {
            std::thread(serveConnection, shared_, fd).detach();
        } catch (const std::system_error&) {
            shared_->leave(fd);
            ::close(fd);
            backOff();
        }
    }
}

}  // namespace vael
