// Staff words through the real handling, in the game and on the console: a
// role's words and limits, the rank rule, changes that hold without a new
// login, the flood allowance, and what the audit log and the ban list keep.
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

using Lines = std::vector<std::string>;

// Seeds the server's directory on top of the default files. Bob and Admin are in the whitelist but
// not in staff.cfg, which the refusals and the staff list below rely on.
std::map<std::string, std::string> staffFiles() {
    auto files = defaultFiles();
    files["whitelist.txt"] = "Admin\nsecret\nBob\npw\nHelen\npw\nMo\npw\nAda\npw\n";
    // Names the two files that tests read back through ts.dir, so a rename here must be followed
    // there.
    files["server.cfg"] = "staffFile=staff.cfg\nbanFile=bans.txt\n";
    files["staff.cfg"] = "staff Helen helper\nstaff Mo moderator\nstaff Ada admin\n";
    return files;
}


// Helen (helper), Mo (moderator), Ada (admin), the player Bob and Admin,
// config.cfg's administrator who is on no staff list; all registered.
class StaffRights : public ::testing::Test {
protected:
    // Connects the players in the order of the list, so that conns[i] and ts.context(i) are the
    // same player: Helen 0, Mo 1, Ada 2, Bob 3, Admin 4.
    StaffRights() {
        for (const char* name : {"Helen", "Mo", "Ada", "Bob", "Admin"}) {
            Client& c = chat_test::addLoggedIn(ts, conns, name);
            c.registered = true;
        }
        // This flag alone gives Admin a standing: the rank tests below see rank 30 without any
        // line in staff.cfg.
        player("Admin").isAdmin = true;
        // Throws away what arrived during setup, so the first say() of a test returns only its own
        // reply.
        chat_test::receivedWithoutRelay(ts, conns);
    }
    Client& player(const std::string& name) {
        for (auto& c : ts.server().clients)
            if (c->name == name) return *c;
        // An exception ends the test as failed, so callers can use the reference without a check.
        throw std::logic_error("no " + name);
    }
    // The result also indexes conns, which holds only while no earlier client has left the
    // server's list, as conns never shrinks. An unknown name gives 0, so ask while the player is
    // still connected.
    std::size_t index(const std::string& name) {
        for (std::size_t i = 0; i < ts.server().clients.size(); ++i)
            if (ts.context(i).name == name) return i;
        return 0;
    }
    // What `who` typed as "/WORD ARGS", and the text lines they got back.
    std::vector<std::string> say(const std::string& who, const std::string& word, const std::string& args) {
        // Looked up before the command runs, since the command itself may remove a connection.
        const std::size_t i = index(who);
        // Hands the word straight to the server, without its slash and without a chat frame
        // crossing the socket. The flood test sends real frames instead.
        ts.server().handleCommand(player(who), word, args);
        std::vector<std::string> out;
        // Runs five server passes and takes the frames of every connection, but keeps the text
        // lines of number i only. What other players received is gone afterwards.
        for (const auto& l : chat_test::textLines(chat_test::receivedWithoutRelay(ts, conns)[i])) out.push_back(l.text);
        return out;
    }
    Lines console(const std::string& line) {
        Lines reply;
        commands.run(line, "console", reply);
        return reply;
    }
    std::string auditLog() {
        // The audit lines must be on disk before the file is read, hence the waiting form.
        ts.server().keepAudit(platform::Wait::untilDone);
        return ts.dir.read("audit.log");
    }
    // Kicked: on its way out, or gone from the connections already.
    bool kicked(const std::string& name) {
        for (auto& c : ts.server().clients)
            if (c->name == name) return c->closing;
        // A name that is not found counts as kicked, so it must be spelled exactly as in the
        // constructor.
        return true;
    }

    TestServer ts{staffFiles()};
    std::vector<std::unique_ptr<TestClient>> conns;
    // Built from ts.server(), so it must stay declared after ts: members are constructed in order
    // of declaration.
    OperatorCommands commands{ts.server()};
};

}  // namespace

