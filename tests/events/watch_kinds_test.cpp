/*
 * Checks parseWatchKinds, which turns a comma-separated list into a bit mask, and watchKindOf,
 * which gives an event its kind. The parser returns whether the list was accepted, writes the mask
 * to its second argument and puts the reason for a refusal in its third.
 */
#include "events/watch_kinds.h"

#include <gtest/gtest.h>

namespace {

// "all" leaves whisper out, so whispers have to be named: "all" gives 0x7FF without the whisper
// bit, "all,whisper" the full 0x7FF. A space after a comma is skipped, and a repeated name sets
// the same bit again.
TEST(WatchKinds, ReadsListsAndAll) {
    struct Case {
        const char* list;
        WatchKinds kinds;
    } cases[] = {
        {"chat", bit(WatchKind::chat)},
        {"chat,login, logout", static_cast<WatchKinds>(bit(WatchKind::chat) | bit(WatchKind::login) |
                                                       bit(WatchKind::logout))},
        {"whisper", bit(WatchKind::whisper)},
        {"all", static_cast<WatchKinds>(0x7FF & ~bit(WatchKind::whisper))},
        {"all,whisper", 0x7FF},
        {"console,console", bit(WatchKind::console)},
    };
    for (const Case& c : cases) {
        WatchKinds got = 0;
        std::string problem;
        EXPECT_TRUE(parseWatchKinds(c.list, got, problem)) << c.list;
        EXPECT_EQ(got, c.kinds) << c.list;
    }
}

TEST(WatchKinds, RefusesAnUnknownNameAndSaysWhich) {
    for (const char* bad : {"chat,chats", "", "chat,", "Chat", "all whisper"}) {
        // Starting from a non-zero mask shows that a refusal writes nothing, even for
        // "chat,chats", whose first name is valid.
        WatchKinds got = 0x55;
        std::string problem;
        EXPECT_FALSE(parseWatchKinds(bad, got, problem)) << bad;
        EXPECT_EQ(got, 0x55) << "left as it was";
        EXPECT_NE(problem.find("kinds: chat, whisper, login, logout, kick, ban, mute, duel, medal, "
                               "command, console, audit, all"),
                  std::string::npos)
            << problem;
    }
    WatchKinds got = 0;
    std::string problem;
    parseWatchKinds("chat,chats", got, problem);
    EXPECT_EQ(problem.rfind("unknown kind \"chats\";", 0), 0u) << problem;
    parseWatchKinds(std::string(5000, 'x'), got, problem);
    EXPECT_LT(problem.size(), 200u) << "a long name is not echoed whole";
}

TEST(WatchKinds, EveryEventHasItsKind) {
    EXPECT_EQ(watchKindOf(events::Whisper{}), WatchKind::whisper);
    EXPECT_EQ(watchKindOf(events::Unban{}), WatchKind::ban);
    EXPECT_EQ(watchKindOf(events::Unmute{}), WatchKind::mute);
    EXPECT_EQ(watchKindOf(events::LoginResult{}), WatchKind::login);
    EXPECT_EQ(watchKindOf(events::ConsoleLine{}), WatchKind::console);
}

}  // namespace
