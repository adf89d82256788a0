#pragma once

// A child process on two pipes that answers one JSON line for each command line, and that the harness
// may SIGKILL at any moment.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/HostProcess.h"

namespace vael::multidevice {

using json = nlohmann::json;

class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> args) {
        ::signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
        if (spawned != 0) {
            pid_ = -1;
            throw std::runtime_error("could not start " + args[0]);
        }
    }
    ~ChildProcess() {
        if (toChild_ >= 0) ::close(toChild_);
        if (pid_ > 0) {
            // Its input closed, it leaves by itself; one that does not is ended.
            for (int i = 0; i < 3000 && ::waitpid(pid_, nullptr, WNOHANG) != pid_; ++i) ::usleep(10'000);
            if (::waitpid(pid_, nullptr, WNOHANG) == 0) kill();
        }
        if (fromChild_ >= 0) ::close(fromChild_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next answer line, without sending anything; throws when none comes in time.
    json answer(const std::string& what) {
        auto line = e2e::readLine(fromChild_, buffer_);
        if (!line) throw std::runtime_error("no answer to " + what);
        return json::parse(*line);
    }
    json send(const std::string& command) {
        e2e::writeAll(toChild_, command + "\n");
        return answer(command.substr(0, command.find(' ')));
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffer_;
};

}  // namespace vael::multidevice
