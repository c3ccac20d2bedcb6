// The shipped binary as a service manager runs it: one server per folder
// (--folder, from another working directory), SIGHUP as the console's
// reload with the chat log written out, and systemd's notification socket
// told READY, STATUS, WATCHDOG at the rate asked for, RELOADING and READY
// around a reload, STOPPING at the stop; an unreachable socket costs one
// console line.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

#include "e2e/notify_socket.h"
#include "e2e/server_process.h"
#include "support/test_server.h"

using namespace support;
using namespace e2e;

namespace {

bool emulated() { return ServerCommand().emulated(); }

std::size_t count(const std::vector<std::string>& messages, const std::string& start) {
    std::size_t n = 0;
    for (const auto& m : messages) n += m.rfind(start, 0) == 0 ? 1 : 0;
    return n;
}

// The environment variable set while a server is started, then taken back.
struct Setting {
    Setting(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
    ~Setting() { unsetenv(name_); }
    const char* name_;
};

}  // namespace

TEST(ServiceManagerE2E, OneServerPerFolder) {
    TempDir folder, cwd, other;
    for (const auto& [name, content] : defaultFiles()) folder.write(name, content);
    auto first = startListening(cwd.path, std::nullopt, "", {"--folder", folder.path});
    ASSERT_TRUE(first) << "port " << kServerPort << " stayed busy";
    EXPECT_TRUE(folder.exists("korvakserver.lock"));
    EXPECT_FALSE(cwd.exists("status"));

    // A second one there, from whatever working directory, is refused
    // before it opens a port.
    ServerProcess second(other.path, std::nullopt, "", {"--folder", folder.path});
    const int status = second.waitForExit();
    ASSERT_TRUE(WIFEXITED(status)) << second.output;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(second.output.find("Another server runs in "), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("Cannot listen"), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("Korvakserver starting"), std::string::npos) << second.output;

    // A lock file that cannot be had: one line, exit 1.
    for (const auto& [name, content] : defaultFiles()) other.write(name, content);
    mkdir((other.path + "korvakserver.lock").c_str(), 0755);
    ServerProcess third(cwd.path, std::nullopt, "", {"--folder", other.path});
    const int thirdStatus = third.waitForExit();
    ASSERT_TRUE(WIFEXITED(thirdStatus)) << third.output;
    EXPECT_EQ(WEXITSTATUS(thirdStatus), 1);
    EXPECT_NE(third.output.find("Cannot lock korvakserver.lock in "), std::string::npos) << third.output;

    EXPECT_TRUE(first->running());
    ASSERT_EQ(first->stop(), 0) << first->output;
    // Once it has gone the folder is free again, whatever the file says.
    auto again = startListening(cwd.path, std::nullopt, "", {"--folder", folder.path});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->stop(), 0) << again->output;
}

