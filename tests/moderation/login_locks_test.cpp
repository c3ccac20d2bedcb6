#include <gtest/gtest.h>

#include "moderation/login_locks.h"

using namespace moderation;

namespace {

constexpr std::uint32_t kA = 0x0100007F;  // 127.0.0.1, network order
constexpr std::uint32_t kB = 0x0200007F;  // 127.0.0.2

LoginLocks fiveIn60LockFor600() {
    LoginLocks locks;
    locks.configure({5, 60000, 600000});
    return locks;
}

}  // namespace

TEST(LoginLocks, TheLimitWithinTheWindowLocksForTheLockTime) {
    LoginLocks locks = fiveIn60LockFor600();
    for (std::uint64_t t = 0; t < 4; ++t) EXPECT_FALSE(locks.recordFailure(kA, 1000 + t * 1000));
    EXPECT_FALSE(locks.refuses(kA, 4500));
    EXPECT_TRUE(locks.recordFailure(kA, 5000));  // the fifth within 60 s
    EXPECT_EQ(locks.locksTotal(), 1u);
    EXPECT_TRUE(locks.refuses(kA, 5000));
    EXPECT_TRUE(locks.refuses(kA, 604999));
    EXPECT_FALSE(locks.refuses(kA, 605000));
    EXPECT_FALSE(locks.refuses(kB, 6000));  // other addresses are free
    EXPECT_EQ(locks.refusedTotal(), 2u);
    EXPECT_EQ(locks.takeRefusedSinceLast(), 2u);
    EXPECT_EQ(locks.takeRefusedSinceLast(), 0u);
    // After the lock, counting starts again from nothing.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(locks.recordFailure(kA, 606000));
    EXPECT_TRUE(locks.recordFailure(kA, 606000));
}

TEST(LoginLocks, FailuresOlderThanTheWindowNoLongerCount) {
    LoginLocks locks = fiveIn60LockFor600();
    // One every 15 s: four within any 60 s, never five.
    for (std::uint64_t t = 0; t < 20; ++t) EXPECT_FALSE(locks.recordFailure(kA, t * 15000)) << t;
    EXPECT_TRUE(locks.recordFailure(kA, 19 * 15000 + 14999));
    // Failures count per address, whatever else happens.
    LoginLocks other = fiveIn60LockFor600();
    for (int i = 0; i < 4; ++i) other.recordFailure(kA, 0);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(other.recordFailure(kB, 0));
}

TEST(LoginLocks, OffCountsNothingAndUnlockLiftsALock) {
    LoginLocks off;
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(off.recordFailure(kA, 0));
    EXPECT_FALSE(off.refuses(kA, 0));
    EXPECT_TRUE(off.entries().empty());

    LoginLocks locks = fiveIn60LockFor600();
    for (int i = 0; i < 5; ++i) locks.recordFailure(kA, 1000);
    for (int i = 0; i < 5; ++i) locks.recordFailure(kB, 2000);
    auto list = locks.locks(3000);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].address, kA);
    EXPECT_EQ(list[0].until, 601000u);
    EXPECT_EQ(list[1].address, kB);
    EXPECT_TRUE(locks.unlock(kA, 3000));
    EXPECT_FALSE(locks.unlock(kA, 3000));
    EXPECT_FALSE(locks.refuses(kA, 3000));
    EXPECT_EQ(locks.lockedCount(3000), 1u);
    // A lock that has ended is not in the list and unlocks nothing.
    EXPECT_TRUE(locks.locks(602000).empty());
    EXPECT_FALSE(locks.unlock(kB, 602000));
}

TEST(LoginLocks, MemoryIsBoundedAndLocksAreNeverDroppedForRoom) {
    LoginLocks locks = fiveIn60LockFor600();
    for (int i = 0; i < 5; ++i) locks.recordFailure(kA, 0);
    for (std::uint32_t a = 1; locks.entries().size() < kMaxLockedAddresses; ++a)
        locks.recordFailure(a << 8, 0);
    // Full of addresses that still count: a new one is not remembered.
    EXPECT_FALSE(locks.recordFailure(kB, 1000));
    EXPECT_EQ(locks.entries().count(kB), 0u);
    EXPECT_EQ(locks.entries().size(), kMaxLockedAddresses);
    // Once their failures are out of the window they make room; the lock stays.
    for (int i = 0; i < 4; ++i) locks.recordFailure(kB, 61000);
    EXPECT_TRUE(locks.recordFailure(kB, 61000));
    EXPECT_EQ(locks.entries().size(), 2u);
    EXPECT_TRUE(locks.refuses(kA, 61000));
}
