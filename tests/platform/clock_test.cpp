#include <gtest/gtest.h>

#include <chrono>

#include "platform/clock.h"
#include "support/test_server.h"

TEST(WallClock, SystemClockReadsUtcMillisecondsSince1970) {
    platform::SystemClock clock;
    const std::int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    const std::int64_t read = clock.unixMs();
    // Same epoch and unit as the standard library's wall clock (a wrong
    // epoch is off by centuries, a wrong unit by a factor of 1000).
    EXPECT_GE(read, before - 1000);
    EXPECT_LE(read, before + 5000);
}

TEST(WallClock, TestClockWallTimeIsSetAndRunsWithTheMonotonicTime) {
    support::ManualClock clock;
    EXPECT_EQ(clock.unixMs(), 1709967900000);
    clock.setWallTime(1800000000000);
    clock.advance(1500);
    EXPECT_EQ(clock.unixMs(), 1800000001500);
    // Server code that reads the clock through the interface sees the same.
    platform::Clock& asServerSees = clock;
    EXPECT_EQ(asServerSees.unixMs(), 1800000001500);
}
