#pragma once

// The floor the agent path is set beside: the same lines echoed back over a socket pair, and by a
// raw server on a Unix socket path.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SocketClient.h"

namespace vael::bench {

// Sends back whatever arrives on fd until the peer is gone.
inline void echoUntilClosed(int fd) {
    char buffer[8192];
    for (;;) {
        auto n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        if (::send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
    }
}

inline double timedEcho(int fd, const std::string& line) {
    char buffer[8192];
    const auto start = std::chrono::steady_clock::now();
    roundTrip(fd, line, buffer, sizeof buffer);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// The floor: the same line over a socket pair with a trivial echo thread.
class Echo {
public:
    Echo() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_) != 0) std::abort();
        thread_ = std::thread(echoUntilClosed, pair_[1]);
    }
    ~Echo() {
        ::shutdown(pair_[0], SHUT_RDWR);
        thread_.join();
        ::close(pair_[0]);
        ::close(pair_[1]);
    }
    double timed(const std::string& line) { return timedEcho(pair_[0], line); }

private:
    int pair_[2];
    std::thread thread_;
};

// The floor as the agent meets it: a raw echo server on a Unix socket path that, like the vault's
// server, accepts on its own thread and serves each connection on a thread of its own.
class EchoServer {
public:
    explicit EchoServer(const std::string& dir) : path_(dir + "/echo.sock") {
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.data(), path_.size());
        if (::bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_, 64) != 0) {
            std::abort();
        }
        accepter_ = std::thread([this] {
            for (;;) {
                int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                std::lock_guard lock(mutex_);
                fds_.push_back(fd);
                served_.emplace_back(echoUntilClosed, fd);
            }
        });
        client_ = connectTo(path_);
    }
    ~EchoServer() {
        ::close(client_);
        ::shutdown(listen_, SHUT_RDWR);
        accepter_.join();
        ::close(listen_);
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
        for (auto& t : served_) t.join();
        for (int fd : fds_) ::close(fd);
        ::unlink(path_.c_str());
    }
    double timed(const std::string& line) { return timedEcho(client_, line); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int listen_ = -1;
    int client_ = -1;
    std::thread accepter_;
    std::mutex mutex_;
    std::vector<int> fds_;
    std::vector<std::thread> served_;
};

}  // namespace vael::bench