TEST_F(StaffRights, AHelperMayKickAndMuteForAnHourAndNothingMore) {
    // Two hours is over the helper's limit of one; the same mute for exactly 1h is accepted
    // further down, so the limit is inclusive.
    EXPECT_EQ(say("Helen", "mute", "Bob 2h spam"),
              Lines{"refused: the role helper may give mute for at most 1h"});
    EXPECT_EQ(say("Helen", "tempban", "Bob 1h"),
              Lines{"refused: the role helper does not have the word tempban"});
    EXPECT_EQ(say("Helen", "ban", "Bob"), Lines{"refused: the role helper does not have the word ban"});
    EXPECT_EQ(say("Helen", "ann", "hello"), Lines{"refused: the role helper does not have the word ann"});
    // Mutes are kept in this same map, so the check covers the refused mute as well as the refused
    // bans.
    EXPECT_TRUE(ts.server().kept.bans().empty());

    // Without moderation=1 in server.cfg: the role decides.
    EXPECT_EQ(say("Helen", "mute", "Bob 1h spam"), Lines{"Muted Bob, until 2024-03-09 08:05:00 UTC"});
    // A mute's key is "mute " and the name in small letters, which keeps it apart from a ban on
    // "bob".
    ASSERT_EQ(ts.server().kept.bans().count("mute bob"), 1u);
    EXPECT_EQ(ts.server().kept.bans().at("mute bob").by, "Helen");
    say("Helen", "kick", "Bob");
    EXPECT_TRUE(kicked("Bob"));

    const std::string log = auditLog();
    EXPECT_NE(log.find("\"who\":\"Helen\",\"role\":\"helper\",\"channel\":\"game\",\"address\":\"127.0.0.1\","
                       "\"command\":\"mute Bob 2h spam\",\"target\":\"Bob\",\"result\":\"refused\","
                       "\"why\":\"refused: the role helper may give mute for at most 1h\"}"),
              std::string::npos)
        << log;
    // The closing brace right after the result shows that a command carried out has no "why"
    // field.
    EXPECT_NE(log.find("\"command\":\"kick Bob\",\"target\":\"Bob\",\"result\":\"done\"}"), std::string::npos);
}

TEST_F(StaffRights, AModeratorsEightDayTempbanIsRefusedAndAOneDayOneKicks) {
    EXPECT_EQ(say("Mo", "tempban", "Bob 8d"), Lines{"refused: the role moderator may give tempban for at most 1w"});
    EXPECT_FALSE(kicked("Bob"));
    // With no duration given, banname is permanent, and that too is over a limit of one week. Carl
    // need not be connected for the refusal.
    EXPECT_EQ(say("Mo", "banname", "Carl"), Lines{"refused: the role moderator may give banname for at most 1w"});
    say("Mo", "tempban", "Bob 1d flooding");
    EXPECT_TRUE(kicked("Bob"));
    const store::BanEntry& ban = ts.server().kept.bans().at("bob");
    EXPECT_EQ(ban.by, "Mo");
    // One day is 24 * 3600 * 1000 = 86400000 ms. The sum is exact because the test clock stands
    // still while say() runs its passes.
    EXPECT_EQ(ban.untilUnixMs, ts.clock.unixMs() + 86400000);
    // Writes the list out at once, so that the read on the next line finds the ban in the file.
    ts.server().kept.saveNow();
    EXPECT_NE(ts.dir.read("bans.txt").find("Mo"), std::string::npos);
}

// The target's rank must be strictly below the actor's: 20 against 20 is refused, even for Mo on
// himself, and so is 30 against 30 for Ada on Admin.
TEST_F(StaffRights, ALowerRankCannotActOnAHigherOne) {
    struct Case {
        const char* who;
        const char* word;
        const char* args;
        const char* says;  // "" = done
    } cases[] = {
        {"Mo", "kick", "Ada", "refused: Ada is staff of rank 30, not below the rank 20 of the role moderator"},
        {"Mo", "mute", "Ada 1h", "refused: Ada is staff of rank 30"},
        {"Mo", "tempban", "Admin 1h", "refused: Admin is staff of rank 30"},
        {"Helen", "kick", "Mo", "refused: Mo is staff of rank 20"},
        {"Mo", "kick", "Mo", "refused: Mo is staff of rank 20"},
        {"Ada", "banname", "Admin", "refused: Admin is staff of rank 30"},
        {"Ada", "kick", "Mo", ""},
    };
    // All rows share one server, so their order matters: the row that succeeds removes Mo and has
    // to come after those where Mo acts or is the target.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.who) + " " + c.word + " " + c.args);
        const Lines got = say(c.who, c.word, c.args);
        if (*c.says) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].rfind(c.says, 0), 0u) << got[0];
        }
    }
    EXPECT_TRUE(kicked("Mo"));
    EXPECT_FALSE(kicked("Ada"));
    EXPECT_FALSE(kicked("Admin"));
    // Refused tempban and banname rows file nothing, and the kick that went through leaves no ban
    // either.
    EXPECT_TRUE(ts.server().kept.bans().empty());
}

TEST_F(StaffRights, ChangesHoldAtOnceWithoutANewLogin) {
    EXPECT_EQ(console("staff role Helen moderator"), Lines{"Helen is now moderator"});
    // The word tempban is refused to a helper, so this works only if the new role already counts
    // on Helen's open connection.
    say("Helen", "tempban", "Bob 1d");
    EXPECT_TRUE(kicked("Bob"));
    // Replaces the role's whole word list: with only kick left, the mutes word is refused on the
    // next line.
    EXPECT_EQ(console("role set moderator 20 kick"), Lines{"role moderator set"});
    EXPECT_EQ(say("Helen", "mutes", ""), Lines{"refused: the role moderator does not have the word mutes"});
    EXPECT_EQ(console("staff remove Helen"), Lines{"removed Helen from the staff"});
    EXPECT_TRUE(say("Helen", "kick", "Ada").empty());  // a chat command like any player's
    EXPECT_FALSE(kicked("Ada"));
    // The file has every change.
    const std::string file = ts.dir.read("staff.cfg");
    EXPECT_EQ(file.find("Helen"), std::string::npos);
    EXPECT_NE(file.find("role moderator 20 kick\n"), std::string::npos);
}