TEST(ServiceManagerE2E, HangUpReloadsAndWritesTheChatLog) {
    if (emulated()) GTEST_SKIP() << "SIGHUP is a Linux signal";
    TempDir dir;
    for (const auto& [name, content] : defaultFiles()) dir.write(name, content);
    auto started = startListening(dir.path);
    ASSERT_TRUE(started);
    ServerProcess& server = *started;
    auto client = connectWhenListening();
    ASSERT_TRUE(client);
    client->sendPayload(loginPayload("Gus"));
    ASSERT_TRUE(server.waitForOutput("Login Gus from 127.0.0.1\n"));
    EXPECT_EQ(dir.read("chat.log").find("Gus"), std::string::npos);

    dir.write("config.cfg", "120 1A2B Admin abc abc x y\n");
    dir.write("msglist.txt", "One\nTwo\nThree\n");
    ASSERT_EQ(kill(server.pid, SIGHUP), 0);
    ASSERT_TRUE(server.waitForOutput("Operator command from SIGHUP: reload\n")) << server.output;
    ASSERT_TRUE(server.waitForOutput("cfg reloaded: version 120\n")) << server.output;
    ASSERT_TRUE(server.waitForOutput("loaded 3 messages\n")) << server.output;
    // The chat log is written at once, the login in it.
    auto deadline = SteadyClock::now() + kWait;
    while (dir.read("chat.log").find("Gus") == std::string::npos && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(dir.read("chat.log").find("Operator command from SIGHUP: reload"), std::string::npos)
        << dir.read("chat.log");

    // It serves on: the player is still there.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(server.running());
    EXPECT_TRUE(client->drain());
    EXPECT_EQ(server.stop(), 0);
}

TEST(ServiceManagerE2E, SystemdIsToldEveryStateAndFedItsWatchdog) {
    if (emulated()) GTEST_SKIP() << "systemd's notification socket is a Linux feature";
    TempDir dir;
    for (const auto& [name, content] : defaultFiles()) dir.write(name, content);
    NotifySocket systemd(dir.path + "notify");
    std::unique_ptr<ServerProcess> started;
    {
        Setting socket("NOTIFY_SOCKET", dir.path + "notify");
        Setting watchdog("WATCHDOG_USEC", "200000");  // fed every 100 ms
        started = startListening(dir.path);
    }
    ASSERT_TRUE(started);
    ServerProcess& server = *started;
    EXPECT_EQ(systemd.next(), "READY=1\nSTATUS=0 players, 0 connections\nWATCHDOG=1\n");

    // Six seconds: a watchdog every 100 ms, and a status line with a player.
    auto client = connectWhenListening();
    ASSERT_TRUE(client);
    client->sendPayload(loginPayload("Gus"));
    const auto told = systemd.during(std::chrono::milliseconds(6000));
    const std::size_t watchdogs = count(told, "WATCHDOG=1");
    EXPECT_GE(watchdogs, 50u);
    EXPECT_LE(watchdogs, 62u);
    ASSERT_EQ(count(told, "STATUS="), 1u);
    for (const auto& m : told) {
        if (m.rfind("STATUS=", 0) != 0) continue;
        EXPECT_EQ(m.rfind("STATUS=1 players, 1 connections; passes ", 0), 0u) << m;
    }

    // A reload, by the signal and by the console.
    ASSERT_EQ(kill(server.pid, SIGHUP), 0);
    EXPECT_EQ(systemd.nextWith("RELOADING=1").rfind("RELOADING=1\nMONOTONIC_USEC=", 0), 0u);
    EXPECT_EQ(systemd.nextWith("READY=1"), "READY=1");
    ASSERT_TRUE(server.typeInput("reload\n"));
    EXPECT_EQ(systemd.nextWith("RELOADING=1").rfind("RELOADING=1\n", 0), 0u);
    EXPECT_EQ(systemd.nextWith("READY=1"), "READY=1");

    ASSERT_EQ(kill(server.pid, SIGTERM), 0);
    EXPECT_EQ(systemd.nextWith("STOPPING=1"), "STOPPING=1");
    EXPECT_EQ(server.waitForExit(), 0);
}

TEST(ServiceManagerE2E, AWatchdogMeantForAnotherProcessAndAnUnreachableSocket) {
    if (emulated()) GTEST_SKIP() << "systemd's notification socket is a Linux feature";
    TempDir dir;
    for (const auto& [name, content] : defaultFiles()) dir.write(name, content);
    NotifySocket systemd(dir.path + "notify");
    {
        Setting socket("NOTIFY_SOCKET", dir.path + "notify");
        Setting watchdog("WATCHDOG_USEC", "200000");
        Setting pid("WATCHDOG_PID", "1");  // not the server
        auto server = startListening(dir.path);
        ASSERT_TRUE(server);
        EXPECT_EQ(systemd.next(), "READY=1\nSTATUS=0 players, 0 connections\n");
        EXPECT_EQ(count(systemd.during(std::chrono::milliseconds(500)), "WATCHDOG=1"), 0u);
        EXPECT_EQ(server->stop(), 0);
    }
    Setting nowhere("NOTIFY_SOCKET", dir.path + "no socket here");
    auto server = startListening(dir.path);
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->waitForOutput("Cannot reach systemd's notification socket (")) << server->output;
    auto client = connectWhenListening();
    ASSERT_TRUE(client);
    client->sendPayload(loginPayload("Gus"));
    ASSERT_TRUE(server->waitForOutput("Login Gus from 127.0.0.1\n"));
    EXPECT_EQ(server->stop(), 0);
    // Told once, not at every status line or stop.
    const std::string& out = server->output;
    EXPECT_EQ(out.find("Cannot reach systemd's"), out.rfind("Cannot reach systemd's")) << out;
}
