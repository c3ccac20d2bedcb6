// The moderation words on the console and in an administrator's chat: what
// each files in the ban list, whom it kicks with the ban texts, its refusals
// of bad arguments, and the moderation=1 gate for administrators.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chat/chat_players.h"
#include "console/operator_commands.h"
#include "protocol/message_types.h"
#include "support/test_server.h"

using namespace support;

namespace {

using Frames = std::vector<Bytes>;
using Lines = std::vector<std::string>;

Bytes textLine(const std::string& text) { return Msg().byte(kServerText).byte(0).str(text).i32(0); }
Bytes kickFrame(const std::string& reason) { return Msg().byte(kServerKick).byte(1).str(reason); }

// The test clock's wall time, 2024-03-09 07:05:00 UTC.
constexpr std::int64_t kWallMs = 1709967900000;

// The administrator Admin (id 2), the player Bob (id 3), the guest Gus
// (id 4) and a connection that has not logged in (id 5), all from
// 127.0.0.1.
class ModerationWords : public ::testing::Test {
protected:
    ModerationWords() {
        for (int i = 0; i < 4; ++i) conns.push_back(ts.connect());
        setUp(admin(), "Admin", true);
        setUp(bob(), "Bob", true);
        setUp(gus(), "Gus", false);
        admin().isAdmin = true;
        received();
    }
    void setUp(Client& c, const char* name, bool registered) {
        c.loggedIn = true;
        c.registered = registered;
        ts.server().nameClient(c, name);
    }

    Client& admin() { return ts.context(0); }
    Client& bob() { return ts.context(1); }
    Client& gus() { return ts.context(2); }

    Lines console(const std::string& line) {
        Lines reply;
        commands.run(line, "console", reply);
        return reply;
    }
    // The text lines the administrator got back.
    std::vector<chat_test::Line> chat(const std::string& word, const std::string& args) {
        received();
        ts.server().handleAdminCommand(admin(), word, args);
        return chat_test::textLines(received()[0]);
    }
    std::vector<Frames> received() { return chat_test::receivedWithoutRelay(ts, conns); }
    const store::BanEntry* ban(const std::string& key) {
        auto it = ts.server().kept.bans().find(key);
        return it == ts.server().kept.bans().end() ? nullptr : &it->second;
    }

    TestServer ts;
    std::vector<std::unique_ptr<TestClient>> conns;
    OperatorCommands commands{ts.server()};
};

}  // namespace

