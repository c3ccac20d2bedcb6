// Two game servers sharing one PostgreSQL database (a server of the test's
// own): bans, kill totals and medals as players meet them.
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

#include "game/game_players.h"
#include "support/pg_cluster.h"

using namespace gametest;
using support::TestServer;
using namespace std::chrono;

namespace {

// Runs two complete game servers in the test's own thread against one PostgreSQL server, and
// checks that what happens on one shows up on the other. A test acts on a or b through joined
// players and commands, then calls both(), which ticks the two servers until a condition holds;
// without ticks neither server would pick up the other's changes. Checks then read the servers'
// memory, their files, their console text, or the tables through a separate session. The fixture
// is built anew for each test, so bans and kill totals start empty.
class SharedServers : public ::testing::Test {
protected:
    void SetUp() override {
        cluster = std::make_unique<support::PgCluster>();
        // This has to come before the servers are made, because files() puts the cluster's
        // connection string into their configuration.
        KORVAK_REQUIRE_DATABASE(cluster->ok(), cluster->why());
        a = std::make_unique<TestServer>(files("eu-1"));
        b = std::make_unique<TestServer>(files("us-1"));
        // Idle too: the whitelists' import is written by then.
        ASSERT_TRUE(both([&] { return connected(*a) && connected(*b) && idle(*a) && idle(*b); }))
            << a->console.text;
    }
    // The two configurations differ in serverName alone. The names must differ, since the store
    // imports local files once per server name.
    std::map<std::string, std::string> files(const std::string& name) {
        auto f = support::defaultFiles();
        f["server.cfg"] = "database=" + cluster->conninfo() + "\nserverName=" + name +
                          "\nbanFile=bans.txt\nrecordFile=records.txt\n";
        return f;
    }
    // Checks the store pointer first, which idle() does not. In the condition in SetUp,
    // connected() therefore stands to the left of idle(), and the short circuit keeps idle() from
    // using a null store.
    static bool connected(TestServer& ts) {
        return ts.server().kept.sharedStore() && ts.server().kept.sharedStore()->status().connected;
    }
    static bool idle(TestServer& ts) {
        // An empty queue alone would not do: during an outage nothing may be queued while the link
        // is down, and a refresh can be running with no change waiting.
        auto s = ts.server().kept.sharedStore()->status();
        return s.connected && s.queued == 0 && !s.statementRunning;
    }
    // A record's kill total; 0 while the server has none.
    static std::int32_t killsOf(TestServer& ts, const std::string& key) {
        // Looks the key up with find through a const reference, so asking for a total does not add
        // an empty record to the server under test.
        const RecordList& records = ts.server().kept.records();
        auto it = records.find(key);
        return it == records.end() ? 0 : it->second.totalKills;
    }
    // Ticks both servers (1 ms of real time apart) until pred holds.
    bool both(const std::function<bool()>& pred, int maxMs = 5000) {
        // The limit is in real time, because the database is a real process and does not follow
        // the servers' test clocks. The condition is checked before the deadline, so it is tried
        // at least once, after one tick of both servers.
        auto deadline = steady_clock::now() + milliseconds(maxMs);
        for (;;) {
            a->tick();
            b->tick();
            if (pred()) return true;
            if (steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(milliseconds(1));
        }
    }

    // Declared before the servers and so destroyed after them: the database is still there while a
    // and b shut down.
    std::unique_ptr<support::PgCluster> cluster;
    std::unique_ptr<TestServer> a, b;
};

TEST_F(SharedServers, ABanOnOneServerRefusesTheLoginOnTheOtherWithinTwoSeconds) {
    Player admin = join(*a, {"Admin", 200, true});
    admin->isAdmin = true;
    Player bob = join(*a, {"Bob", 200, true});
    a->server().handleCommand(*admin, "ban", std::to_string(bob->id) + " wallhack");
    // Bans and records are keyed by the translated name, not by the name as the player typed it.
    const std::string key = a->config.translate("Bob");
    ASSERT_EQ(a->server().kept.bans().count(key), 1u);

    auto start = steady_clock::now();
    // The 2000 ms limit is the promise in the test's name; the default of both() would allow 5000.
    ASSERT_TRUE(both([&] { return b->server().kept.bans().count(key) == 1; }, 2000));
    std::printf("ban reached the other server after %lld ms\n",
                static_cast<long long>(duration_cast<milliseconds>(steady_clock::now() - start).count()));

    // The other server's local copy has it too, for an outage to come.
    b->server().kept.checkBanWrite(platform::Wait::untilDone);
    EXPECT_NE(b->dir.read("bans.txt").find(" wallhack"), std::string::npos);

    auto c = b->connect();
    // Bob has not been on this server before, so a refusal can come only from the ban that
    // travelled here. It arrives as a frame of type 3 that carries the reason.
    c->sendPayload(support::loginPayload("Bob", support::testPasswordHash("pw")));
    support::Bytes kick = b->nextFrameOfType(*c, 3);
    ASSERT_FALSE(kick.empty());
    EXPECT_NE(support::stringOf(kick).find(" wallhack"), std::string::npos);

    // And the unban, made on the other server, reaches the first.
    Player adminB = join(*b, {"Admin", 200, true});
    adminB->isAdmin = true;
    // Unban takes the key, where the ban above took a player id: Bob is not a player on this
    // server.
    b->server().handleCommand(*adminB, "unban", key);
    EXPECT_TRUE(both([&] { return a->server().kept.bans().empty(); }, 2000));
}

TEST_F(SharedServers, AMuteOnOneServerHoldsOnTheOtherWithinTwoSecondsWithItsEnd) {
    Player admin = join(*a, {"Admin", 200, true});
    admin->isAdmin = true;
    a->server().settings.moderation = 1;
    a->server().handleCommand(*admin, "mute", "Bob 1h caps");
    const std::string name = a->config.translate("Bob");
    // Mute times are in whole seconds, so the clock's milliseconds are divided by 1000. A mute of
    // 1h must then end at now + 3600.
    const std::int64_t now = a->clock.unixMs() / 1000;
    ASSERT_NE(a->server().kept.mutes().find(name, now), nullptr);
    ASSERT_TRUE(both([&] { return b->server().kept.mutes().find(name, now) != nullptr; }, 2000));
    // The pointer is known to be non-null from the wait above. The reference is read before the
    // servers tick again, as a later change may alter the list it points into.
    const moderation::Mute& there = *b->server().kept.mutes().find(name, now);
    EXPECT_EQ(there, *a->server().kept.mutes().find(name, now));  // reason, by whom, when, until
    EXPECT_EQ(there.by, "Admin");
    EXPECT_EQ(there.until, now + 3600);

    // Lifted on the other server, lifted here.
    Player adminB = join(*b, {"Admin", 200, true});
    adminB->isAdmin = true;
    b->server().settings.moderation = 1;
    b->server().handleCommand(*adminB, "unmute", "Bob");
    EXPECT_TRUE(both([&] { return a->server().kept.mutes().empty(); }, 2000));
}

TEST_F(SharedServers, KillsCountedOnBothAddUpAndAMedalIsNotAwardedTwice) {
    // The same name joins on both servers, so both count towards one record in the database.
    Player killerA = join(*a, {"Bob", 200, true}), victimA = join(*a, {"Vic", 50});
    Player killerB = join(*b, {"Bob", 200, true}), victimB = join(*b, {"Vic", 50});
    const std::string key = a->config.translate("Bob");
    auto kills = [&](TestServer& ts, Player& victim, Player& killer, int n) {
        for (int i = 0; i < n; ++i) deliver(ts, victim, killReport(victim, killer->id));
    };
    // Requires both servers to be idle as well as to agree on the total, so no kill is still on
    // its way to the database when a test goes on to read the tables.
    auto synced = [&](int total) {
        return both([&] {
            return idle(*a) && idle(*b) && killsOf(*a, key) == total && killsOf(*b, key) == total;
        });
    };
    auto medals = [&](TestServer& ts, Player& p) {
        std::vector<std::string> out;
        for (const std::string& r : received(ts, p))
            if (r.rfind("medal ", 0) == 0) out.push_back(r);
        return out;
    };
    // Both at once, in the same passes.
    for (int i = 0; i < 4; ++i) {
        kills(*a, victimA, killerA, 1);
        kills(*b, victimB, killerB, 1);
        a->tick();
        b->tick();
    }
    // Four kills on each server: 4 + 4 = 8 on both.
    ASSERT_TRUE(synced(8));
    medals(*a, killerA);
    medals(*b, killerB);
    // The tenth kill, on the first server, earns K1 there...
    kills(*a, victimA, killerA, 2);
    // Server a has counted only 4 + 2 = 6 kills itself. The medal for ten is earned because its
    // total already includes the four from b: 8 + 2 = 10.
    EXPECT_EQ(medals(*a, killerA), std::vector<std::string>{"medal 0000314B"});
    ASSERT_TRUE(synced(10));
    // The medal itself must have reached b, not just the total. Its entry in earnedMedals is what
    // keeps b from awarding it at 10 + 1 = 11.
    EXPECT_EQ(b->server().kept.records().at(key).earnedMedals.count(0x314B), 1u);
    // ...and the eleventh, on the second, does not award it again.
    kills(*b, victimB, killerB, 1);
    EXPECT_EQ(medals(*b, killerB), std::vector<std::string>{});
    ASSERT_TRUE(synced(11));
    support::PgSession db(cluster->conninfo());
    EXPECT_EQ(db.query("SELECT kills::text FROM korvak_records WHERE name = $1", {key})[0][0], "11");
    EXPECT_EQ(db.query("SELECT count(*)::text FROM korvak_medals")[0][0], "1");
}

TEST_F(SharedServers, WithoutTheDatabaseTheServerGoesOnAndCatchesUpAfterwards) {
    Player admin = join(*a, {"Admin", 200, true});
    admin->isAdmin = true;
    Player bob = join(*a, {"Bob", 200, true}), vic = join(*a, {"Vic", 50});
    ASSERT_TRUE(cluster->stop());
    // Both servers must have noticed the loss before the kills and the ban, so that these are made
    // during the outage and have to wait in the queue.
    ASSERT_TRUE(both([&] { return !connected(*a) && !connected(*b); }));
    for (int i = 0; i < 5; ++i) deliver(*a, vic, killReport(vic, bob->id));
    a->server().handleCommand(*admin, "ban", std::to_string(vic->id));
    // Logins go on from memory while the database is away.
    auto c = a->connect();
    c->sendPayload(support::loginPayload("Guest"));
    EXPECT_FALSE(a->nextFrameOfType(*c, 1).empty());

    ASSERT_TRUE(cluster->start());
    // Reconnection waits out its delay on the servers' clocks.
    const std::string bobKey = a->config.translate("Bob"), vicKey = a->config.translate("Vic");
    ASSERT_TRUE(both([&] {
        a->clock.advance(100);
        b->clock.advance(100);
        // Being idle shows that a has written its queue, but not that b has read the result. The
        // ban and the five kills, made on a alone, are therefore looked for in b's memory.
        return idle(*a) && idle(*b) && b->server().kept.bans().count(vicKey) &&
               killsOf(*b, bobKey) == 5;
    }, 20000)) << a->console.text;
    EXPECT_NE(a->console.text.find("database: lost"), std::string::npos);
    EXPECT_NE(a->console.text.find("database: back"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(SharedServers, AStopWritesWhatIsStillQueued) {
    Player bob = join(*a, {"Bob", 200, true}), vic = join(*a, {"Vic", 50});
    for (int i = 0; i < 3; ++i) deliver(*a, vic, killReport(vic, bob->id));
    // Each kill is a queue entry of its own. No tick is run between the reports and this check, so
    // all three are still waiting when the stop begins.
    ASSERT_EQ(a->server().kept.sharedStore()->status().queued, 3u);
    a->server().stopCleanly();
    // A separate session sees committed rows only, so finding the total here means that the stop
    // waited for the commit and did not merely send the change.
    support::PgSession db(cluster->conninfo());
    auto rows = db.query("SELECT kills::text FROM korvak_records WHERE name = $1",
                         {a->config.translate("Bob")});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "3");
}

}  // namespace

namespace {

// The test holds the lock in this thread: a pass that waited for the
// database would never end.
TEST_F(SharedServers, AStatementHeldUpInTheDatabaseNeverLengthensAPass) {
    Player bob = join(*a, {"Bob", 200, true}), vic = join(*a, {"Vic", 50});
    support::PgSession locker(cluster->conninfo());
    ASSERT_TRUE(locker.exec("BEGIN"));
    // This mode conflicts with every other lock on the table, plain reads included, and is held
    // until the COMMIT below.
    ASSERT_TRUE(locker.exec("LOCK TABLE korvak_records IN ACCESS EXCLUSIVE MODE"));
    deliver(*a, vic, killReport(vic, bob->id));
    auto c = a->connect();
    c->sendPayload(support::loginPayload("Guest"));
    std::int64_t longestUs = 0;
    bool answered = false;
    for (int i = 0; i < 300; ++i) {
        auto t0 = steady_clock::now();
        a->tick();
        // The type is spelled out because count() may return a different integer type than
        // int64_t, and std::max cannot deduce one type from two.
        longestUs = std::max<std::int64_t>(
            longestUs, duration_cast<microseconds>(steady_clock::now() - t0).count());
        c->drain();
        for (const support::Bytes& f : c->takeFrames()) answered |= !f.empty() && f[0] == 1;
        std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_TRUE(answered);
    EXPECT_TRUE(a->server().kept.sharedStore()->status().statementRunning);
    // A change stays in the queue while its statement runs and leaves it once it is written, so a
    // lost connection does not lose it.
    EXPECT_EQ(a->server().kept.sharedStore()->status().queued, 1u);
    std::printf("longest pass while the database statement waits on a lock: %lld us\n",
                static_cast<long long>(longestUs));
    ASSERT_TRUE(locker.exec("COMMIT"));
    EXPECT_TRUE(both([&] { return idle(*a); }));
}

}  // namespace
