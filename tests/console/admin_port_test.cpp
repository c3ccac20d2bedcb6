// The admin port over loopback: the password, the throttle after wrong
// ones, the session bound, the timers on the simulated clock, the line
// bound, a reader that never reads, and "stop".
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/admin_port.h"
#include "console/operator_commands.h"
#include "protocol/message_types.h"
#include "platform/net.h"
#include "support/admin_port_passes.h"
#include "support/test_server.h"

using namespace support;

namespace {

using Lines = std::vector<std::string>;

constexpr const char* kPassword = "s3cret pass";

class AdminPortTest : public ::testing::Test, protected AdminPortPasses {
protected:
    AdminPortTest() : AdminPortPasses(ts, port) {
        EXPECT_TRUE(port.open({platform::loopbackAddress(), 0, kPassword}, true));
    }

    std::unique_ptr<LineClient> signedIn() {
        auto c = connect();
        c->send(std::string(kPassword) + "\n");
        EXPECT_EQ(receive(*c, 1), Lines{"ok"});
        return c;
    }

    TestServer ts;
    OperatorCommands commands{ts.server()};
    AdminPort port{ts.server(), commands};
};

}  // namespace

TEST(AdminPassword, ComparesWholeTexts) {
    struct Case {
        const char* given;
        const char* stored;
        bool match;
    };
    for (const Case& c : {Case{"abc", "abc", true}, Case{"abd", "abc", false}, Case{"ab", "abc", false},
                          Case{"abcd", "abc", false}, Case{"", "", false}, Case{"ABC", "abc", false},
                          Case{"abc\xE9", "abc\xE9", true}}) {
        EXPECT_EQ(passwordMatches(c.given, c.stored), c.match) << c.given << " / " << c.stored;
    }
}

TEST_F(AdminPortTest, CommandsAfterTheRightPasswordEachEndWithADot) {
    auto players = ts.connect();  // one game connection for "list"
    auto c = connect();
    c->send(std::string(kPassword) + "\r\nlist\r\nann .dotted\nnonsense\n");
    EXPECT_EQ(receive(*c, 8), (Lines{"ok", "2 - logging-in player 127.0.0.1 0s realm=", "1 connection",
                                     ".", "..dotted", ".", "unknown command: nonsense", "."}));
    EXPECT_FALSE(c->closed);
    EXPECT_NE(ts.console.text.find("Operator command from 127.0.0.1:"), std::string::npos);
}

TEST_F(AdminPortTest, AWrongPasswordIsRefusedAndThreeRefuseTheAddressForAMinute) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        auto c = connect();
        c->send("guess" + std::to_string(attempt) + "\nlist\n");
        EXPECT_EQ(receive(*c, 1), Lines{"wrong password"});
        EXPECT_TRUE(closedByServer(*c));
        EXPECT_TRUE(c->lines().empty());  // "list" was never run
        ts.clock.advance(10000);
    }
    // Refused until a minute after the third: closed at once, not even
    // asked for a password.
    ts.clock.advance(49000);
    auto refused = std::make_unique<LineClient>(port.port());
    EXPECT_TRUE(closedByServer(*refused));
    EXPECT_TRUE(refused->received.empty());

    ts.clock.advance(2000);  // the minute is over
    auto c = connect();
    c->send(std::string(kPassword) + "\n");
    EXPECT_EQ(receive(*c, 1), Lines{"ok"});
}

TEST_F(AdminPortTest, FailuresSpreadOverMoreThanAMinuteDoNotRefuse) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto c = connect();
        c->send("wrong\n");
        EXPECT_TRUE(closedByServer(*c));
        ts.clock.advance(31000);
    }
    auto c = connect();
    c->send(std::string(kPassword) + "\n");
    EXPECT_EQ(receive(*c, 1), Lines{"ok"});
}

