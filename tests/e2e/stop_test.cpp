// The shipped binary stops cleanly on SIGTERM and SIGINT: it finishes its
// pass, writes the gathered chat-log lines and exits with status 0.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>

#include "e2e/server_process.h"
#include "support/test_server.h"

using namespace support;

namespace {

// Reads until the server closes the connection; the frames received.
std::vector<Bytes> framesUntilClosed(TestClient& c) {
    auto deadline = e2e::SteadyClock::now() + e2e::kWait;
    while (c.drain() && e2e::SteadyClock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return c.takeFrames();
}

}  // namespace

TEST(CleanStop, StopSignalsFlushTheChatLogAndExitZero) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
        // Under Wine only SIGINT becomes a console stop event.
        if (sig == SIGTERM && !e2e::ServerCommand().sigtermStopsCleanly()) continue;
        TempDir dir;
        for (const auto& [name, content] : defaultFiles()) dir.write(name, content);
        auto started = e2e::startListening(dir.path);
        ASSERT_TRUE(started) << "port " << kServerPort << " stayed busy";
        e2e::ServerProcess& server = *started;
        EXPECT_NE(server.output.find("Korvakserver starting... version "), std::string::npos);

        // A chat line before login gets a kick, gathered into the chat log.
        auto client = e2e::connectWhenListening();
        ASSERT_TRUE(client);
        client->sendPayload(Msg().byte(3).str("hello"));
        ASSERT_TRUE(server.waitForOutput("Kicked : T31\n")) << server.output;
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
