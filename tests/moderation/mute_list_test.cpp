#include <gtest/gtest.h>

#include <vector>

#include "moderation/mute_list.h"

using namespace moderation;

TEST(MuteList, AMuteHoldsUntilItsEndAndIsThenRemoved) {
    MuteList mutes;
    mutes.set("bob", Mute{" spam", "Server", 1000, 1600});
    mutes.set("eve", Mute{" insults", "Admin", 1000, 0});  // for good
    ASSERT_NE(mutes.find("bob", 1599), nullptr);
    EXPECT_EQ(mutes.find("bob", 1599)->reason, " spam");
    // Run out: mutes nobody although expire() has not removed it yet.
    EXPECT_EQ(mutes.find("bob", 1600), nullptr);
    EXPECT_EQ(mutes.size(), 2u);
    EXPECT_EQ(mutes.find("alice", 0), nullptr);

    std::vector<std::string> gone;
    mutes.expire(1599, [&](const std::string& key) { gone.push_back(key); });
    EXPECT_TRUE(gone.empty());
    mutes.expire(1600, [&](const std::string& key) { gone.push_back(key); });
    EXPECT_EQ(gone, std::vector<std::string>{"bob"});
    EXPECT_EQ(mutes.size(), 1u);
    EXPECT_NE(mutes.find("eve", 1LL << 40), nullptr);
    EXPECT_TRUE(mutes.remove("eve"));
    EXPECT_FALSE(mutes.remove("eve"));
    EXPECT_TRUE(mutes.empty());
}

TEST(MuteList, TheMutedAreToldAtMostOnceEveryTenSeconds) {
    MuteList mutes;
    mutes.set("bob", Mute{"", "Server", 0, 0});
    mutes.set("eve", Mute{"", "Server", 0, 0});
    EXPECT_TRUE(mutes.noticeDue("bob", 5000));
    EXPECT_FALSE(mutes.noticeDue("bob", 5001));
    EXPECT_TRUE(mutes.noticeDue("eve", 5001));  // each name on its own
    EXPECT_FALSE(mutes.noticeDue("bob", 14999));
    EXPECT_TRUE(mutes.noticeDue("bob", 15000));
    EXPECT_FALSE(mutes.noticeDue("bob", 24999));
    // Muted anew, a name is told at once; so after a list from elsewhere
    // that no longer holds it.
    mutes.remove("bob");
    mutes.set("bob", Mute{"", "Server", 0, 0});
    EXPECT_TRUE(mutes.noticeDue("bob", 15001));
    mutes.assign({{"bob", Mute{}}});
    EXPECT_FALSE(mutes.noticeDue("bob", 15002));
    mutes.assign({{"eve", Mute{}}});
    mutes.assign({{"bob", Mute{}}, {"eve", Mute{}}});
    EXPECT_TRUE(mutes.noticeDue("bob", 15003));
}