TEST_F(StaffRights, TheConsoleWordsRefuseBadInputInOneLine) {
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"staff add Nobody helper", "Nobody is not a registered player"},
        {"staff add Bob wizard", "no such role: wizard"},
        {"staff add Mo helper", "Mo is on the staff already (staff role changes the role)"},
        {"staff role Bob helper", "Bob is not on the staff"},
        {"staff fly", "usage: staff add NAME ROLE"},
        {"role set x 1001 kick", "a rank is 0 to 1000"},
        {"role set x 5 fly", "no such word: fly"},
        {"role set X 5 kick", "a role's name is"},
        {"role limit helper kick 1h", "kick gives no duration"},
        {"role limit nobody mute 1h", "no such role: nobody"},
        {"role limit helper mute perm", "a limit is a duration"},
        {"token add bot wizard", "no such role: wizard"},
        {"token add b@d helper", "a label is"},
        {"token revoke none", "no token is labelled none"},
        {"audit a b", "usage: audit [NAME] [COUNT]"},
    };
    // Taken before the first row and compared after the last, to show that no refused line altered
    // the staff file.
    const std::string before = ts.dir.read("staff.cfg");
    for (const Case& c : cases) {
        const Lines got = console(c.line);
        // Stops the test before got[0] is read from an empty reply.
        ASSERT_EQ(got.size(), 1u) << c.line;
        EXPECT_EQ(got[0].rfind(c.reply, 0), 0u) << c.line << ": " << got[0];
    }
    EXPECT_EQ(ts.dir.read("staff.cfg"), before);
    // This one succeeds and answers with two lines. It also sets up the next check, where the
    // label bot is taken.
    ASSERT_EQ(console("token add bot helper").size(), 2u);
    EXPECT_EQ(console("token add bot watcher"), Lines{"a token is labelled bot already"});
}

TEST_F(StaffRights, TheConsoleActsAsConsoleWhilePlayersSeeServer) {
    // Remembered before the ban, because Bob may be gone from the server's list afterwards while
    // his test socket remains in conns.
    const std::size_t bob = index("Bob");
    console("ban Bob");
    EXPECT_EQ(ts.server().kept.bans().at("bob").by, "console");
    EXPECT_NE(ts.console.text.find("Operator command from console: ban Bob"), std::string::npos);
    // What Bob was told names Server, as before.
    ts.tick();
    conns[bob]->drain();
    const std::vector<Bytes> frames = conns[bob]->takeFrames();
    ASSERT_FALSE(frames.empty());
    // The kick text starts at offset 3, after the type, flag and length bytes, so the text must
    // begin with the word Server.
    EXPECT_EQ(stringOf(frames.back()).find("Server"), 3u);
    EXPECT_NE(auditLog().find("\"who\":\"console\",\"role\":\"\",\"channel\":\"console\""), std::string::npos);
    const Lines staffList = console("staff list");
    EXPECT_NE(std::find(staffList.begin(), staffList.end(), "Admin admin rank 30 (config.cfg administrator)"),
              staffList.end());
    // The latest two of the console's: the list, and this word itself.
    const Lines audit = console("audit console 2");
    // The audit command is recorded before it lists, so it shows up in its own answer, with the
    // newest entry last.
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_NE(audit[0].find("\"command\":\"staff list\""), std::string::npos);
    EXPECT_NE(audit[1].find("\"command\":\"audit console 2\""), std::string::npos);
}

// The same word is sent by a staff member and by an ordinary player, so only their standing can
// explain the different outcome.
TEST_F(StaffRights, StaffWordsAreNotCountedTowardTheChatFlood) {
    auto chat = [&](const std::string& who, const std::string& text) {
        conns[index(who)]->sendPayload(Msg().byte(kClientChat).str(text));
    };
    // Twelve is double the six messages a player may send at once, and the clock does not move in
    // between, so no allowance comes back.
    for (int i = 0; i < 12; ++i) chat("Helen", "/mutes");
    for (int i = 0; i < 12; ++i) chat("Bob", "/mutes");
    // Nothing is read from the sockets until these passes run; the frames received are not needed.
    chat_test::receivedWithoutRelay(ts, conns);
    EXPECT_FALSE(kicked("Helen"));
    EXPECT_TRUE(kicked("Bob"));
}
