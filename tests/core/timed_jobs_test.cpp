#include <gtest/gtest.h>

#include "platform/net.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/message_types.h"
#include "support/test_server.h"

using namespace support;

namespace {

std::vector<Bytes> ofType(const std::vector<Bytes>& frames, std::uint8_t type) {
    std::vector<Bytes> out;
    for (const auto& f : frames)
        if (!f.empty() && f[0] == type) out.push_back(f);
    return out;
}

// The text of a type-4 frame (kind, length-prefixed text, value).
std::string lineText(const Bytes& f) {
    if (f.size() < 3) return "";
    return std::string(f.begin() + 3, f.begin() + 3 + f[2]);
}

// Keeps every client clear of the 10-second silence kick across a jump.
void keepAlive(TestServer& ts) {
    for (auto& c : ts.server().clients) c->lastActivity = ts.clock.now;
}

}  // namespace

TEST(TimedJobs, FirstTickRunsReloadAnnouncementAndStatus) {
    TestServer ts;
    ASSERT_FALSE(ts.dir.exists("chat.log"));
    // Three connections waiting in the backlog; the first is accepted and
    // marked logged in before the first full tick.
    std::vector<std::unique_ptr<TestClient>> cs;
    for (int i = 0; i < 3; ++i) cs.push_back(std::make_unique<TestClient>(ts.port()));
    for (int i = 0; i < 2000 && ts.server().clients.size() < 3; ++i) {
        ts.server().poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(ts.server().clients.size(), 3u);
    ASSERT_EQ(ts.server().lastReloadTime, 0u);  // poll alone runs no job
    ts.context(0).loggedIn = true;
    ts.context(0).name = "Bob";
    ts.console.text.clear();

    ts.tick();
    EXPECT_EQ(ts.console.text, "loaded 2 messages\ncfg reloaded: version 100\n");
    EXPECT_TRUE(ts.dir.exists("chat.log"));
    EXPECT_EQ(ts.dir.read("chat.log"), "");
    EXPECT_EQ(ts.dir.read("status"), "3");
    EXPECT_FALSE(ts.dir.exists("status.tmp"));
    EXPECT_EQ(ts.server().world.weather, 9);

    for (std::size_t i = 0; i < cs.size(); ++i) {
        SCOPED_TRACE(i);
        auto frames = ts.framesAfterTicks(*cs[i]);
        auto lines = ofType(frames, kServerText);
        ASSERT_EQ(lines.size(), 1u);
        std::string text = lineText(lines[0]);
        EXPECT_TRUE(text == "\x11\x01Hello" || text == "\x11\x01Welcome") << text;
        auto weather = ofType(frames, kServerWeather);
        if (i == 0) {
            ASSERT_EQ(weather.size(), 1u);
            EXPECT_EQ(weather[0], Bytes({kServerWeather, 9}));
        } else {
            EXPECT_TRUE(weather.empty());
        }
    }
}

TEST(TimedJobs, JobsRunAgainOnlyAfterTheirPeriods) {
    TestServer ts;
    ts.tick();
    auto& s = ts.server();
    const std::uint64_t t0 = ts.clock.now;
    EXPECT_EQ(s.lastReloadTime, t0);
    EXPECT_EQ(s.world.lastAnnounceTime, t0);
    EXPECT_EQ(s.lastStatusTime, t0);

    ts.clock.advance(60000);  // exactly the period: not yet due
    ts.tick();
    EXPECT_EQ(s.lastStatusTime, t0);
    ts.clock.advance(1);
    ts.tick();
    EXPECT_EQ(s.lastStatusTime, t0 + 60001);
    EXPECT_EQ(s.world.lastAnnounceTime, t0);

    ts.clock.advance(60000);
    ts.tick();
    EXPECT_EQ(s.world.lastAnnounceTime, t0 + 120001);
    EXPECT_EQ(s.lastReloadTime, t0);
    ts.clock.advance(180000);
    ts.tick();
    EXPECT_EQ(s.lastReloadTime, t0 + 300001);
}

TEST(TimedJobs, ReloadFlushesAndTakesEditedFiles) {
    TestServer ts;
    ts.tick();
    ts.server().logLine("something happened");
    ts.dir.write("msglist.txt", "Only one\n");
    auto files = defaultFiles();
    std::string cfg = files["config.cfg"];
    ts.dir.write("config.cfg", "120" + cfg.substr(3));
    ts.console.text.clear();

    ts.clock.advance(300001);
    ts.tick();
    EXPECT_EQ(ts.console.text, "loaded 1 messages\ncfg reloaded: version 120\n");
    EXPECT_EQ(ts.messages.lines, std::vector<std::string>{"Only one"});
    EXPECT_EQ(ts.dir.read("chat.log"), "2024. 3. 9 7:5 - something happened\r\n");
    EXPECT_TRUE(ts.server().chatLog.empty());

    ts.dir.remove("msglist.txt");
    ts.clock.advance(300001);
    ts.tick();
    EXPECT_TRUE(ts.messages.lines.empty());
}

TEST(TimedJobs, ReloadRefreshesLoggedInClientsActivity) {
    TestServer ts;
    ts.tick();
    // Both connect 8 s before the next reload; only one logs in.
    ts.clock.advance(300001 - 8000);
    auto a = ts.connect();
    auto b = ts.connect();
    ts.context(0).loggedIn = true;
    ts.context(0).name = "Bob";
    ts.clock.advance(8000);
    ts.tick();
    EXPECT_EQ(ts.context(0).lastActivity, ts.clock.now);
    EXPECT_EQ(ts.context(1).lastActivity, ts.clock.now - 8000);

    ts.clock.advance(2001);  // 10001 ms after the login
    ts.tick();
    EXPECT_FALSE(ts.context(0).closing);
    EXPECT_TRUE(ts.context(1).closing);  // not refreshed, so timed out
}

TEST(TimedJobs, EmptyMessageListStillSendsTheColourCode) {
    TestServer ts;
    ts.dir.remove("msglist.txt");
    auto a = ts.connect();  // its ticks run the first jobs
    ts.clock.advance(120001);
    keepAlive(ts);
    ts.tick();
    auto lines = ofType(ts.framesAfterTicks(*a), kServerText);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lineText(lines.back()), "\x11\x01");
}

