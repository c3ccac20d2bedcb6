// The built-in roles, and what a change of a role refuses.
#include <gtest/gtest.h>

#include "staff/roles.h"

using namespace staff;

TEST(Roles, BuiltInRanksWordsAndLimits) {
    // A table built with no arguments already holds the built-in roles.
    const RoleTable t;
    struct Case {
        const char* role;
        int rank;
        std::vector<const char*> has, lacks;
        std::vector<std::pair<const char*, std::uint64_t>> limits;
    } cases[] = {
        {"watcher", 0, {"watch"}, {"kick", "list", "ann"}, {}},
        {"helper", 10, {"kick", "mute", "unmute", "mutes", "banlist", "list"}, {"tempban", "ban", "watch"},
         {{"mute", 3600}}},
        {"moderator", 20, {"kick", "tempban", "banname", "lockouts", "mute"}, {"ban", "banip", "unban", "stop"},
         {{"tempban", 604800}, {"banname", 604800}, {"mute", 604800}}},
        {"admin", 30, {"ban", "unban", "event", "zero", "register", "audit", "watch"},
         {"staff", "role", "token", "stop", "upgrade"}, {}},
        {"owner", 40, {"staff", "role", "token", "stop", "upgrade", "ban"}, {}, {}},
    };
    // The words are samples, not full sets. They show that a higher rank does not take in the
    // words of a lower one: a watcher has "watch", while a helper, ten ranks above, lacks it.
    for (const Case& c : cases) {
        const Role* r = t.find(c.role);
        // The test has to stop on a missing role, since the next lines follow the pointer.
        ASSERT_NE(r, nullptr) << c.role;
        EXPECT_EQ(r->rank, c.rank) << c.role;
        for (const char* w : c.has) EXPECT_TRUE(r->words.count(w)) << c.role << " " << w;
        for (const char* w : c.lacks) EXPECT_FALSE(r->words.count(w)) << c.role << " " << w;
        // Comparing the sizes catches a limit the case does not list; at() below throws if a
        // listed one is missing. Limits are in seconds: 3600 is an hour and 604800 seven days.
        EXPECT_EQ(r->limits.size(), c.limits.size()) << c.role;
        for (const auto& [w, s] : c.limits) EXPECT_EQ(r->limits.at(w), s) << c.role << " " << w;
    }
}

TEST(Roles, BadChangesAreRefusedAndChangeNothing) {
    RoleTable t;
    // A second fresh table is the yardstick for "nothing changed", so the built-in roles need not
    // be spelled out again.
    const RoleTable before;
    std::string problem;
    struct Case {
        const char* name;
        int rank;
        std::vector<std::string> words;
        const char* says;
    } bad[] = {
        {"Big", 5, {"kick"}, "name"},
        {"", 5, {"kick"}, "name"},
        {"x", -1, {"kick"}, "rank"},
        {"x", 1001, {"kick"}, "rank"},
        {"helper", 10, {"kick", "fly"}, "no such word: fly"},
    };
    // The last case aims at a role that exists and mixes a good word with an unknown one. It must
    // be refused whole: had "kick" been taken before "fly" was looked at, helper would have lost
    // its other words and the comparison below would fail.
    for (const Case& c : bad) {
        EXPECT_FALSE(t.set(c.name, c.rank, c.words, problem)) << c.name;
        EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    }
    EXPECT_FALSE(t.limit("nobody", "mute", 60, problem));
    // A limit needs a word that takes a duration. A helper may kick, but a kick has no length to
    // limit.
    EXPECT_FALSE(t.limit("helper", "kick", 60, problem));
    EXPECT_NE(problem.find("gives no duration"), std::string::npos);
    // Compared before the valid changes below, which do alter the table.
    EXPECT_EQ(t.roles(), before.roles());

    EXPECT_TRUE(t.set("trial", 5, {"kick"}, problem));
    // A limit of 0 removes the entry instead of storing a zero. Helper starts with mute at 3600 as
    // its one limit, so its map ends up empty.
    EXPECT_TRUE(t.limit("helper", "mute", 0, problem));
    EXPECT_TRUE(t.find("helper")->limits.empty());
    EXPECT_EQ(t.find("trial")->rank, 5);
}