TEST_F(AdminPortTest, EightSessionsAndANinth) {
    std::vector<std::unique_ptr<LineClient>> sessions;
    for (std::size_t i = 0; i < kMaxAdminSessions; ++i) sessions.push_back(signedIn());
    EXPECT_EQ(port.sessionCount(), kMaxAdminSessions);
    LineClient ninth(port.port());
    EXPECT_TRUE(closedByServer(ninth));
    EXPECT_EQ(ninth.received, "too many admin sessions\n");
    for (auto& s : sessions) EXPECT_FALSE(s->closed);

    sessions.pop_back();  // one leaves: room for another
    ASSERT_TRUE(pumpUntil([&] { return port.sessionCount() == kMaxAdminSessions - 1; }));
    sessions.push_back(signedIn());
}

TEST_F(AdminPortTest, IdleSessionsAndSilentConnectionsAreClosed) {
    auto idle = signedIn();
    auto busy = signedIn();
    auto silent = connect();
    ts.clock.advance(kAdminPasswordTimeout + 1);
    EXPECT_TRUE(closedByServer(*silent));
    EXPECT_TRUE(silent->received.empty());

    ts.clock.advance(kAdminIdleTimeout - kAdminPasswordTimeout - 2);
    busy->send("status\n");
    EXPECT_EQ(receive(*busy, 10).size(), 10u);
    ts.clock.advance(2);
    EXPECT_EQ(receive(*idle, 1), Lines{"idle for 10 minutes: closing"});
    EXPECT_TRUE(closedByServer(*idle));
    EXPECT_FALSE(busy->closed);
}

TEST_F(AdminPortTest, ALineOver4KiBEndsTheSession) {
    auto c = signedIn();
    c->send(std::string(kMaxAdminLine, 'x') + "\r\n");  // the bound itself is a line
    EXPECT_EQ(receive(*c, 2), (Lines{"unknown command: " + std::string(kMaxAdminLine, 'x'), "."}));
    c->send(std::string(kMaxAdminLine + 1, 'y') + "\nstatus\n");
    EXPECT_EQ(receive(*c, 1), Lines{"line too long"});
    EXPECT_TRUE(closedByServer(*c));

    auto endless = signedIn();  // no line end at all
    endless->send(std::string(3 * kMaxAdminLine, 'z'));
    EXPECT_EQ(receive(*endless, 1), Lines{"line too long"});
    EXPECT_TRUE(closedByServer(*endless));
}

TEST_F(AdminPortTest, AReaderThatNeverReadsHoldsUpNothing) {
    // Replies to all of it (8 MB) would pass the bound; behind its unread
    // replies its lines wait instead.
    auto slow = signedIn();
    std::string many;
    for (int i = 0; i < 4000; ++i) many += "help\n";
    slow->send(many);

    // Meanwhile a player logs in and another session works.
    auto player = ts.connect();
    player->sendPayload(loginPayload("Gus"));
    auto other = signedIn();
    other->send("list\n");
    EXPECT_EQ(receive(*other, 3).size(), 3u);
    const Bytes accepted = ts.nextFrameOfType(*player, kServerLoginAccepted);
    EXPECT_FALSE(accepted.empty());
    for (int i = 0; i < 50; ++i) pass();
    EXPECT_EQ(port.sessionCount(), 2u);  // the slow one is still there

    // A reply far beyond the bound (and what the socket takes) that it
    // does not read ends it.
    commands.add({"flood", "", "", [](const std::string&, Lines& r) {
                      r.assign(4 * kMaxAdminOutput / 1000, std::string(1000, 'f'));
                  }});
    auto flooded = signedIn();
    flooded->send("flood\n");
    ASSERT_TRUE(pumpUntil([&] { return port.sessionCount() == 2; }));
    EXPECT_NE(ts.console.text.find("ended: its replies are not being read"), std::string::npos);

    // Replies left unread keep no session from its idle time. The slow
    // one is left out here: its waiting lines are taken whenever the
    // system's buffers take more of its replies, which is not the test's
    // to decide, and each one taken starts its ten minutes again.
    bool filledUp = false;
    commands.add({"fill", "", "", [&filledUp](const std::string&, Lines& r) {
                      filledUp = true;
                      r.assign(kAdminOutputPause / 1000 + 1, std::string(1000, 'f'));
                  }});
    auto filled = signedIn();
    filled->send("fill\n");
    ASSERT_TRUE(pumpUntil([&] { return filledUp; }));
    ts.clock.advance(kAdminIdleTimeout + 1);
    EXPECT_TRUE(closedByServer(*filled));
    EXPECT_TRUE(closedByServer(*other));
}

