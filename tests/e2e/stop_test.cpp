// The shipped binary stops cleanly on SIGTERM and SIGINT: it finishes its
// pass, writes the gathered chat-log lines and exits with status 0.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/test_server.h"

using namespace support;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kWait = std::chrono::seconds(5);

// The server binary as a child process in its own folder, its standard
// output on a pipe. Killed and reaped if a test leaves it running.
class ServerProcess {
public:
    explicit ServerProcess(const std::string& dir) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            if (chdir(dir.c_str()) == 0) execl(KORVAK_SERVER_BINARY, KORVAK_SERVER_BINARY, nullptr);
            _exit(127);
        }
        close(fds[1]);
        out = fds[0];
        fcntl(out, F_SETFL, fcntl(out, F_GETFL, 0) | O_NONBLOCK);
    }
    ~ServerProcess() {
        if (pid > 0 && !reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }

    // Reads its output until `text` has appeared or the wait is over.
    bool waitForOutput(const std::string& text) {
        auto deadline = Clock::now() + kWait;
        while (stdoutText.find(text) == std::string::npos) {
            if (Clock::now() > deadline) return false;
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[4096];
                ssize_t n = read(out, buf, sizeof buf);
                if (n > 0) stdoutText.append(buf, static_cast<std::size_t>(n));
                if (n == 0) return false;  // it has gone
            }
        }
        return true;
    }

    // Waits for it to end; its wait status, or -1 when it does not end.
    int waitForExit() {
        auto deadline = Clock::now() + kWait;
        while (Clock::now() < deadline) {
            int status = 0;
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                reaped = true;
                return status;
            }
            if (r < 0 && errno != EINTR) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    pid_t pid = -1;
    int out = -1;
    bool reaped = false;
    std::string stdoutText;
};

// Connects to the server's fixed port, retrying while it is still starting.
std::unique_ptr<TestClient> connectWhenListening() {
    auto deadline = Clock::now() + kWait;
    for (;;) {
        try {
            return std::make_unique<TestClient>(SERVER_PORT);
        } catch (const std::exception&) {
            if (Clock::now() > deadline) return nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

// Reads until the server closes the connection; the frames received.
std::vector<Bytes> framesUntilClosed(TestClient& c) {
    auto deadline = Clock::now() + kWait;
    while (c.drain() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return c.takeFrames();
}

}  // namespace

TEST(CleanStop, StopSignalsFlushTheChatLogAndExitZero) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
        TempDir dir;
        for (const auto& [name, content] : defaultFiles()) dir.write(name, content);
        ServerProcess server(dir.path);
        ASSERT_GT(server.pid, 0);
        ASSERT_TRUE(server.waitForOutput("Korvakserver starting...\n")) << server.stdoutText;

        // A chat line before login gets a kick, gathered into the chat log.
        auto client = connectWhenListening();
        ASSERT_TRUE(client);
        client->sendPayload(Msg().byte(3).str("hello"));
        ASSERT_TRUE(server.waitForOutput("Kicked : T31\n")) << server.stdoutText;
        auto frames = framesUntilClosed(*client);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], (Msg().byte(3).byte(1).str("T31").b));
        ASSERT_TRUE(server.waitForOutput(" lecsatlakozott \n"));
        // Only the start-up flush has happened so far.
        EXPECT_EQ(dir.read("chat.log").find("Kicked "), std::string::npos);

        ASSERT_EQ(kill(server.pid, sig), 0);
        int status = server.waitForExit();
        ASSERT_NE(status, -1) << "the server did not stop";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);

        std::string log = dir.read("chat.log");
        EXPECT_NE(log.find(" - Kicked : T31\r\n"), std::string::npos) << log;
        EXPECT_NE(log.find(" -  lecsatlakozott \n\r\n"), std::string::npos) << log;
    }
}
