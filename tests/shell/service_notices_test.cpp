// What systemd is told, on the loop's own clock: readiness with the first
// status, the watchdog at half its interval, a status line every 5 s with
// the passes since the last, a reload, a stop; and one console line when
// the socket cannot be reached.
#include <gtest/gtest.h>

#include "platform/console.h"
#include "shell/service_notices.h"

namespace {

struct Manager {
    std::vector<std::string> told;
    bool reachable = true;
    ServiceNotices::Send send() {
        return [this](const std::string& state, std::string& error) {
            if (!reachable) {
                error = "Connection refused";
                return false;
            }
            told.push_back(state);
            return true;
        };
    }
};

ServiceNotices::Figures figures() {
    return [] { return std::string("3 players, 4 connections"); };
}

}  // namespace

TEST(ServiceNotices, ReadyWatchdogStatusReloadAndStop) {
    Manager m;
    platform::CapturingConsole console;
    ServiceNotices n(console, true, m.send(), 2000000, figures());  // WATCHDOG_USEC=2 s
    n.pass(100, 0.001);  // before it serves: nothing
    EXPECT_TRUE(m.told.empty());
    n.serving(1000);
    ASSERT_EQ(m.told, (std::vector<std::string>{"READY=1\nSTATUS=3 players, 4 connections\nWATCHDOG=1\n"}));
    m.told.clear();

    // A pass every 10 ms for 6 s: a watchdog every second, one status line.
    for (std::uint64_t t = 1010; t <= 7000; t += 10) n.pass(t, t == 3000 ? 0.0123 : 0.0005);
    std::size_t watchdogs = 0;
    std::vector<std::string> statuses;
    for (const auto& s : m.told) {
        if (s == "WATCHDOG=1") ++watchdogs;
        if (s.rfind("STATUS=", 0) == 0) statuses.push_back(s);
    }
    EXPECT_EQ(watchdogs, 6u);
    // 500 passes by 6000: 499 of 0.5 ms and one of 12.3 ms.
    EXPECT_EQ(statuses, (std::vector<std::string>{
                            "STATUS=3 players, 4 connections; passes 0.52 ms on average, 12.3 ms at most"}));
    m.told.clear();

    n.reloading(8000);
    n.reloaded();
    n.stopping();
    EXPECT_EQ(m.told, (std::vector<std::string>{"RELOADING=1\nMONOTONIC_USEC=8000000", "READY=1", "STOPPING=1"}));
    EXPECT_EQ(console.text, "");
}

TEST(ServiceNotices, NothingWithoutAManagerOrAWatchdog) {
    Manager m;
    platform::CapturingConsole console;
    ServiceNotices none(console, false, m.send(), 2000000, figures());
    none.serving(0);
    for (std::uint64_t t = 0; t < 20000; t += 10) none.pass(t, 0.001);
    none.stopping();
    EXPECT_TRUE(m.told.empty());

    ServiceNotices noWatchdog(console, true, m.send(), 0, figures());
    noWatchdog.serving(0);
    for (std::uint64_t t = 0; t < 4990; t += 10) noWatchdog.pass(t, 0.001);
    EXPECT_EQ(m.told, (std::vector<std::string>{"READY=1\nSTATUS=3 players, 4 connections\n"}));
}

TEST(ServiceNotices, AnUnreachableSocketIsToldOnceAndTheServerRunsOn) {
    Manager m;
    m.reachable = false;
    platform::CapturingConsole console;
    ServiceNotices n(console, true, m.send(), 100000, figures());  // a watchdog every 50 ms
    n.serving(0);
    for (std::uint64_t t = 10; t <= 1000; t += 10) n.pass(t, 0.001);
    EXPECT_EQ(console.text,
              "Cannot reach systemd's notification socket (Connection refused); the server runs on without "
              "telling it\n");
    m.reachable = true;
    n.pass(1100, 0.001);
    EXPECT_EQ(m.told, (std::vector<std::string>{"WATCHDOG=1"}));
    EXPECT_NE(console.text.find("systemd's notification socket reached again\n"), std::string::npos);
}