TEST_F(ModerationWords, BadArgumentsGetOneLineAndChangeNothing) {
    struct Case {
        const char* line;
        const char* reply;  // the start of the one reply line
    };
    const Case cases[] = {
        {"tempban", "usage: tempban ID|NAME DURATION [REASON]"},
        {"tempban 3", "usage: tempban ID|NAME DURATION [REASON]; a duration is"},
        {"tempban 3 10", "usage: tempban ID|NAME DURATION [REASON]; "},
        {"tempban 3 1y spam", "usage: tempban ID|NAME DURATION [REASON]; "},
        {"tempban 3 permanent", "usage: tempban ID|NAME DURATION [REASON]; "},
        {"tempban 99 1h", "no connected player is 99"},
        {"tempban Nobody 1h", "no connected player is Nobody"},
        {"banname", "usage: banname NAME [DURATION] [REASON]"},
        {"banname Bob 7x", "usage: banname NAME [DURATION] [REASON]; "},
        {"banname Sixteen_letters_ 1h", "usage: banname NAME [DURATION] [REASON]; a name is"},
        {"banname B!ob", "usage: banname NAME [DURATION] [REASON]; a name is"},
        {"banip", "usage: banip ADDRESS[/BITS] [DURATION] [REASON]"},
        {"banip 300.1.1.1", "usage: banip ADDRESS[/BITS] [DURATION] [REASON]; "},
        {"banip 10.0.0.0/33", "usage: banip ADDRESS[/BITS] [DURATION] [REASON]; "},
        {"banip 10.0.0.0/0", "usage: banip ADDRESS[/BITS] [DURATION] [REASON]; "},
        {"banip 10.0.0.1/8", "usage: banip ADDRESS[/BITS] [DURATION] [REASON]; "},
        {"banip 10.0.0.1x", "usage: banip ADDRESS[/BITS] [DURATION] [REASON]; "},
        {"banip 10.0.0.1 0s", "usage: banip ADDRESS[/BITS] [DURATION] [REASON]; "},
        {"mute Bob", "usage: mute ID|NAME DURATION [REASON]; a duration is"},
        {"mute B!ob 1h", "usage: mute ID|NAME DURATION [REASON]; ID is"},
        {"mute 5 1h", "no logged-in player has the id 5"},  // connected, not logged in
        {"unmute", "usage: unmute NAME"},
        {"unmute Bob Gus", "usage: unmute NAME"},
        {"unmute Bob", "Bob is not muted"},
        {"mutes now", "usage: mutes"},
        {"lockouts all", "usage: lockouts"},
        {"unlock", "usage: unlock ADDRESS"},
        {"unlock 10.0.0", "usage: unlock ADDRESS; an address is"},
        {"unlock 10.0.0.1", "10.0.0.1 is not locked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Lines reply = console(c.line);
        ASSERT_EQ(reply.size(), 1u);
        EXPECT_TRUE(reply[0].starts_with(c.reply)) << reply[0];
        EXPECT_TRUE(ts.server().kept.bans().empty());
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(ts.context(i).closing);
    }
    // Nobody heard of any of it.
    for (const Frames& got : received()) EXPECT_TRUE(got.empty());
}

TEST_F(ModerationWords, TempbanKicksAsBanDoesAndFilesTheEnd) {
    // The same kick line and notice as "ban", and the end kept with the ban.
    EXPECT_EQ(console("tempban 3 30m spamming"),
              (Lines{"ServerT36BobT22 spamming", "Banned bob, until 2024-03-09 07:35:00 UTC"}));
    EXPECT_TRUE(bob().closing);
    const auto got = received();
    EXPECT_EQ(got[1], Frames{kickFrame("ServerT35 spamming")});
    EXPECT_EQ(got[0], Frames{textLine("\x11\xE0" "ServerT36\x11\x03" "Bob\x11\xE0T22 spamming")});
    ASSERT_NE(ban("bob"), nullptr);
    EXPECT_EQ(*ban("bob"), (store::BanEntry{" spamming", store::BanKeyKind::name, kWallMs,
                                            "Server", kWallMs + 1800000}));

    // By name, no reason: the default reason as "ban" gives it; a name
    // typed in other letters is the same player.
    EXPECT_EQ(console("tempban GUS 2w").back(), "Banned gus, until 2024-03-23 07:05:00 UTC");
    EXPECT_EQ(ban("gus")->reason, "T19");

    EXPECT_EQ(console("banlist"),
              (Lines{"bob:  spamming | made 2024-03-09 07:05:00 UTC by Server | until "
                     "2024-03-09 07:35:00 UTC",
                     "gus: T19 | made 2024-03-09 07:05:00 UTC by Server | until 2024-03-23 "
                     "07:05:00 UTC"}));
}

TEST_F(ModerationWords, ABanOrAMuteThatHasRunOutIsListedNoMore) {
    // Before the minute job removes them: the lists show what holds.
    console("tempban 3 30m spamming");
    console("banname Eve perm");
    console("mute Gus 10m");
    ts.clock.advance(10 * 60 * 1000);
    EXPECT_EQ(console("mutes"), Lines{"nobody is muted"});
    EXPECT_EQ(chat("banlist", "").size(), 2u);
    ts.clock.advance(20 * 60 * 1000);
    EXPECT_EQ(console("banlist"), Lines{"eve: T19 | made 2024-03-09 07:05:00 UTC by Server | permanent"});
    EXPECT_EQ(chat("banlist", ""), (std::vector<chat_test::Line>{{"eve: T19", 0}}));
}

TEST_F(ModerationWords, BannameBansAbsentNamesAndKicksPresentOnes) {
    EXPECT_EQ(console("banname Mallory"), Lines{"Banned mallory, permanent"});
    EXPECT_EQ(*ban("mallory"), (store::BanEntry{"T19", store::BanKeyKind::name, kWallMs, "Server", 0}));
    for (const Frames& got : received()) EXPECT_TRUE(got.empty());

    // The second word is a duration only where it reads as one.
    EXPECT_EQ(console("banname bob 7d cheating").back(), "Banned bob, until 2024-03-16 07:05:00 UTC");
    EXPECT_TRUE(bob().closing);
    EXPECT_EQ(received()[1], Frames{kickFrame("ServerT35 cheating")});
    console("banname Eve rude words");
    EXPECT_EQ(ban("eve")->reason, " rude words");
    EXPECT_EQ(ban("eve")->untilUnixMs, 0);
}

TEST_F(ModerationWords, BanipKicksThePlayersInsideAndKeysAnAddressAsTheLoginDoes) {
    // Outside: nobody kicked. A single address is filed under the key the
    // login has always looked up.
    EXPECT_EQ(console("banip 10.1.2.3 1h"),
              Lines{"Banned 10.1.2.3 (key 50462986), until 2024-03-09 08:05:00 UTC"});
    EXPECT_NE(ban("50462986"), nullptr);
    EXPECT_FALSE(bob().closing);

    // A range holding every test connection: the logged-in players are
    // kicked with the ban texts, the connection still logging in is not.
    const Lines reply = console("banip 127.0.0.0/8 perm open proxy");
    EXPECT_EQ(reply.back(), "Banned 127.0.0.0/8, permanent");
    EXPECT_TRUE(admin().closing);
    EXPECT_TRUE(bob().closing);
    EXPECT_TRUE(gus().closing);
    EXPECT_FALSE(ts.context(3).closing);
    EXPECT_EQ(ban("127.0.0.0/8")->keyKind, store::BanKeyKind::range);
    EXPECT_EQ(ban("127.0.0.0/8")->reason, " open proxy");
    EXPECT_NE(ts.server().kept.rangeBans().find(0x7F000001u), nullptr);
    EXPECT_EQ(console("unban 127.0.0.0/8"), Lines{"Unbanned 127.0.0.0/8"});
    EXPECT_EQ(ts.server().kept.rangeBans().find(0x7F000001u), nullptr);
}

TEST_F(ModerationWords, MutesAreListedLiftedAndToldOnTheConsole) {
    ts.console.text.clear();
    EXPECT_EQ(console("mute 3 10m caps"), Lines{"Muted Bob, until 2024-03-09 07:15:00 UTC"});
    EXPECT_FALSE(bob().closing);
    EXPECT_EQ(console("mute Absent perm"), Lines{"Muted Absent, permanent"});
    EXPECT_NE(ts.server().kept.mutes().find("bob", kWallMs / 1000), nullptr);
    EXPECT_EQ(console("mutes"), (Lines{"absent | by Server | permanent",
                                       "bob: caps | by Server | until 2024-03-09 07:15:00 UTC"}));
    // Mutes are no bans: the ban list leaves them out.
    EXPECT_TRUE(console("banlist").empty());
    EXPECT_EQ(console("unmute BOB"), Lines{"Unmuted BOB"});
    EXPECT_EQ(ts.server().kept.mutes().find("bob", kWallMs / 1000), nullptr);
    EXPECT_NE(ts.console.text.find("Mute on Bob by Server, until 2024-03-09 07:15:00 UTC: caps\n"),
              std::string::npos);
    EXPECT_NE(ts.console.text.find("Mute on BOB lifted by Server\n"), std::string::npos);
}

TEST_F(ModerationWords, LockoutsListTheLocksAndUnlockLiftsOne) {
    auto& locks = ts.server().loginLocks;
    locks.configure({2, 60000, 600000});
    const std::uint32_t address = 0x0700000Au;  // 10.0.0.7
    const std::uint64_t now = ts.clock.now;
    locks.recordFailure(address, now);
    EXPECT_EQ(console("lockouts"), Lines{"no address is locked"});
    locks.recordFailure(address, now);
    EXPECT_EQ(console("lockouts"),
              Lines{"10.0.0.7 locked until 2024-03-09 07:15:00 UTC (10m left)"});
    EXPECT_EQ(console("unlock 10.0.0.7"), Lines{"Unlocked 10.0.0.7"});
    EXPECT_FALSE(locks.refuses(address, ts.clock.now));
    EXPECT_EQ(console("lockouts"), Lines{"no address is locked"});
}

TEST_F(ModerationWords, AdministratorsHaveTheWordsOnlyWithModerationOn) {
    // Off: the word is a chat line like any other.
    EXPECT_TRUE(chat("tempban", "3 1h").empty());
    EXPECT_TRUE(chat("mute", "Bob").empty());  // not even the usage
    EXPECT_FALSE(bob().closing);
    EXPECT_TRUE(ts.server().kept.bans().empty());

    ts.server().settings.moderation = 1;
    EXPECT_EQ(chat("mute", "Bob"),
              (std::vector<chat_test::Line>{
                  {std::string("usage: mute ID|NAME DURATION [REASON]; a duration is digits and one "
                               "unit s, m, h, d or w (90s, 30m, 12h, 7d, 2w), or perm"),
                   0}}));
    const auto lines = chat("tempban", "Bob 1h");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text, "Banned bob, until 2024-03-09 08:05:00 UTC");
    EXPECT_EQ(ban("bob")->by, "Admin");
    // The chat list keeps its key: reason lines.
    EXPECT_EQ(chat("banlist", ""), (std::vector<chat_test::Line>{{"bob: T19", 0}}));
}
