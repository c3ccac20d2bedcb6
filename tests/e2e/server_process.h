// The shipped server as a child process of an end-to-end test: started in
// its own folder with its standard input and output on pipes (so it never
// reads the terminal the tests run from), stopped by a signal or a command,
// killed and reaped if a test leaves it running. Every wait is bounded.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "e2e/server_command.h"
#include "support/test_server.h"

namespace e2e {

using SteadyClock = std::chrono::steady_clock;
constexpr auto kWait = std::chrono::seconds(5);

class ServerProcess {
public:
    // openFiles: the server's limit on open files, set in the child before
    // it becomes the server. binary: run in place of the server command
    // (see ServerCommand); args: given to it.
    explicit ServerProcess(const std::string& dir, std::optional<rlimit> openFiles = std::nullopt,
                           const std::string& binary = "", const std::vector<std::string>& args = {})
        : command_(binary, args) {
        int fds[2], input[2];
        if (pipe(fds) != 0) return;
        if (pipe(input) != 0) {
            close(fds[0]);
            close(fds[1]);
            return;
        }
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            dup2(input[0], STDIN_FILENO);
            close(fds[0]);
            close(fds[1]);
            close(input[0]);
            close(input[1]);
            if (openFiles && setrlimit(RLIMIT_NOFILE, &*openFiles) != 0) _exit(126);
            if (chdir(dir.c_str()) == 0) command_.exec();
            _exit(127);
        }
        close(fds[1]);
        close(input[0]);
        in_ = input[1];
        fcntl(in_, F_SETFD, FD_CLOEXEC);
        out_ = fds[0];
        fcntl(out_, F_SETFL, fcntl(out_, F_GETFL, 0) | O_NONBLOCK);
    }
    ~ServerProcess() {
        if (running()) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        closeInput();
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool started() const { return pid > 0 && out_ >= 0; }
    bool running() const { return pid > 0 && !reaped_; }

    // Types on its standard input.
    bool typeInput(const std::string& text) {
        return in_ >= 0 && write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    void closeInput() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }

    // Takes whatever output has arrived.
    void readOutput() {
        char buf[4096];
        for (;;) {
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) return;
            output.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Reads its output until `text` has appeared; false after the wait or
    // when it has ended.
    bool waitForOutput(const std::string& text) {
        auto deadline = SteadyClock::now() + kWait;
        for (;;) {
            readOutput();
            if (output.find(text) != std::string::npos) return true;
            if (SteadyClock::now() > deadline || exited()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Waits for it to end; its wait status, or -1 when it does not end.
    int waitForExit() {
        auto deadline = SteadyClock::now() + kWait;
        while (SteadyClock::now() < deadline) {
            readOutput();
            if (exited()) {
                readOutput();
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // Asks for a clean stop (SIGTERM, or SIGINT where the server runs under
    // Wine, which turns only SIGINT into a console stop event) and waits.
    int stop() {
        kill(pid, command_.sigtermStopsCleanly() ? SIGTERM : SIGINT);
        return waitForExit();
    }

    const ServerCommand& command() const { return command_; }

    pid_t pid = -1;
    std::string output;  // console output so far

private:
    bool exited() {
        if (reaped_) return true;
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            reaped_ = true;
            status_ = status;
        }
        return reaped_ || (r < 0 && errno != EINTR);
    }

    ServerCommand command_;  // built before fork: the child only execs
    int out_ = -1;
    int in_ = -1;  // the server's standard input
    bool reaped_ = false;
    int status_ = -1;
};

// Starts the server in `dir` and waits for its first reload line. Another
// test of the binary may still hold the port for a moment, so a server that
// could not listen is stopped and started again, a bounded number of times.
inline std::unique_ptr<ServerProcess> startListening(const std::string& dir,
                                                     std::optional<rlimit> openFiles = std::nullopt,
                                                     const std::string& binary = "",
                                                     const std::vector<std::string>& args = {}) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto server = std::make_unique<ServerProcess>(dir, openFiles, binary, args);
        if (!server->started() || !server->waitForOutput("cfg reloaded: version ")) return nullptr;
        if (server->output.find("Cannot listen") == std::string::npos) return server;
        server->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return nullptr;
}

// Connects to the server's fixed port, retrying while it is still starting.
inline std::unique_ptr<support::TestClient> connectWhenListening() {
    auto deadline = SteadyClock::now() + kWait;
    for (;;) {
        try {
            return std::make_unique<support::TestClient>(kServerPort);
        } catch (const std::exception&) {
            if (SteadyClock::now() > deadline) return nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

}  // namespace e2e
