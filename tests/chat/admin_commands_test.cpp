/*
 * Runs the administrators' chat commands against a test server and compares the exact frames that
 * each connection gets back. Most tests share a fixture with three connections, call the handler
 * directly through run, and then collect the answers with received, which also empties the queues
 * for the next step. Others go through the general command entry or a real chat frame, to cover
 * the path in front of the handler. The last test builds its own server for each case and also
 * drives the handlers from an operator that is no client. Expected texts such as T20 are a
 * language letter and a text number.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chat/command_sender.h"
#include "protocol/message_types.h"
#include "chat/chat_players.h"
#include "support/test_server.h"

using namespace support;

namespace {

// Text lines and announcements share one message type; the byte after it, 0 here and 1 below,
// tells them apart.
Bytes textLine(const std::string& text) { return Msg().byte(kServerText).byte(0).str(text).i32(0); }
Bytes announcement(const std::string& text) {
    return Msg().byte(kServerText).byte(1).str(text).i32(0);
}
// The byte 1 goes with the kick of a connected client. A login refused because of a ban carries 0
// in the same place, so that test builds its frame by hand.
Bytes kickFrame(const std::string& reason) { return Msg().byte(kServerKick).byte(1).str(reason); }
Bytes weatherFrame(std::uint8_t w) { return Msg().byte(kServerWeather).byte(w); }
Bytes eventFrame(const std::string& text) { return Msg().byte(kServerEvent).str(text).i32(0); }

// Three connections: the administrator Admin (id 2), the player Bob (id 3)
// and a connection that has not logged in (id 4).
class AdminCommands : public ::testing::Test {
protected:
    // Login state is set by hand instead of through login frames. Connection order matters: the
    // tests address clients by index 0 to 2 and by the ids 2 to 4 that follow from it.
    AdminCommands() {
        for (int i = 0; i < 3; ++i) conns.push_back(ts.connect());
        admin().loggedIn = true;
        admin().registered = true;
        admin().isAdmin = true;
        ts.server().nameClient(admin(), "Admin");
        bob().loggedIn = true;
        bob().registered = true;
        ts.server().nameClient(bob(), "Bob");
        // Records are loaded under the translated name, the same form that keys the bans (Bob
        // becomes bob).
        loadRecord(ts.server(), ts.config.translate("Admin"));
        loadRecord(ts.server(), ts.config.translate("Bob"));
        received();  // the first jobs' lines
    }

    Client& admin() { return ts.context(0); }
    Client& bob() { return ts.context(1); }

    // A true result means that the word was taken as a command, not that it had an effect: a kick
    // that finds nobody passes here too.
    void run(const std::string& word, const std::string& args) {
        EXPECT_TRUE(ts.server().handleAdminCommand(admin(), word, args)) << word;
    }

    // What each connection received since the last call, leaving out the
    // frames of the periodic state relay.
    std::vector<std::vector<Bytes>> received() { return chat_test::receivedWithoutRelay(ts, conns); }

    // Declared before conns, so the server is built first and destroyed after the client sockets.
    TestServer ts;
    std::vector<std::unique_ptr<TestClient>> conns;
};

using Frames = std::vector<Bytes>;

}  // namespace

TEST_F(AdminCommands, AnnouncementGoesToEveryConnection) {
    for (const char* word : {"ann", "announce"}) {
        // The leading space and the control bytes must come through unchanged, and the connection
        // that has not logged in hears the announcement too.
        run(word, " News \x11\x05 here");
        for (const auto& got : received())
            EXPECT_EQ(got, Frames{announcement(" News \x11\x05 here")}) << word;
    }
}

TEST_F(AdminCommands, WeatherIsStoredWholeAndSentAsItsLowByte) {
    struct Case {
        const char* args;
        std::int32_t stored;
        std::uint8_t sent;
    };
    // 300 is 0x12C, so the low byte sent is 0x2C, or 44. -1 and the largest 32-bit value both end
    // in 0xFF and go out as 255. Text without a number counts as 0, trailing text is ignored, and
    // a number too large for 32 bits is held at 2147483647.
    for (const Case& c : {Case{"300", 300, 44}, Case{"abc", 0, 0}, Case{" -1x", -1, 255},
                          Case{"7 more", 7, 7}, Case{"99999999999", 2147483647, 255}}) {
        SCOPED_TRACE(c.args);
        run("weather", c.args);
        EXPECT_EQ(ts.server().world.weather, c.stored);
        EXPECT_EQ(ts.server().world.targetWeather, c.stored);
        for (const auto& got : received()) EXPECT_EQ(got, Frames{weatherFrame(c.sent)});
    }
}

TEST_F(AdminCommands, KickByIdKeepsTheReasonsLeadingSpace) {
    // The id ends at the first character that is no digit; everything from there on, space
    // included, is the reason. It is appended directly to T20, so that space is what separates the
    // two.
    run("kick", "3 go  away");
    EXPECT_TRUE(bob().closing);
    auto got = received();
    EXPECT_EQ(got[1], Frames{kickFrame("AdminT20 go  away")});
    // The literals are split because a hex escape takes in every hex digit that follows: without
    // the break, the A of Admin and the B of Bob would become part of the escape. The kicked
    // player gets the kick frame but not this notice.
    const Bytes notice = textLine("\x11\xE0" "AdminT21\x11\x03" "Bob\x11\xE0T22 go  away");
    EXPECT_EQ(got[0], Frames{notice});
    EXPECT_EQ(got[2], Frames{notice});
    EXPECT_NE(ts.console.text.find("Kicked Bob: AdminT20 go  away\n"), std::string::npos);
    // A kick leaves no ban behind; that is what sets it apart from the ban command.
    EXPECT_TRUE(ts.server().kept.bans().empty());
}

TEST_F(AdminCommands, KickByNameUsesTheDefaultReason) {
    // Without a leading id the whole argument is the name, which leaves no room for a reason, so
    // T19 takes its place.
    run("kick", "BOB");  // names compare after translation
    auto got = received();
    EXPECT_EQ(got[1], Frames{kickFrame("AdminT20T19")});
    EXPECT_EQ(got[0], Frames{textLine("\x11\xE0" "AdminT21\x11\x03" "Bob\x11\xE0T22T19")});
}

TEST_F(AdminCommands, KicksThatFindNobodyDoNothing) {
    // "Bob bye" finds nobody because a name argument is compared whole, reason and all. No
    // connection has the id 99, 0 or -5.
    for (const char* args : {"99 bye", "Bob bye", "Nobody", "0", "-5"}) {
        SCOPED_TRACE(args);
        run("kick", args);
        for (const auto& got : received()) EXPECT_TRUE(got.empty());
        for (auto& c : ts.server().clients) EXPECT_FALSE(c->closing);
    }
}

TEST_F(AdminCommands, ArgumentsStartingWithASpaceGetTheDefaultReason) {
    run("kick", " 3 x");  // the id is read past the space; the reason is not
    EXPECT_EQ(received()[1], Frames{kickFrame("AdminT20T19")});
}

TEST_F(AdminCommands, LastNameMatchWins) {
    // The new connection has index 3. Its name bob translates to the same key as Bob, so both
    // match and the later one in the client list is taken. Whispers choose the other way round,
    // the first match.
    auto extra = ts.connect();
    ts.context(3).loggedIn = true;
    ts.server().nameClient(ts.context(3), "bob");
    run("kick", "Bob");
    EXPECT_FALSE(bob().closing);
    EXPECT_TRUE(ts.context(3).closing);
}

TEST_F(AdminCommands, AnAdministratorMayKickThemselves) {
    // The one kicked gets only the kick frame even when that is the sender; the others see Admin
    // named both as the one who kicks and as the one kicked.
    run("kick", "2 test");
    EXPECT_TRUE(admin().closing);
    auto got = received();
    EXPECT_EQ(got[0], Frames{kickFrame("AdminT20 test")});
    EXPECT_EQ(got[1], Frames{textLine("\x11\xE0" "AdminT21\x11\x03" "Admin\x11\xE0T22 test")});
}

TEST_F(AdminCommands, TextsAreInTheSendersLanguage) {
    // Bob's own language stays as it was, yet his frame reads H35 instead of T35: the sender's
    // language decides.
    admin().language = 14;
    run("ban", "3 x");
    EXPECT_EQ(received()[1], Frames{kickFrame("AdminH35 x")});
}

TEST_F(AdminCommands, BanRefusesTheNextLoginUntilUnbanned) {
    // Two spaces follow the id and both stay in the reason, in the frames as well as in the stored
    // ban.
    run("ban", "3  cheating");
    auto got = received();
    EXPECT_EQ(got[1], Frames{kickFrame("AdminT35  cheating")});
    EXPECT_EQ(got[0], Frames{textLine("\x11\xE0" "AdminT36\x11\x03" "Bob\x11\xE0T22  cheating")});
    ASSERT_EQ(ts.server().kept.bans().size(), 1u);
    EXPECT_EQ(ts.server().kept.bans().at("bob").reason, "  cheating");
    // Waits until the server has dropped Bob's old connection, so that the login below is judged
    // against the ban alone.
    ASSERT_TRUE(ts.pumpUntil([&] { return ts.server().clients.size() == 2; }));

    auto again = ts.connect();
    // BoB is spelled differently from the banned player, but its translation is bob, the key of
    // the ban.
    again->sendPayload(loginPayload("BoB", testPasswordHash("pw")));
    EXPECT_EQ(ts.nextFrameOfType(*again, kServerKick),
              Bytes(Msg().byte(kServerKick).byte(0).str("T34  cheating")));

    // The key is the translated name, not the name as typed.
    run("unban", "Bob");
    EXPECT_TRUE(received()[0].empty());
    // Only this spelling equals the stored key. The reply shows that the entry was found, and a
    // second try stays silent because it is gone.
    run("unban", "bob");
    EXPECT_EQ(received()[0], Frames{textLine("Unbanned bob")});
    EXPECT_TRUE(ts.server().kept.bans().empty());
    run("unban", "bob");
    EXPECT_TRUE(received()[0].empty());

    auto third = ts.connect();
    third->sendPayload(loginPayload("Bob", testPasswordHash("pw")));
    // The very first frame must be the acceptance, so the lifted ban leaves no refusal ahead of
    // it.
    EXPECT_EQ(ts.nextFrame(*third)[0], kServerLoginAccepted);
}

TEST_F(AdminCommands, BanlistShowsEntriesInKeyOrder) {
    run("banlist", "");
    EXPECT_TRUE(received()[0].empty());
    loadBan(ts.server(), "zed", " gone");
    run("ban", "3 spam");
    loadBan(ts.server(), "-939524086", "T19");  // an address entry
    // Throws away the notice of the ban above so that only the list is compared.
    received();
    run("banlist", "ignored");
    EXPECT_EQ(received()[0],
              (Frames{textLine("-939524086: T19"), textLine("bob:  spam"), textLine("zed:  gone")}));
}

TEST_F(AdminCommands, BanningAgainReplacesTheReason) {
    loadBan(ts.server(), "bob", " old");
    run("ban", "Bob");
    EXPECT_EQ(ts.server().kept.bans().at("bob").reason, "T19");
}

TEST_F(AdminCommands, UidAndIpListMatchingConnections) {
    // An empty search text is part of any name, even the empty one, so the connection that has not
    // logged in is listed with nothing after the colon.
    run("uid", "");
    EXPECT_EQ(received()[0], (Frames{textLine("2 : Admin"), textLine("3 : Bob"), textLine("4 : ")}));
    run("ip", "");
    EXPECT_EQ(received()[0], (Frames{textLine("127.0.0.1 : Admin"), textLine("127.0.0.1 : Bob"),
                                     textLine("127.0.0.1 : ")}));
    run("uid", "o");  // byte-exact substring
    EXPECT_EQ(received()[0], Frames{textLine("3 : Bob")});
    // No case folding here, unlike the name match of kick and ban: bob does not find Bob.
    run("ip", "bob");
    EXPECT_TRUE(received()[0].empty());
    // The lowest byte is the first part of the address: 0x0A, 0, 0, 0xC8 reads 10.0.0.200.
    ts.context(2).peerAddress = 0xC800000A;  // 10.0.0.200 in network order
    ts.context(2).name = "Zoe";
    run("ip", "Zoe");
    EXPECT_EQ(received()[0], Frames{textLine("10.0.0.200 : Zoe")});
}

TEST_F(AdminCommands, EventGoesToLoggedInClientsWithTheMedal) {
    run("event", "");
    auto got = received();
    ASSERT_EQ(got[0].size(), 3u);  // medal line, medal, event
    EXPECT_EQ(got[0][1], Bytes(Msg().byte(kServerMedal).i32(0x5053)));
    EXPECT_EQ(got[0][2], eventFrame(""));
    // Bob's first event brings medal frames as well, so only his last frame is compared; the
    // second event below is compared whole.
    EXPECT_EQ(got[1].back(), eventFrame(""));
    EXPECT_TRUE(got[2].empty());

    run("event", "party time");
    got = received();
    EXPECT_EQ(got[0], Frames{eventFrame("party time")});  // the medal only once
    EXPECT_EQ(got[1], Frames{eventFrame("party time")});
}

TEST_F(AdminCommands, DisableAndEnableKills) {
    // The argument is ignored: the event text is the command word itself. As the first event it
    // also brings the medal, hence back() below.
    run("disablekill", "whatever");
    EXPECT_TRUE(ts.server().world.killsDisabled);
    auto got = received();
    EXPECT_EQ(got[1].back(), eventFrame("disablekill"));
    EXPECT_TRUE(got[2].empty());

    // A guest logging in meanwhile is told.
    auto guest = ts.connect();
    guest->sendPayload(loginPayload("Gus"));
    ASSERT_TRUE(ts.pumpUntil([&] { return ts.context(3).loggedIn; }));
    EXPECT_EQ(ts.nextFrameOfType(*guest, kServerEvent), eventFrame("disablekill"));

    run("disablekill", "");  // runs again though already set
    EXPECT_TRUE(ts.server().world.killsDisabled);
    EXPECT_EQ(received()[1], Frames{eventFrame("disablekill")});
    run("enablekill", "");
    EXPECT_FALSE(ts.server().world.killsDisabled);
    EXPECT_EQ(received()[1], Frames{eventFrame("enablekill")});
}

// Matching is by exact bytes, so other case, extra letters and a trailing space fail. The word
// zero belongs to the player commands, and a false result lets the caller tell the two sets apart.
TEST_F(AdminCommands, OnlyWholeWordsOfAdministratorsCount) {
    auto& s = ts.server();
    for (const char* word : {"Kick", "kicks", "bans", "", "zero", "announce "})
        EXPECT_FALSE(s.handleAdminCommand(admin(), word, "3")) << word;
    // Here the word is right and the target exists; the sender's missing right is what makes it
    // fail.
    EXPECT_FALSE(s.handleAdminCommand(bob(), "kick", "2"));
    for (const auto& got : received()) EXPECT_TRUE(got.empty());
    EXPECT_FALSE(admin().closing);
}

TEST_F(AdminCommands, AnOrdinaryPlayersAdminWordIsOnlyLogged) {
    // Emptied so that the log can be compared as a whole below.
    ts.server().chatLog.clear();
    ts.server().handleCommand(bob(), "kick", "2 x");
    ts.server().handleCommand(bob(), "weather", "3");
    EXPECT_FALSE(admin().closing);
    EXPECT_NE(ts.server().world.weather, 3);
    for (const auto& got : received()) EXPECT_TRUE(got.empty());
    EXPECT_EQ(ts.server().chatLog,
              "2024. 3. 9 7:5 - Bob: /kick 2 x\r\n2024. 3. 9 7:5 - Bob: /weather 3\r\n");
}

TEST_F(AdminCommands, ChatCommandReachesTheAdministratorCommands) {
    admin().lastActivity = ts.clock.now;
    // Takes the full path: the chat frame is split into the word kick and the arguments "3 out",
    // and the reason keeps its space.
    conns[0]->sendPayload(Msg().byte(kClientChat).str("/kick 3 out"));
    ASSERT_TRUE(ts.pumpUntil([&] { return bob().closing; }));
    EXPECT_EQ(received()[1], Frames{kickFrame("AdminT20 out")});
}

// With no id and no name a bare "kick" or "ban" targets nobody; the
// connection that has not logged in (its name is still empty) stays. The
// operator's console runs the same handlers.
TEST(AdminCommandTargets, ABareKickOrBanNamesNobody) {
    // A sender that is no client: it has a name and a language for the texts and collects the
    // replies, so the test can check that none came.
    struct Operator : CommandSender {
        const std::string& name() const override { return who; }
        std::int32_t language() const override { return 0; }
        void reply(const std::string& line) override { replies.push_back(line); }
        std::string who = "Server";
        std::vector<std::string> replies;
    };
    // One of the two pointers is set in each case; the null one selects the other route.
    struct Case {
        const char* chat;     // sent by the administrator's client, or
        const char* console;  // the word run by the operator
    };
    const Case cases[] = {{"/kick", nullptr}, {"/ban", nullptr}, {"/kick ", nullptr},
                          {"/ban ", nullptr}, {nullptr, "kick"}, {nullptr, "ban"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.chat ? k.chat : k.console);
        TestServer ts;
        auto admin = ts.connect();
        // Never logged in, so its name is empty. An empty argument compared with names would hit
        // exactly this connection.
        auto stranger = ts.connect();
        Client& a = ts.context(0);
        a.loggedIn = a.registered = a.isAdmin = true;
        ts.server().nameClient(a, "Admin");
        Operator op;
        if (k.chat) {
            admin->sendPayload(Msg().byte(kClientChat).str(k.chat));
            // The log entry is the sign that the server has taken the chat command; without the
            // wait, the checks below could pass before it ran.
            ASSERT_TRUE(ts.pumpUntil([&] { return !ts.server().chatLog.empty(); }));
        } else {
            EXPECT_TRUE(ts.server().runAdminCommand(op, k.console, ""));
        }
        // Gives a kick that was wrongly started time to show, as a frame or as a lost connection.
        ts.tick(3);
        EXPECT_EQ(ts.server().clients.size(), 2u);
        for (auto& c : ts.server().clients) EXPECT_FALSE(c->closing);
        EXPECT_TRUE(ts.server().kept.bans().empty());
        EXPECT_TRUE(op.replies.empty());
        for (const Bytes& f : stranger->takeFrames()) EXPECT_NE(f[0], kServerKick);
    }
}