TEST_F(AdminPortTest, StopRepliesThenAsksForTheStop) {
    auto c = signedIn();
    c->send("stop\nlist\n");
    EXPECT_EQ(receive(*c, 2), (Lines{"stopping", "."}));
    EXPECT_TRUE(commands.stopRequested());
    port.close();
    EXPECT_TRUE(closedByServer(*c));
    EXPECT_TRUE(c->lines().empty());  // nothing after "stop" ran
}

TEST_F(AdminPortTest, ThePasswordIsNeverWrittenAnywhere) {
    auto c = signedIn();
    c->send("status\n");
    receive(*c, 9);
    auto wrong = connect();
    wrong->send("s3cret pas\n");  // nearly
    EXPECT_TRUE(closedByServer(*wrong));
    ts.server().flushChatLog();
    for (const std::string& where : {ts.console.text, ts.dir.read("chat.log"), c->received, wrong->received}) {
        EXPECT_EQ(where.find("s3cret"), std::string::npos) << where;
    }
    EXPECT_NE(ts.console.text.find("Admin login from 127.0.0.1:"), std::string::npos);
}

TEST(AdminPortSetup, APortWithoutAPasswordOpensNothing) {
    TestServer ts;
    OperatorCommands commands(ts.server());
    AdminPort port(ts.server(), commands);
    EXPECT_FALSE(port.open({platform::loopbackAddress(), 0, ""}, true));
    EXPECT_FALSE(port.isOpen());
    EXPECT_NE(ts.console.text.find("Admin port 127.0.0.1:0 not opened: auth.cfg has no adminPassword\n"),
              std::string::npos);
    EXPECT_FALSE(port.open({platform::loopbackAddress(), 0, "pw"}));  // port 0 is off
    EXPECT_FALSE(port.isOpen());
}

TEST(AdminPortSetup, APortStillTakenIsTriedAgainUntilItIsFree) {
    TestServer ts;
    OperatorCommands commands(ts.server());
    AdminPort port(ts.server(), commands);
    // Another listener holds the port, as the process this one took over
    // from does for a moment.
    platform::SocketHandle holder = platform::openTcpSocket();
    ASSERT_TRUE(platform::bindToAddress(holder, platform::loopbackAddress(), 0));
    ASSERT_TRUE(platform::listenOn(holder, 1));
    const std::uint16_t taken = platform::boundPort(holder);

    EXPECT_FALSE(port.open({platform::loopbackAddress(), taken, "pw"}));
    EXPECT_NE(ts.console.text.find("Cannot open the admin port 127.0.0.1:" + std::to_string(taken)),
              std::string::npos);
    ts.clock.advance(kAdminReopenPeriod);
    port.poll();  // still taken: no new line
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(ts.console.text.find("Cannot open", ts.console.text.find("Cannot open") + 1),
              std::string::npos);

    platform::closeSocket(holder);
    port.poll();  // not yet due
    EXPECT_FALSE(port.isOpen());
    ts.clock.advance(kAdminReopenPeriod);
    port.poll();
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(port.port(), taken);
}

