#include <gtest/gtest.h>

#include "moderation/failure_throttle.h"

namespace {

constexpr std::uint32_t kA = 0x0100007F;  // 127.0.0.1
constexpr std::uint32_t kB = 0x0200007F;

}  // namespace

TEST(FailureThrottle, LocksAfterTheAllowedFailuresWithinTheWindowForTheLockTime) {
    FailureThrottle t(ThrottleRules{3, 1000, 5000, 16});
    EXPECT_FALSE(t.fail(kA, 100));
    EXPECT_FALSE(t.fail(kA, 600));
    EXPECT_FALSE(t.fail(kB, 700));  // another address counts apart
    EXPECT_FALSE(t.locked(kA, 700));
    EXPECT_TRUE(t.fail(kA, 1100));  // the first is exactly a window old: still counts
    EXPECT_TRUE(t.locked(kA, 1100));
    EXPECT_TRUE(t.locked(kA, 6099));
    EXPECT_FALSE(t.locked(kA, 6100));
    EXPECT_FALSE(t.locked(kB, 1100));
    // The count began again at the lock.
    EXPECT_FALSE(t.fail(kA, 6100));
    EXPECT_FALSE(t.fail(kA, 6200));
    EXPECT_TRUE(t.fail(kA, 6300));
}

TEST(FailureThrottle, FailuresOlderThanTheWindowNoLongerCount) {
    FailureThrottle t(ThrottleRules{2, 1000, 5000, 16});
    EXPECT_FALSE(t.fail(kA, 0));
    EXPECT_FALSE(t.fail(kA, 1001));
    EXPECT_FALSE(t.fail(kA, 2002));
    EXPECT_TRUE(t.fail(kA, 2500));
}

TEST(FailureThrottle, RemembersABoundedNumberOfAddressesKeepingTheLockedOnes) {
    FailureThrottle t(ThrottleRules{2, 10, 100000, 4});
    t.fail(kA, 0);
    EXPECT_TRUE(t.fail(kA, 0));
    for (std::uint32_t a = 2; a < 1000; ++a) {
        // One failure each, 20 ms apart: the earlier ones are stale by then.
        EXPECT_FALSE(t.fail(a << 24 | 0x7F, 20 * a));
        EXPECT_LE(t.remembered(), 4u);
    }
    EXPECT_TRUE(t.locked(kA, 50000));
}
