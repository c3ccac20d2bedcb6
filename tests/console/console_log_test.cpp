#include <gtest/gtest.h>

#include "console/console_log.h"
#include "support/test_files.h"
#include "support/test_server.h"

using namespace support;

TEST(ConsoleLog, EveryLineGetsTheTimeItStartedAndTheFileIsAppendedTo) {
    TempDir dir;
    dir.write("console.log", "2024-01-01 00:00:00Z earlier run\n");
    ManualClock clock;
    clock.setWallTime(1716208496000 + 999);  // 2024-05-20 12:34:56.999 UTC
    TestFiles files;
    ConsoleLog log(files, dir.path + "console.log", clock);

    log.write("Korvakserver starting...\nListening on 25252\n");
    log.write("Player ");
    // The clock goes from 12:34:56.999 to 12:35:57.999, so "second" is stamped :57 while "Ann
    // joined" stays under the :56 of "Player "; milliseconds are cut, not rounded.
    clock.advance(61000);
    log.write("Ann joined\nsecond");  // the rest of one line, then part of the next
    log.write("");
    log.write(" half\n");
    log.write("caf\xE9\n");

    EXPECT_EQ(dir.read("console.log"),
              "2024-01-01 00:00:00Z earlier run\n"
              "2024-05-20 12:34:56Z Korvakserver starting...\n"
              "2024-05-20 12:34:56Z Listening on 25252\n"
              "2024-05-20 12:34:56Z Player Ann joined\n"
              "2024-05-20 12:35:57Z second half\n"
              "2024-05-20 12:35:57Z caf\xE9\n");
}

TEST(ConsoleLog, StampsAreUtcCalendarTimes) {
    const struct {
        std::int64_t seconds;
        const char* stamp;
    } cases[] = {
        {0, "1970-01-01 00:00:00Z "},
        {951782399, "2000-02-28 23:59:59Z "},
        {951782400, "2000-02-29 00:00:00Z "},  // a leap day of a century year
        {4107542400, "2100-03-01 00:00:00Z "},  // 2100 has none
    };
    for (const auto& c : cases) EXPECT_EQ(utcStamp(c.seconds), c.stamp) << c.seconds;
}

TEST(ConsoleLog, AFullDiskLosesTheLineAndNothingElse) {
    TempDir dir;
    TestFiles files;
    ManualClock clock;
    // The division has to round down: -1 ms belongs to second -1, where rounding toward zero would
    // give second 0 and a stamp of 1970.
    clock.setWallTime(-1);  // a clock set before 1970 stamps a second of 1969
    ConsoleLog log(files, dir.path + "console.log", clock);
    files.failWrites = true;
    log.write("lost\n");
    files.failWrites = false;
    log.write("kept\n");
    EXPECT_EQ(dir.read("console.log"), "1969-12-31 23:59:59Z kept\n");
}

// Past its bound the file is moved to console.log.1 (the older one gone)
// and continued anew; two writers of one file (an upgrade's old and new
// process) move it once between them.
TEST(ConsoleLog, AFullFileIsContinuedInANewOneAndKeptAsTheFirstOlder) {
    TempDir dir;
    ManualClock clock;
    clock.setWallTime(1716208496000);  // 2024-05-20 12:34:56 UTC
    const std::string path = dir.path + "console.log";
    ConsoleLog log(platform::systemFiles(), path, clock), other(platform::systemFiles(), path, clock);
    log.setMaxBytes(64);
    other.setMaxBytes(64);
    const std::string stamp = "2024-05-20 12:34:56Z ";
    log.write("one: " + std::string(30, 'a') + "\n");  // 57 bytes with the stamp
    EXPECT_FALSE(dir.exists("console.log.1"));
    log.write("two\n");  // 82: full only after this line
    EXPECT_FALSE(dir.exists("console.log.1"));
    other.write("three\n");  // finds it full: moved, then a new one
    log.write("four\n");     // the new one is not full
    EXPECT_EQ(dir.read("console.log.1"), stamp + "one: " + std::string(30, 'a') + "\n" + stamp + "two\n");
    EXPECT_EQ(dir.read("console.log"), stamp + "three\n" + stamp + "four\n");

    log.write(std::string(70, 'b') + "\n");
    other.write("five\n");
    EXPECT_EQ(dir.read("console.log.1"), stamp + "three\n" + stamp + "four\n" + stamp + std::string(70, 'b') + "\n");
    EXPECT_EQ(dir.read("console.log"), stamp + "five\n");
}