TEST(TimedJobs, WeatherStepsTowardsItsTarget) {
    TestServer ts;
    auto& s = ts.server();
    s.messageList.lines.clear();  // no draw for the line: one draw per re-roll
    auto nextRoll = [&] {
        platform::CrtRandom peek = s.random;
        return peek.next() % 23;
    };

    s.world.weather = 14;
    s.world.targetWeather = 15;
    s.runAnnounceJob();
    EXPECT_EQ(s.world.weather, 15);

    // The target is reached: the next step re-rolls it and moves towards it.
    const int rolled = nextRoll();
    s.runAnnounceJob();
    EXPECT_EQ(s.world.targetWeather, rolled);
    EXPECT_EQ(s.world.weather, rolled < 15 ? 14 : 16);

    // A re-roll that lands on the weather itself still moves it up, and
    // the step after brings it back.
    while (nextRoll() != 15) s.random.next();
    s.world.weather = 15;
    s.world.targetWeather = 15;
    s.runAnnounceJob();
    EXPECT_EQ(s.world.targetWeather, 15);
    EXPECT_EQ(s.world.weather, 16);
    s.runAnnounceJob();
    EXPECT_EQ(s.world.weather, 15);

    // Far from the target it goes one step per run.
    s.world.weather = 3;
    s.world.targetWeather = 10;
    for (int w = 4; w <= 10; ++w) {
        s.runAnnounceJob();
        EXPECT_EQ(s.world.weather, w);
    }
}

TEST(TimedJobs, StatusFileReplacesOldContents) {
    TestServer ts;
    ts.dir.write("status", "old contents that are longer");
    ts.tick();
    EXPECT_EQ(ts.dir.read("status"), "0");
    auto a = ts.connect();
    auto b = ts.connect();
    ts.clock.advance(60001);
    keepAlive(ts);
    ts.tick();
    EXPECT_EQ(ts.dir.read("status"), "2");
    EXPECT_FALSE(ts.dir.exists("status.tmp"));
}

TEST(TimedJobs, SpaceshipEventAfterADay) {
    TestServer ts;
    auto& s = ts.server();
    const std::uint64_t start = ts.clock.now;
    EXPECT_EQ(s.world.nextSpaceshipTime, start + 86400000);
    auto reg = ts.connect();
    auto guest = ts.connect();
    auto fresh = ts.connect();
    ts.context(0).loggedIn = true;
    ts.context(0).name = "Bob";
    ts.context(0).registered = true;
    loadRecord(s, ts.config.translate("Bob"));
    ts.context(1).loggedIn = true;
    ts.context(1).name = "Guest";
    ts.tick();
    for (auto* c : {reg.get(), guest.get(), fresh.get()}) ts.framesAfterTicks(*c);

    ts.clock.advance(86400000);  // exactly a day: not yet
    keepAlive(ts);
    ts.tick();
    EXPECT_TRUE(ofType(ts.framesAfterTicks(*reg), kServerEvent).empty());

    ts.clock.advance(1);
    keepAlive(ts);
    ts.tick();
    const std::uint64_t eventTime = ts.clock.now;
    EXPECT_GE(s.world.nextSpaceshipTime, eventTime + 43200000);
    EXPECT_LT(s.world.nextSpaceshipTime, eventTime + 43200000 + 86400000);

    const Bytes spaceship = Msg().byte(kServerEvent).str("spaceship").i32(0);
    auto regFrames = ts.framesAfterTicks(*reg);
    EXPECT_EQ(ofType(regFrames, kServerEvent), std::vector<Bytes>{spaceship});
    EXPECT_EQ(ofType(regFrames, kServerMedal), std::vector<Bytes>{Msg().byte(kServerMedal).i32(0x5053)});
    EXPECT_EQ(s.kept.records().at(ts.config.translate("Bob")).earnedMedals.count(0x5053), 1u);
    auto guestFrames = ts.framesAfterTicks(*guest);
    EXPECT_EQ(ofType(guestFrames, kServerEvent), std::vector<Bytes>{spaceship});
    EXPECT_TRUE(ofType(guestFrames, kServerMedal).empty());
    EXPECT_TRUE(ofType(ts.framesAfterTicks(*fresh), kServerEvent).empty());

    // The next event comes at the drawn time and awards nothing twice.
    ts.clock.now = s.world.nextSpaceshipTime + 1;
    keepAlive(ts);
    ts.tick();
    EXPECT_GT(s.world.nextSpaceshipTime, ts.clock.now);
    regFrames = ts.framesAfterTicks(*reg);
    EXPECT_EQ(ofType(regFrames, kServerEvent), std::vector<Bytes>{spaceship});
    EXPECT_TRUE(ofType(regFrames, kServerMedal).empty());
}

