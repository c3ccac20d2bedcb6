// The shipped binary under a low limit on open files: it raises the soft
// limit to the hard one and says so, and a connection it has no descriptor
// for is closed at once instead of being left in the listen queue.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e/server_process.h"
#include "support/test_server.h"

using namespace support;

namespace {

rlimit openFiles(rlim_t soft, rlim_t hard) {
    rlimit r{};
    r.rlim_cur = soft;
    r.rlim_max = hard;
    return r;
}

bool nativeWithRoom(rlim_t hard) {
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    return !e2e::ServerCommand().emulated() && now.rlim_max >= hard;
}

}  // namespace

TEST(OpenFiles, SoftLimitIsRaisedToTheHardLimitAtStart) {
    if (!nativeWithRoom(256)) GTEST_SKIP() << "needs the native binary and a hard limit of 256";
    TempDir dir;
    for (const auto& [name, content] : defaultFiles()) dir.write(name, content);
    auto server = e2e::startListening(dir.path, openFiles(64, 256));
    ASSERT_TRUE(server);
    EXPECT_NE(server->output.find(")\nOpen files: limit 256 (raised from 64), room for "),
              std::string::npos)
        << server->output;
}

TEST(OpenFiles, ConnectionsBeyondTheLimitAreClosedAndCounted) {
    if (!nativeWithRoom(32)) GTEST_SKIP() << "needs the native binary";
    TempDir dir;
    for (const auto& [name, content] : defaultFiles()) dir.write(name, content);
    auto server = e2e::startListening(dir.path, openFiles(32, 32));
    ASSERT_TRUE(server);

    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 40; ++i) {
        auto c = e2e::connectWhenListening();
        ASSERT_TRUE(c);
        clients.push_back(std::move(c));
    }
    ASSERT_TRUE(server->waitForOutput("Out of open files: refused ")) << server->output;
    std::size_t closed = 0;
    auto deadline = e2e::SteadyClock::now() + e2e::kWait;
    while (e2e::SteadyClock::now() < deadline) {
        closed = 0;
        for (auto& c : clients)
            if (!c->drain()) ++closed;
        if (closed >= 10) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // 32 descriptors hold the standard ones, the server's own and about 20
    // clients: the rest were refused, not left waiting.
    EXPECT_GE(closed, 10u);
    EXPECT_LT(closed, 40u);
    // The first client was taken and is served.
    clients.front()->sendPayload(loginPayload("Ann"));
    auto frameDeadline = e2e::SteadyClock::now() + e2e::kWait;
    while (clients.front()->inbox.empty() && e2e::SteadyClock::now() < frameDeadline) {
        clients.front()->drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(clients.front()->inbox.empty());
}