// Watching: the kinds asked for and no others, replies as JSON lines, a
// refusal that leaves the session as it was, the subscription held only
// while someone watches, and the bounds of a watcher that does not read.
TEST_F(AdminPortTest, AWatcherGetsTheKindsItAskedForAsJsonLines) {
    ts.clock.setWallTime(1709251198007);  // 2024-02-29T23:59:58.007Z
    const std::size_t listeners = ts.server().events.subscriberCount();
    auto c = signedIn();
    c->send("watch chats,login\n");
    EXPECT_EQ(receive(*c, 2),
              (Lines{"unknown kind \"chats\"; kinds: chat, whisper, login, logout, kick, ban, mute, duel, "
                     "medal, command, console, audit, all",
                     "."}));
    EXPECT_EQ(ts.server().events.subscriberCount(), listeners) << "nobody watches: the port does not listen";

    c->send("watch all\n");
    const Lines opened = receive(*c, 2);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "{\"type\":\"reply\",\"command\":\"watch\",\"lines\":[\"watching "
                         "chat,login,logout,kick,ban,mute,duel,medal,command,console\"]}");
    // Its console line, the first event it hears of.
    EXPECT_EQ(opened[1].rfind("{\"type\":\"console\",\"time\":\"2024-02-29T23:59:58.007Z\",\"line\":\"Admin "
                              "session 127.0.0.1:",
                              0),
              0u)
        << opened[1];
    EXPECT_EQ(port.watcherCount(), 1u);
    ts.server().events.emit(events::Whisper{3, "Bob", 4, "Ann", "psst", false});
    ts.server().events.emit(events::ChatLine{3, "Bob", "", "hi \xE9", "", false, ""});
    EXPECT_EQ(receive(*c, 1),
              Lines{"{\"type\":\"chat\",\"time\":\"2024-02-29T23:59:58.007Z\",\"id\":3,\"name\":\"Bob\","
                    "\"realm\":\"\",\"text\":\"hi \xC3\xA9\"}"});

    // Whispers only when named; the session's replies stay JSON.
    c->send("watch whisper\n");
    receive(*c, 1);
    ts.server().events.emit(events::ChatLine{3, "Bob", "", "unseen", "", false, ""});
    ts.server().events.emit(events::Whisper{3, "Bob", 4, "Ann", "psst", false});
    c->send("bogus\n");
    EXPECT_EQ(receive(*c, 2),
              (Lines{"{\"type\":\"whisper\",\"time\":\"2024-02-29T23:59:58.007Z\",\"id\":3,\"name\":\"Bob\","
                     "\"to\":\"Ann\",\"text\":\"psst\"}",
                     "{\"type\":\"reply\",\"command\":\"bogus\",\"lines\":[\"unknown command: bogus\"]}"}));
    c->send("watch nothing\n");
    EXPECT_EQ(receive(*c, 1)[0].rfind("{\"type\":\"reply\",\"command\":\"watch\",\"lines\":[\"unknown kind", 0), 0u);

    // A watcher is silent by nature: ten minutes without a line keep it.
    ts.clock.advance(kAdminIdleTimeout + 1);
    for (int i = 0; i < 5; ++i) pass();
    c->drain();
    EXPECT_FALSE(c->closed);

    // An ordinary session sees none of it; the last watcher's end drops
    // the subscription.
    auto plain = signedIn();
    ts.server().events.emit(events::Whisper{3, "Bob", 4, "Ann", "psst", false});
    plain->send("watch\n");
    EXPECT_EQ(receive(*plain, 2)[0].rfind("watch needs a kind", 0), 0u);
    c.reset();
    ASSERT_TRUE(pumpUntil([&] { return port.watcherCount() == 0; }));
    EXPECT_EQ(ts.server().events.subscriberCount(), listeners);
}

TEST_F(AdminPortTest, AWatcherThatDoesNotReadIsEndedAndTheGameGoesOn) {
    auto c = signedIn();
    c->send("watch console\n");
    receive(*c, 1);
    // Far more than the socket buffers and the session's bound hold.
    const std::string line(1000, 'x');
    for (std::size_t i = 0; i < 2 * kMaxAdminOutput / line.size() && port.sessionCount() == 1; ++i) {
        ts.server().events.emit(events::ConsoleLine{line});
        if (i % 100 == 0) pass();
    }
    ASSERT_TRUE(pumpUntil([&] { return port.sessionCount() == 0; }));
    EXPECT_NE(ts.console.text.find("ended: its replies are not being read"), std::string::npos);
}
