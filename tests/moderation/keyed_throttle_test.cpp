// The throttle by name and address: one name's failures lock that name from
// that address only.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "moderation/failure_throttle.h"

TEST(KeyedThrottle, OneNamesFailuresLockNoOtherName) {
    KeyedThrottle<std::pair<std::string, std::uint32_t>> t(ThrottleRules{3, 60000, 60000, 16});
    EXPECT_FALSE(t.fail({"alice", 1}, 0));
    EXPECT_FALSE(t.fail({"alice", 1}, 10));
    EXPECT_TRUE(t.fail({"alice", 1}, 20));
    EXPECT_TRUE(t.locked({"alice", 1}, 30));
    EXPECT_FALSE(t.locked({"bob", 1}, 30));
    EXPECT_FALSE(t.locked({"alice", 2}, 30));
    EXPECT_FALSE(t.locked({"alice", 1}, 60020));
}