TEST(TimedJobs, SpaceshipDelaysSpreadOverTheWholeWindow) {
    TestServer ts;
    auto& s = ts.server();
    std::uint64_t lowest = ~0ull, highest = 0;
    for (int i = 0; i < 200; ++i) {
        s.runSpaceshipEvent();
        std::uint64_t delay = s.world.nextSpaceshipTime - ts.clock.now;
        ASSERT_GE(delay, 43200000u);
        ASSERT_LT(delay, 43200000u + 86400000u);
        lowest = std::min(lowest, delay);
        highest = std::max(highest, delay);
    }
    // rand() alone (15 bits) would keep every delay within 33 s of 12 h.
    EXPECT_LT(lowest, 43200000u + 10000000u);
    EXPECT_GT(highest, 43200000u + 76000000u);
}

// While passes follow work, the announcement and the weather step wait in a
// logged-in player's queue for its next frame and leave with it, in order;
// a connection not logged in (no key reminders) gets the line at once.
TEST(TimedJobs, AnnouncementGoesWithEachPlayersNextFrameWhilePassesFollowWork) {
    // Without a readiness set (Windows) every pass walks every client, so
    // nothing waits for a later pass.
    {
        platform::ReadinessSet set = platform::openReadinessSet();
        if (set == platform::kNoReadinessSet) GTEST_SKIP() << "passes never follow work without a readiness set";
        platform::closeReadinessSet(set);
    }
    TestServer ts(defaultFiles(), nullptr, 1);
    auto player = ts.connect();
    auto guest = ts.connect();
    ts.tick();
    player->drain();
    guest->drain();
    player->takeFrames();
    guest->takeFrames();
    ts.context(0).loggedIn = true;

    ts.server().runAnnounceJob();
    EXPECT_TRUE(hasOutput(ts.context(0)));
    EXPECT_FALSE(ts.context(0).listing.outputListed);
    ts.server().poll();
    ts.deliverOutput();
    guest->drain();
    EXPECT_EQ(ofType(guest->takeFrames(), kServerText).size(), 1u);
    player->drain();
    EXPECT_TRUE(player->takeFrames().empty());

    ts.server().sendKeyReminder(ts.context(0));
    ts.server().poll();
    ts.deliverOutput();
    player->drain();
    std::vector<Bytes> got = player->takeFrames();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0][0], kServerText);
    EXPECT_EQ(got[1][0], kServerWeather);
    EXPECT_EQ(got[2][0], kServerKey);
}

TEST(ModerationExpiry, TheMinuteJobRemovesWhatHasRunOutWithOneLineEach) {
    auto files = defaultFiles();
    files["server.cfg"] = "banFile=bans.txt\n";
    // A ban and a mute whose ends passed while the server was down, one
    // still running, one without end; the file's times are seconds.
    files["bans.txt"] =
        "gone\t r\t1\tAdmin\t2\n"
        "mute LOUD\t r\t1\tAdmin\t3\n"
        "later\t r\t1\tAdmin\t9999999999\n"
        "10.20.0.0/16\t r\n";
    TestServer ts(files);
    KorvakServer& s = ts.server();
    EXPECT_EQ(s.kept.mutes().size(), 1u);
    EXPECT_EQ(s.kept.rangeBans().size(), 1u);
    ts.console.text.clear();
    ts.clock.advance(kStatusPeriod + 1);
    ts.tick();
    EXPECT_NE(ts.console.text.find("Ban on gone expired\n"), std::string::npos) << ts.console.text;
    EXPECT_NE(ts.console.text.find("Mute on loud expired\n"), std::string::npos);
    EXPECT_EQ(s.kept.bans().size(), 2u);
    EXPECT_TRUE(s.kept.mutes().empty());
    s.kept.checkBanWrite(platform::Wait::untilDone);  // begun by the job, done by the disk thread
    EXPECT_EQ(ts.dir.read("bans.txt"), "10.20.0.0/16\t r\nlater\t r\t1\tAdmin\t9999999999\n");
    ts.console.text.clear();
    ts.clock.advance(kStatusPeriod + 1);
    ts.tick();
    EXPECT_EQ(ts.console.text.find("expired"), std::string::npos);
}
