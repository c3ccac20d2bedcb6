// The operator's command table: the administrator words act as the
// administrator "Server" on the connected players and reply to the channel
// without colour escapes; the operator's own words; the audit lines.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/operator_commands.h"
#include "protocol/message_types.h"
#include "support/test_files.h"
#include "chat/chat_players.h"
#include "support/test_server.h"
#include "version/build_version.h"

using namespace support;

namespace {

using Frames = std::vector<Bytes>;
using Lines = std::vector<std::string>;

// The byte after the type is 0 in the lines a kick, a ban or say sends. The announcement test
// builds its own frame, because an announcement carries 1 there.
Bytes textLine(const std::string& text) { return Msg().byte(kServerText).byte(0).str(text).i32(0); }
Bytes kickFrame(const std::string& reason) { return Msg().byte(kServerKick).byte(1).str(reason); }

// Bob (id 2, registered, in realm "red sky"), the guest Gus (id 3) and a
// connection that has not logged in (id 4).
class OperatorCommandsTest : public ::testing::Test {
protected:
    // The players are set up by hand, without a login exchange. Connecting in a loop fixes the
    // order, so conns[i], context(i) and id i + 2 mean the same connection at the start. Names go
    // through nameClient rather than a plain assignment, so that look-ups by name find them.
    OperatorCommandsTest() {
        for (int i = 0; i < 3; ++i) conns.push_back(ts.connect());
        bob().loggedIn = true;
        bob().registered = true;
        ts.server().nameClient(bob(), "Bob");
        bob().realm = "red sky";
        gus().loggedIn = true;
        ts.server().nameClient(gus(), "Gus");
        received();  // the first jobs' lines
    }

    // Looked up by position at each call, so once a connection has left the server's list these
    // can name a different one. Take a reference beforehand if a test removes somebody.
    Client& bob() { return ts.context(0); }
    Client& gus() { return ts.context(1); }

    // Each call starts with an empty reply and gives "console" as the source. Tests that need
    // another source call commands.run themselves.
    Lines run(const std::string& line) {
        Lines reply;
        commands.run(line, "console", reply);
        return reply;
    }

    // What each connection received since the last call, without the
    // periodic state relay.
    std::vector<Frames> received() { return chat_test::receivedWithoutRelay(ts, conns); }

    // The order matters: commands is built from ts.server(), so ts has to come first. Destruction
    // runs the other way, so the commands and the test's sockets go before the server does.
    TestServer ts;
    std::vector<std::unique_ptr<TestClient>> conns;
    OperatorCommands commands{ts.server()};
};

}  // namespace

TEST_F(OperatorCommandsTest, KickAndBanAreGivenByServerAndTheNoticeIsTheReply) {
    Client& gusBefore = gus();  // Bob leaves the list below
    // The first word is the target and the rest, with its leading space, is the reason. The reply
    // is the notice below with each escape (0x11 and the colour byte after it) taken out.
    EXPECT_EQ(run("kick 2 go away"), Lines{"ServerT21BobT22 go away"});
    EXPECT_TRUE(bob().closing);
    auto got = received();
    // Bob gets the kick frame and no notice. The other two get the notice, also the connection
    // that has not logged in.
    EXPECT_EQ(got[0], Frames{kickFrame("ServerT20 go away")});
    // The literal is split before "Bob" because B is a hex digit: joined, it would be read as part
    // of the \x03 escape.
    const Bytes notice = textLine("\x11\xE0" "ServerT21\x11\x03" "Bob\x11\xE0T22 go away");
    EXPECT_EQ(got[1], Frames{notice});
    EXPECT_EQ(got[2], Frames{notice});

    // The name matches without regard to case, and the ban is filed under "gus". Without a reason
    // given, T19 stands in its place in the reply, in the stored ban and in the frame.
    EXPECT_EQ(run("ban gus"), Lines{"ServerT36GusT22T19"});
    EXPECT_TRUE(gusBefore.closing);
    EXPECT_EQ(ts.server().kept.bans().at("gus").reason, "T19");
    // Index 1 is still Gus although Bob has gone: received() goes by conns, which keeps its
    // entries when the server drops a connection.
    EXPECT_EQ(received()[1], Frames{Bytes(Msg().byte(kServerKick).byte(1).str("ServerT35T19"))});
    // The console's list says who made the ban and when (the test clock's
    // wall time).
    EXPECT_EQ(run("banlist"), Lines{"gus: T19 | made 2024-03-09 07:05:00 UTC by Server | permanent"});
    EXPECT_EQ(run("unban gus"), Lines{"Unbanned gus"});
    EXPECT_TRUE(ts.server().kept.bans().empty());
}

