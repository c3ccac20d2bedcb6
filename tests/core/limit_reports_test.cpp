/*
 * Checks the console lines a server writes about its limits: open files, refused connections, slow
 * passes and clients ended for their queued output. The tests set counters, close causes or clock
 * steps directly and then tick, so no limit has to be reached for real. The console text is
 * cleared between steps, which ties each expected line to the ticks after the clearing.
 */
#include <gtest/gtest.h>

#include "core/limit_reports.h"
#include "support/test_server.h"

using namespace support;

TEST(LimitReports, OpenFilesLineSaysTheLimitAndTheRoomItLeaves) {
    struct Case {
        platform::OpenFileLimit limit;
        const char* line;
    };
    // The room is the limit less 16 and less the last field, never below 0: 65536 - 16 - 3 =
    // 65517, 4096 - 16 - 5 = 4075, and 10 - 16 - 3 gives 0.
    const Case cases[] = {
        {{true, 1024, 65536, 3}, "Open files: limit 65536 (raised from 1024), room for 65517 connections\n"},
        {{true, 4096, 4096, 5}, "Open files: limit 4096, room for 4075 connections\n"},
        {{true, 10, 10, 3}, "Open files: limit 10, room for 0 connections\n"},
        {{false, 0, 0, 3}, "Open files: no per-process limit; connections are bounded by the system's memory\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(openFilesLine(c.limit), c.line);
}

TEST(LimitReports, RefusalsAreReportedAtMostOnceAMinuteWithTheCountSince) {
    TestServer ts;
    ts.tick();
    ts.console.text.clear();
    ts.tick();
    EXPECT_EQ(ts.console.text, "");

    ts.server().refusedForDescriptors = 3;
    ts.tick();
    EXPECT_EQ(ts.console.text, "Out of open files: refused 3 connections\n");
    ts.console.text.clear();

    // The counter is a running total and a report gives the growth since the last one: 5 - 3 = 2.
    ts.server().refusedForDescriptors = 5;
    ts.clock.advance(kRefusalReportPeriod - 1);
    ts.tick();
    EXPECT_EQ(ts.console.text.find("Out of open files"), std::string::npos);
    ts.clock.advance(1);
    ts.tick();
    EXPECT_NE(ts.console.text.find("Out of open files: refused 2 connections\n"), std::string::npos);
}

// A clock that moves on by a set step at every reading, so one tick takes
// as long as the test says.
class SteppingClock : public platform::Clock {
public:
    // Steps before returning, so two readings in a row differ by exactly one step, and a step of 0
    // freezes time.
    std::uint64_t nowMs() override { return now += step; }
    platform::LocalTime localTime() override { return {}; }
    std::uint64_t now = 5000000;
    std::uint64_t step = 0;
};

TEST(LimitReports, SlowPassesAreKeptAndReportedAtMostOnceAMinute) {
    TestServer ts;
    SteppingClock clock;
    platform::CapturingConsole console;
    KorvakServer s(ServerSetup{ts.config, ts.whitelist, ts.messages, clock, console, ts.dir.path, 0});
    s.tick();
    console.text.clear();
    clock.step = 1;  // a tick reads the clock a handful of times: a few ms
    for (int i = 0; i < 5; ++i) s.tick();
    EXPECT_EQ(console.text.find("Slow passes"), std::string::npos);
    EXPECT_GT(s.longestPassMs, 0u);
    EXPECT_LT(s.longestPassMs, kSlowPassMs);

    // Three steps between a pass's first and last reading already make 120 ms, past the 100 ms
    // bound.
    clock.step = 40;
    s.tick();
    EXPECT_NE(console.text.find("Slow passes: 1 longer than 100 ms, the longest "), std::string::npos)
        << console.text;
    const std::uint64_t longest = s.longestPassMs;
    EXPECT_GT(longest, kSlowPassMs);
    console.text.clear();
    s.tick();  // within the minute: counted, not reported
    EXPECT_EQ(console.text, "");
    EXPECT_EQ(s.slowPasses, 2u);
}

TEST(LimitReports, OutputRulesComeFromServerCfgAndEachEndHasALine) {
    auto files = defaultFiles();
    files["server.cfg"] = "slowReaderBytes=100000\nslowReaderSeconds=3\noutputBoundMiB=64\n";
    TestServer ts(files);
    EXPECT_EQ(ts.server().outputLimits.slowReaderBytes, 100000u);
    EXPECT_EQ(ts.server().outputLimits.slowReaderMs, 3000u);
    EXPECT_EQ(ts.server().outputLimits.totalBytes, 64u * 1024 * 1024);

    auto a = ts.connect();
    auto b = ts.connect();
    // Only the cause is set and nothing is queued; the figures in the lines come from the
    // configured limits, 100000 / 1024 being cut to 97 KiB. Neither client has logged in, so the
    // name before the comma is empty.
    ts.context(0).closeCause = CloseCause::slowReader;
    ts.context(1).closeCause = CloseCause::outputTotal;
    ts.console.text.clear();
    ts.tick();
    EXPECT_NE(ts.console.text.find("Slow reader ended: , more than 97 KiB queued for 3 s\n"), std::string::npos)
        << ts.console.text;
    EXPECT_NE(ts.console.text.find("Output bound ended: , among the most queued when all output passed 64 MiB\n"),
              std::string::npos);
    // Both causes count under the same kick counter.
    EXPECT_EQ(ts.server().counters.kicks[static_cast<std::size_t>(KickCause::limit)], 2u);
}

TEST(LimitReports, OutputRulesDefaultToTheirDocumentedValues) {
    TestServer ts;
    EXPECT_EQ(ts.server().outputLimits.slowReaderBytes, 256u * 1024);
    EXPECT_EQ(ts.server().outputLimits.slowReaderMs, 10000u);
    EXPECT_EQ(ts.server().outputLimits.totalBytes, 1024u * 1024 * 1024);
}
