// Moderation through the server's own message handling: logins and chat
// sent over loopback, the operator's words through the console table, time
// moved on the test clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chat/chat_players.h"
#include "console/operator_commands.h"
#include "protocol/message_types.h"
#include "events/event_json.h"
#include "events/watch_kinds.h"
#include "support/test_server.h"

using namespace support;

namespace {

const std::string kBobHash = testPasswordHash("pw");

Bytes kickFrame(const std::string& reason, bool flag) {
    return Msg().byte(kServerKick).byte(flag ? 1 : 0).str(reason);
}

std::map<std::string, std::string> installation() {
    auto files = defaultFiles();
    files["server.cfg"] =
        "banFile=bans.txt\nmoderation=1\nloginFailureLimit=3\nloginFailureSeconds=60\n"
        "loginLockSeconds=600\n";
    return files;
}

class ModerationThroughTheServer : public ::testing::Test {
protected:
    std::vector<std::string> console(const std::string& line) {
        std::vector<std::string> reply;
        commands->run(line, "console", reply);
        return reply;
    }
    // A login on a new connection: the kick it got, or an empty payload
    // when it was admitted.
    Bytes login(const std::string& name, const std::string& hash = "") {
        auto c = ts.connect();
        c->sendPayload(loginPayload(name, hash));
        for (;;) {
            const Bytes f = ts.nextFrame(*c);
            if (f.empty()) ADD_FAILURE() << "no answer to the login of " << name;
            if (f.empty() || f[0] == kServerLoginAccepted) {
                kept.push_back(std::move(c));  // stays connected
                return {};
            }
            if (f[0] == kServerKick) return f;
        }
    }
    // Moves both clocks on; the wall time runs with the loop's.
    void wait(std::uint64_t ms) { ts.clock.advance(ms); }

    TestServer ts{installation()};
    std::unique_ptr<OperatorCommands> commands = std::make_unique<OperatorCommands>(ts.server());
    std::vector<std::unique_ptr<TestClient>> kept;
};

}  // namespace

TEST_F(ModerationThroughTheServer, ATempbanRefusesUntilItEndsAndThenAdmits) {
    ASSERT_TRUE(login("Bob", kBobHash).empty());
    console("tempban Bob 30m cheating");
    ts.pumpUntil([&] { return ts.server().clients.empty(); });  // Bob, kicked, is gone
    EXPECT_EQ(login("Bob", kBobHash), kickFrame("T34 cheating", false));
    wait(29 * 60000);
    EXPECT_EQ(login("bob", kBobHash), kickFrame("T34 cheating", false));
    // Ended: admitted at once, before the minute job has removed it.
    wait(60000);
    EXPECT_TRUE(login("Bob", kBobHash).empty());
    ts.clock.advance(kStatusPeriod + 1);
    ts.tick();
    EXPECT_NE(ts.console.text.find("Ban on bob expired\n"), std::string::npos);
    EXPECT_TRUE(ts.server().kept.bans().empty());
}

TEST_F(ModerationThroughTheServer, ARangeBanRefusesALoginFromInsideUntilUnbanned) {
    console("banip 127.0.0.0/8 1d open proxy");
    // Guests and registered players alike, with the range's reason.
    EXPECT_EQ(login("Carol"), kickFrame("T34 open proxy", false));
    EXPECT_EQ(login("Bob", kBobHash), kickFrame("T34 open proxy", false));
    // A range elsewhere refuses nobody here.
    console("unban 127.0.0.0/8");
    console("banip 10.0.0.0/8");
    EXPECT_TRUE(login("Carol").empty());
}

TEST_F(ModerationThroughTheServer, AMuteStopsChatAndWhispersTellsThePlayerAndEnds) {
    std::vector<std::unique_ptr<TestClient>> conns;
    chat_test::addLoggedIn(ts, conns, "Ann");
    chat_test::addLoggedIn(ts, conns, "Bob");
    chat_test::receivedWithoutRelay(ts, conns);
    auto say = [&](const std::string& text) {
        conns[1]->sendPayload(Msg().byte(3).str(text));
        const auto got = chat_test::receivedWithoutRelay(ts, conns);
        return std::make_pair(chat_test::textLines(got[0]), chat_test::textLines(got[1]));
    };
    using Lines = std::vector<chat_test::Line>;
    console("mute Bob 10m flooding");

    // Nobody hears it, Bob neither; Bob is told, once within 10 s.
    auto [ann, bob] = say("hello all");
    EXPECT_EQ(ann, Lines{});
    EXPECT_EQ(bob, (Lines{{"T5610m", 0}}));
    std::tie(ann, bob) = say("/w Ann psst");
    EXPECT_EQ(ann, Lines{});
    EXPECT_EQ(bob, Lines{});
    wait(10000);
    std::tie(ann, bob) = say("/w Ann psst");
    EXPECT_EQ(ann, Lines{});
    EXPECT_EQ(bob, (Lines{{"T569m 50s", 0}}));
    // The log has what Bob typed, marked.
    EXPECT_NE(ts.server().chatLog.find("Bob (muted): \x11\x01" "Bob"), std::string::npos)
        << ts.server().chatLog;
    EXPECT_NE(ts.server().chatLog.find("Bob (muted): [To] Ann: psst"), std::string::npos);

    // Over: the next line reaches the room again.
    wait(10 * 60000);
    std::tie(ann, bob) = say("back");
    ASSERT_FALSE(ann.empty());  // and the ten minutes' announcement
    EXPECT_NE(ann[0].text.find("back"), std::string::npos);
    ts.clock.advance(kStatusPeriod + 1);
    ts.tick();
    EXPECT_NE(ts.console.text.find("Mute on bob expired\n"), std::string::npos);
}

