// The live upgrade of korvakserver.exe run from a console (under Wine in
// make test-windows): the new process takes every socket over, and a new
// binary that cannot take over leaves the old one serving with one line.
// On port 25252, so only where the port is theirs (see
// service_test_windows.cpp).
#include <gtest/gtest.h>

#include "support/windows_process.h"

namespace {

using namespace std::chrono;
using namespace support;

class WindowsUpgrade : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("KORVAK_PORT_25252"))
            GTEST_SKIP() << "needs port 25252 to itself (make test-windows runs it under the port's lock)";
        folder = std::make_unique<ServerFolder>("upgrade");
        folder->append("auth.cfg", "adminPassword=upgrade pw\n");
        folder->append("server.cfg", "adminPort=25253\n");
        server = std::make_unique<ChildProcess>(inQuotes(folder->exe), folder->path);
        ASSERT_TRUE(server->waitForOutput("Admin port listening on 127.0.0.1:25253")) << server->output();
        player = std::make_unique<LoopbackConnection>(25252);
        admin = std::make_unique<LoopbackConnection>(25253);
        ASSERT_TRUE(player->connected() && admin->connected());
        admin->send("upgrade pw\n");
        ASSERT_EQ(admin->readUntil("ok\n"), "ok\n");
    }
    void TearDown() override {
        // The stop reaches whichever process serves the session by now.
        if (admin) admin->send("stop\n");
        if (server) server->waitForExit(seconds(20));
        EXPECT_TRUE(portFreed(25252));
    }

    std::unique_ptr<ServerFolder> folder;
    std::unique_ptr<ChildProcess> server;
    std::unique_ptr<LoopbackConnection> player, admin;
};

TEST_F(WindowsUpgrade, TheNewProcessTakesTheListenersTheSessionsAndThePlayersOver) {
    admin->send("upgrade\n");
    ASSERT_NE(admin->readUntil(".\n").find("Upgrade: started " + folder->exe + " as process "), std::string::npos);
    ASSERT_TRUE(server->waitForOutput("Took over 1 connections (state received in ")) << server->output();
    EXPECT_NE(server->output().find("has taken over 1 connections; the handover took "), std::string::npos);
    // The process started from the console has ended, cleanly.
    EXPECT_EQ(server->waitForExit(seconds(10)), 0);
    admin->send("list\n");
    EXPECT_NE(admin->readUntil(".\n").find("1 connection"), std::string::npos);
    EXPECT_TRUE(player->open());
    // The carried listener accepts for the new process.
    EXPECT_TRUE(serves(25252));
}

TEST_F(WindowsUpgrade, ANewBinaryThatCannotTakeOverLeavesTheOldOneServing) {
    // The operator renames the running binary and puts something in its
    // place that is no server: a program that ends at once.
    std::filesystem::rename(folder->exe, folder->path + "\\korvakserver-old.exe");
    char system[MAX_PATH];
    GetSystemDirectoryA(system, MAX_PATH);
    std::filesystem::copy_file(std::string(system) + "\\hostname.exe", folder->exe);
    admin->send("upgrade\n");
    EXPECT_NE(admin->readUntil(".\n").find("Upgrade: started "), std::string::npos);
    ASSERT_TRUE(server->waitForOutput("; serving on\n")) << server->output();
    EXPECT_NE(server->output().find("Upgrade failed: the new binary exited with status 0 before it was ready; "
                                    "serving on\n"),
              std::string::npos)
        << server->output();
    EXPECT_EQ(server->waitForExit(milliseconds(200)), -1);
    admin->send("list\n");
    EXPECT_NE(admin->readUntil(".\n").find("1 connection"), std::string::npos);
    EXPECT_TRUE(player->open());
}

}  // namespace