TEST_F(OperatorCommandsTest, AKickThatFindsNobodyDoesNothing) {
    // In turn: no target, a target that is just a space, a ban without a target, an id outside 2
    // to 4, and a name nobody has. The operator gets an empty reply in each case, not an error
    // line.
    for (const char* line : {"kick", "kick ", "ban", "kick 99 x", "ban Nobody"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(run(line).empty());
        for (const auto& got : received()) EXPECT_TRUE(got.empty());
        for (auto& c : ts.server().clients) EXPECT_FALSE(c->closing);
    }
    EXPECT_TRUE(ts.server().kept.bans().empty());
}

TEST_F(OperatorCommandsTest, AnnouncementWeatherAndEventsReachThePlayers) {
    // The players' frame keeps the colour escape that the reply loses, and it also reaches the
    // connection that has not logged in.
    EXPECT_EQ(run("ann Hello \x11\x05" "all"), Lines{"Hello all"});
    for (const auto& got : received())
        EXPECT_EQ(got, Frames{Bytes(Msg().byte(kServerText).byte(1).str("Hello \x11\x05" "all").i32(0))});

    // The world keeps the whole number, but the frame has one byte for it, so the players receive
    // 300 - 256 = 44.
    EXPECT_TRUE(run("weather 300").empty());
    EXPECT_EQ(ts.server().world.weather, 300);
    for (const auto& got : received()) EXPECT_EQ(got, Frames{Bytes(Msg().byte(kServerWeather).byte(44))});

    EXPECT_TRUE(run("disablekill").empty());
    EXPECT_TRUE(ts.server().world.killsDisabled);
    auto got = received();
    // back() looks at the last frame alone, so other lines sent before the event do not matter.
    EXPECT_EQ(got[0].back(), Bytes(Msg().byte(kServerEvent).str("disablekill").i32(0)));
    EXPECT_TRUE(got[2].empty());  // not logged in: no world event
    run("enablekill");
    EXPECT_FALSE(ts.server().world.killsDisabled);
    run("event party");
    // Nothing was collected after enablekill, so whatever it sent is in this batch too; the party
    // event has to be the last.
    EXPECT_EQ(received()[1].back(), Bytes(Msg().byte(kServerEvent).str("party").i32(0)));
}

// say: Gus in the common room hears it, Bob in his realm and the
// connection not logged in do not; the chat log has it, and the event says
// where it came from.
TEST_F(OperatorCommandsTest, SayReachesTheCommonRoomTaggedWithItsSource) {
    std::vector<events::ChatLine> heard;
    std::vector<std::string> sources;
    // The source is copied into a string while the event is being delivered, and the checks below
    // read that copy.
    ts.server().events.subscribe([&](const events::Event& e) {
        if (const auto* c = std::get_if<events::ChatLine>(&e)) {
            heard.push_back(*c);
            sources.emplace_back(c->source);
        }
    });
    Lines reply;
    commands.run("say Restart in 5 minutes", "127.0.0.1:4100", reply);
    EXPECT_EQ(reply, Lines{"Server: Restart in 5 minutes"});
    // What the players see and the chat log stores, with three colour escapes; the reply above is
    // the same text without them.
    const std::string line = "\x11\xE0Server\x11\x4F:\x11\x03 Restart in 5 minutes";
    auto got = received();
    EXPECT_TRUE(got[0].empty()) << "Bob is in a realm";
    EXPECT_EQ(got[1], Frames{textLine(line)});
    EXPECT_TRUE(got[2].empty()) << "not logged in";
    ASSERT_EQ(heard.size(), 1u);
    // Ids here start at 2, so 0 belongs to no connection: the line is the server's own.
    EXPECT_EQ(heard[0].id, 0);
    EXPECT_EQ(sources[0], "127.0.0.1:4100");
    run("say from here");
    EXPECT_EQ(sources.back(), "console");
    EXPECT_NE(ts.server().chatLog.find(line), std::string::npos);
    EXPECT_TRUE(run("say").empty()) << "nothing to say, nothing said";
    // One event for each of the two lines with text; the bare "say" added none.
    EXPECT_EQ(heard.size(), 2u);
}

TEST_F(OperatorCommandsTest, LookUpsReplyToTheChannelOnly) {
    EXPECT_EQ(run("uid"), (Lines{"2 : Bob", "3 : Gus", "4 : "}));
    // Part of a name is enough: "u" occurs in Gus, but not in Bob or in the empty name.
    EXPECT_EQ(run("ip u"), Lines{"127.0.0.1 : Gus"});
    for (const auto& got : received()) EXPECT_TRUE(got.empty());
}

TEST_F(OperatorCommandsTest, ListShowsEveryConnectionAndACount) {
    bob().isAdmin = true;
    // The clock counts milliseconds, so 65000 shows as 65s. A connection without a name is listed
    // as "-", and "logging-in" takes the place of registered or guest.
    ts.clock.advance(65000);
    EXPECT_EQ(run("list"), (Lines{"2 Bob registered admin 127.0.0.1 65s realm=red sky",
                                  "3 Gus guest player 127.0.0.1 65s realm=",
                                  "4 - logging-in player 127.0.0.1 65s realm=", "3 connections"}));
}

TEST_F(OperatorCommandsTest, StatusCountsTheServer) {
    loadBan(ts.server(), "zed", "x");
    // Uptime is cut to whole seconds: 3600500 ms gives 3600.
    ts.clock.advance(3600500);
    Lines reply = run("status");
    ASSERT_EQ(reply.size(), 9u);
    EXPECT_EQ(reply[0], "connections: 3");
    EXPECT_EQ(reply[1], "players logged in: 2 (1 registered)");
    EXPECT_EQ(reply[2], "rooms: 2");
    EXPECT_EQ(reply[3], "uptime: 3600 s");
    EXPECT_NE(reply[4], "bytes sent: 0");  // the first jobs' lines went out
    EXPECT_EQ(reply[6], "bans: 1");
    EXPECT_EQ(reply[7], "records: 0");
    EXPECT_EQ(reply[8], "version: " + buildVersion() + " (" + buildCommit() + ")");
}

TEST_F(OperatorCommandsTest, ReloadReadsTheThreeFilesAndKeepsAnUnreadableWhitelist) {
    ts.dir.write("config.cfg", "120 1A2B Admin abc abc x y\n");
    ts.dir.write("msglist.txt", "One\nTwo\nThree\n");
    // Two lines make one player, so these six lines load as three names.
    ts.dir.write("whitelist.txt", "Admin\nsecret\nBob\npw\nCarl\nc\n");
    EXPECT_EQ(run("reload"), (Lines{"cfg reloaded: version 120", "loaded 3 messages",
                                    "loaded 3 players from whitelist"}));
    EXPECT_EQ(ts.server().config.minClientVersion, 120);
    EXPECT_EQ(ts.server().messageList.lines.size(), 3u);
    EXPECT_EQ(ts.server().whitelist.names.size(), 3u);
    // The server's console gets the outcome as well, not just the channel that asked.
    EXPECT_NE(ts.console.text.find("loaded 3 players from whitelist\n"), std::string::npos);

    ts.dir.remove("whitelist.txt");
    Lines reply = run("reload");
    ASSERT_EQ(reply.size(), 4u);
    EXPECT_EQ(reply[3], "kept the previous whitelist");
    // A failed read leaves the three names in place instead of emptying the list.
    EXPECT_EQ(ts.server().whitelist.names.size(), 3u);
}

TEST_F(OperatorCommandsTest, OperatorWords) {
    EXPECT_EQ(run("save"), Lines{"nothing to save: no ban or record file is configured"});

    EXPECT_EQ(run("frobnicate now"), Lines{"unknown command: frobnicate"});
    EXPECT_EQ(run("List"), Lines{"unknown command: List"});  // words are case-sensitive
    EXPECT_TRUE(run("").empty());

    Lines help = run("help");
    ASSERT_FALSE(help.empty());
    // rfind with position 0 can match at the start only, so a result of 0 means "begins with".
    EXPECT_EQ(help[3].rfind("kick ID [REASON] | NAME - ", 0), 0u) << help[3];
    EXPECT_EQ(help.back().rfind("help - ", 0), 0u);

    // An added command goes to the end of the table, after help itself. Its handler gets what
    // follows the word, here "/opt/k", without the space between.
    commands.add({"upgrade", "PATH", "hands over to a new binary",
                  [](const std::string& args, Lines& r) { r.push_back("upgrade to " + args); }});
    EXPECT_EQ(run("upgrade /opt/k"), Lines{"upgrade to /opt/k"});
    EXPECT_EQ(run("help").back(), "upgrade PATH - hands over to a new binary");

    EXPECT_FALSE(commands.stopRequested());
    // The command sets a flag and returns with a reply; whoever owns the loop has to ask
    // stopRequested().
    EXPECT_EQ(run("stop"), Lines{"stopping"});
    EXPECT_TRUE(commands.stopRequested());
}

TEST_F(OperatorCommandsTest, EveryCommandIsAuditedWithItsSource) {
    // Emptied so that the audit line can be checked at the very start of the log, ahead of
    // anything the kick itself writes there.
    ts.server().chatLog.clear();
    Lines reply;
    commands.run("kick 3 bye", "127.0.0.1:40000", reply);
    // A word that is not in the table is audited as well.
    commands.run("nonsense", "console", reply);
    EXPECT_NE(ts.console.text.find("Operator command from 127.0.0.1:40000: kick 3 bye\n"),
              std::string::npos);
    EXPECT_NE(ts.console.text.find("Operator command from console: nonsense\n"), std::string::npos);
    const std::string log = ts.server().chatLog;
    EXPECT_EQ(log.rfind("2024. 3. 9 7:5 - Operator command from 127.0.0.1:40000: kick 3 bye\r\n", 0), 0u)
        << log;
    EXPECT_NE(log.find("7:5 - Operator command from console: nonsense\r\n"), std::string::npos);
}

TEST(OperatorSave, WritesTheBanAndRecordFilesNowAndSaysHowItWent) {
    // Declared before the server, which is given a pointer to it, so that it is destroyed after
    // it.
    TestFiles files;
    auto installation = defaultFiles();
    installation["server.cfg"] = "banFile=bans.txt\nrecordFile=players.txt\n";
    TestServer ts(installation, &files);
    OperatorCommands commands(ts.server());
    // Held without a change marking them unsaved.
    loadRecord(ts.server(), "bob", PlayerRecord{12, {}});
    // The reason begins with a space, as one typed after a name does. The file therefore shows a
    // tab and then a space.
    loadBan(ts.server(), "zed", " x");
    Lines reply;
    commands.run("save", "console", reply);
    EXPECT_EQ(reply, (Lines{"bans saved to bans.txt", "player records saved to players.txt"}));
    EXPECT_EQ(ts.dir.read("bans.txt"), "zed\t x\n");
    EXPECT_NE(ts.dir.read("players.txt").find("bob\t12\t"), std::string::npos);

    files.failWrites = true;
    reply.clear();
    commands.run("save", "console", reply);
    // Both files are tried and reported separately: failing to save the bans does not keep the
    // records from their turn.
    EXPECT_EQ(reply, (Lines{"bans not saved to bans.txt (the console says why)",
                            "player records not saved to players.txt (the console says why)"}));
    EXPECT_EQ(ts.dir.read("bans.txt"), "zed\t x\n");  // the old file stays
}