TEST_F(ModerationThroughTheServer, TheLockRefusesTheRightPasswordAdmitsGuestsAndUnlockLiftsIt) {
    const std::string wrong = testPasswordHash("guess");
    EXPECT_EQ(login("Bob", wrong), kickFrame("T7", false));
    EXPECT_EQ(login("Carol", wrong), kickFrame("T14", false));  // no such player: counts too
    ts.console.text.clear();
    EXPECT_EQ(login("Admin", wrong), kickFrame("T7", false));
    EXPECT_NE(ts.console.text.find(
                  "Password logins from 127.0.0.1 locked for 600 s after 3 failed within 60 s\n"),
              std::string::npos)
        << ts.console.text;

    EXPECT_EQ(login("Bob", kBobHash), kickFrame("T58", false));
    EXPECT_TRUE(login("Carol").empty());  // a guest from the same address plays on
    EXPECT_EQ(console("lockouts"),
              std::vector<std::string>{"127.0.0.1 locked until 2024-03-09 07:15:00 UTC (10m left)"});
    EXPECT_EQ(ts.server().loginLocks.locksTotal(), 1u);
    EXPECT_EQ(ts.server().loginLocks.refusedTotal(), 1u);
    EXPECT_EQ(ts.server().counters.loginsRefused, 3u);  // the lock's refusal counts apart

    console("unlock 127.0.0.1");
    EXPECT_TRUE(login("Bob", kBobHash).empty());

    // Locked again, the lock ends by itself after its time.
    for (int i = 0; i < 3; ++i) login("Bob", wrong);
    wait(599000);
    EXPECT_EQ(login("Admin", testPasswordHash("secret")), kickFrame("T58", false));
    wait(1000);
    EXPECT_TRUE(login("Admin", testPasswordHash("secret")).empty());
}

TEST_F(ModerationThroughTheServer, BansAndMutesSurviveARestartWithTheirEnds) {
    console("banname Mallory 7d griefing");
    console("banip 10.20.0.0/16 perm");
    console("mute Loud 2h caps");
    ts.server().kept.checkBanWrite(platform::Wait::untilDone);
    const BanList before = ts.server().kept.bans();
    commands.reset();
    ts.restart();
    commands = std::make_unique<OperatorCommands>(ts.server());
    EXPECT_EQ(ts.server().kept.bans(), before);
    EXPECT_NE(ts.server().kept.rangeBans().find(0x0A140001u), nullptr);
    EXPECT_EQ(console("mutes"),
              std::vector<std::string>{"loud: caps | by Server | until 2024-03-09 09:05:00 UTC"});
    EXPECT_EQ(login("Mallory"), kickFrame("T34 griefing", false));
}

// What a watcher of bans and mutes hears: a mute from an administrator's
// chat, the operator's unmute, a mute that runs out and a ban beside them,
// each as its own kind.
TEST_F(ModerationThroughTheServer, AMuteIsWatchedAsAMuteAndItsEndAsAnUnmute) {
    std::vector<std::string> heard;
    ts.server().events.subscribe([&](const events::Event& e) {
        const WatchKind kind = watchKindOf(e);
        if (kind == WatchKind::ban || kind == WatchKind::mute)
            heard.push_back(eventJsonLine(e, ts.clock.unixMs(), TextEncoding::latin1));
    });
    ASSERT_TRUE(login("Admin", testPasswordHash("secret")).empty());
    ASSERT_TRUE(login("Bob", kBobHash).empty());
    kept[0]->sendPayload(Msg().byte(3).str("/mute Bob 10m flooding"));
    ts.pumpUntil([&] { return !heard.empty(); });
    console("banname Mallory 1d griefing");
    console("unmute bob");
    console("mute Loud 1m");
    wait(60000);
    ts.clock.advance(kStatusPeriod + 1);
    ts.tick();

    EXPECT_EQ(heard,
              (std::vector<std::string>{
                  "{\"type\":\"mute\",\"time\":\"2024-03-09T07:05:00.000Z\",\"name\":\"bob\","
                  "\"by\":\"Admin\",\"reason\":\"flooding\",\"until\":\"2024-03-09T07:15:00.000Z\"}\n",
                  "{\"type\":\"ban\",\"time\":\"2024-03-09T07:05:00.000Z\",\"name\":\"mallory\","
                  "\"by\":\"Server\",\"reason\":\"griefing\",\"until\":\"2024-03-10T07:05:00.000Z\"}\n",
                  "{\"type\":\"unmute\",\"time\":\"2024-03-09T07:05:00.000Z\",\"name\":\"bob\","
                  "\"by\":\"Server\"}\n",
                  "{\"type\":\"mute\",\"time\":\"2024-03-09T07:05:00.000Z\",\"name\":\"loud\","
                  "\"by\":\"Server\",\"reason\":\"\",\"until\":\"2024-03-09T07:06:00.000Z\"}\n",
                  "{\"type\":\"unmute\",\"time\":\"2024-03-09T07:07:00.001Z\",\"name\":\"loud\","
                  "\"by\":\"\"}\n",
              }));
}
