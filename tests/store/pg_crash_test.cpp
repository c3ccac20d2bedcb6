// A server that counts kills and bans while its database is away or in the
// middle of a write, and then ends without a stop (the server object
// dropped, the journals left as the disk has them): once it has started
// again, the database holds each change exactly once.
#include <gtest/gtest.h>

#include <memory>

#include "game/game_players.h"
#include "support/pg_cluster.h"

using namespace gametest;
using support::TestServer;

namespace {

class CrashedServer : public ::testing::Test {
protected:
    void SetUp() override {
        cluster = std::make_unique<support::PgCluster>();
        KORVAK_REQUIRE_DATABASE(cluster->ok(), cluster->why());
    }
    void startServer() {
        auto f = support::defaultFiles();
        f["server.cfg"] = "database=" + cluster->conninfo() +
                          "\nserverName=eu-1\nbanFile=bans.txt\nrecordFile=records.txt\n"
                          "journalSyncMs=0\n";
        ts = std::make_unique<TestServer>(f);
    }
    store::SharedStoreStatus status() { return ts->server().kept.sharedStore()->status(); }
    bool connected() { return status().connected; }
    bool idle() {
        auto s = status();
        return s.connected && s.queued == 0 && !s.statementRunning;
    }
    // Ticks until pred holds. The clock stands still, so the players are
    // never silent for long; a new server connects at once, and the
    // journals sync after every change.
    bool until(const std::function<bool()>& pred) { return ts->pumpUntil(pred, 20000); }
    // The journals' sync is done (every change on the disk), and then the
    // process ends.
    void crash() {
        ts->server().kept.flushJournals();
        ts->restart(false);
    }
    void kills(Player& victim, Player& killer, int n) {
        for (int i = 0; i < n; ++i) deliver(*ts, victim, killReport(victim, killer->id));
    }
    std::string databaseKills(const std::string& name) {
        support::PgSession db(cluster->conninfo());
        auto rows = db.query("SELECT kills::text FROM korvak_records WHERE name = $1",
                             {ts->config.translate(name)});
        return rows.empty() ? "none" : rows[0][0];
    }
    std::size_t databaseBans() {
        support::PgSession db(cluster->conninfo());
        return db.query("SELECT key FROM korvak_bans").size();
    }

    std::unique_ptr<support::PgCluster> cluster;
    std::unique_ptr<TestServer> ts;
};

TEST_F(CrashedServer, ChangesMadeWhileTheDatabaseIsAwayAreWrittenOnceAfterTheStart) {
    startServer();
    ASSERT_TRUE(until([&] { return idle(); })) << ts->console.text;
    Player admin = join(*ts, {"Admin", 200, true});
    admin->isAdmin = true;
    Player bob = join(*ts, {"Bob", 200, true}), vic = join(*ts, {"Vic", 50});
    kills(vic, bob, 2);
    ASSERT_TRUE(until([&] { return idle(); }));
    ASSERT_EQ(databaseKills("Bob"), "2");

    ASSERT_TRUE(cluster->stop());
    ASSERT_TRUE(until([&] { return !connected(); }));
    kills(vic, bob, 5);
    ts->server().handleCommand(*admin, "ban", std::to_string(vic->id) + " wallhack");
    crash();
    ASSERT_TRUE(cluster->start());
    ASSERT_TRUE(until([&] { return idle() && status().refreshes > 0; }))
        << ts->console.text;
    EXPECT_EQ(databaseKills("Bob"), "7");
    EXPECT_EQ(databaseBans(), 1u);
    EXPECT_EQ(ts->server().kept.records().at(ts->config.translate("Bob")).totalKills, 7);

    // What the database has taken is in the journal too: a second crash
    // does not send it again.
    crash();
    ASSERT_TRUE(until([&] { return idle() && status().refreshes > 0; }));
    EXPECT_EQ(databaseKills("Bob"), "7");
    EXPECT_EQ(ts->server().kept.records().at(ts->config.translate("Bob")).totalKills, 7);
}

TEST_F(CrashedServer, AFirstStartWithoutTheDatabaseHasItsChangesImportedOnce) {
    ASSERT_TRUE(cluster->stop());
    startServer();
    Player bob = join(*ts, {"Bob", 200, true}), vic = join(*ts, {"Vic", 50});
    kills(vic, bob, 5);
    crash();
    ASSERT_TRUE(cluster->start());
    ASSERT_TRUE(until([&] { return idle(); })) << ts->console.text;
    EXPECT_NE(ts->console.text.find("the local files were imported"), std::string::npos);
    EXPECT_EQ(databaseKills("Bob"), "5") << ts->console.text;
}

// The write is held up in the database when the process ends; whether that
// transaction then commits or not, the next start learns its outcome before
// it sends anything again.
TEST_F(CrashedServer, AWriteInFlightAtTheCrashIsNeitherLostNorCountedTwice) {
    startServer();
    ASSERT_TRUE(until([&] { return idle(); })) << ts->console.text;
    Player bob = join(*ts, {"Bob", 200, true}), vic = join(*ts, {"Vic", 50});
    kills(vic, bob, 3);
    ASSERT_TRUE(until([&] { return idle(); }));

    support::PgSession locker(cluster->conninfo());
    ASSERT_TRUE(locker.exec("BEGIN"));
    // Writes wait; reads (a refresh) do not.
    ASSERT_TRUE(locker.exec("LOCK TABLE korvak_records IN EXCLUSIVE MODE"));
    kills(vic, bob, 4);
    ASSERT_TRUE(until([&] { return status().statementRunning; }));
    crash();
    // The new process connects and waits for the old one's transaction.
    ts->pumpUntil([] { return false; }, 300);
    ASSERT_TRUE(locker.exec("COMMIT"));
    ASSERT_TRUE(until([&] { return idle(); })) << ts->console.text;
    EXPECT_EQ(databaseKills("Bob"), "7") << ts->console.text;
}

}  // namespace
