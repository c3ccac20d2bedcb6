// The PostgreSQL shared store against a real server of the test's own: two
// stores on one database stand for two game servers.
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

#include "platform/console.h"
#include "store/pg_link.h"
#include "store/pg_schema.h"
#include "store/pg_store.h"
#include "support/holding_relay.h"
#include "support/pg_cluster.h"

namespace {

using namespace std::chrono;
using namespace std::string_literals;
using store::BanMap;
using store::RecordMap;

// A ban with its reason only, as a server queues one.
store::StoreChange banOf(const std::string& key, const std::string& reason) {
    // Everything but the reason keeps its default: no author, no end and the default kind of key.
    store::BanEntry ban;
    ban.reason = reason;
    return store::StoreChange::banned(key, std::move(ban));
}

// Steady time rather than wall time, so an adjustment of the system clock during a test cannot
// trigger a time-out or delay a retry. The value has meaning only as a difference from another
// reading.
std::uint64_t realMs() {
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// One game server's side: its maps, its console and its store.
struct Side {
    // The start maps stand for what a server has loaded from its local files. They are taken by
    // value, so one prepared map can start several sides without their changes reaching each
    // other.
    Side(const std::string& conninfo, const std::string& name, const std::string& password = "",
         BanMap startBans = {}, RecordMap startRecords = {})
        : bans(std::move(startBans)), records(std::move(startRecords)) {
        // The store reports what it found in the database and leaves applying it to the callback,
        // as a game server would. The callback keeps this pointer, so a Side has to stay where it
        // was built. The member called store does not hide the namespace here, because a name
        // before :: is looked up among namespaces and types only.
        store = store::openSharedStore(store::SharedStoreSetup{
            conninfo, password, name, console, bans, records,
            [this](const std::vector<store::StoreChange>& found) {
                for (const store::StoreChange& c : found) {
                    store::applyChange(c, bans, records, accounts);
                    heard.push_back(std::to_string(static_cast<int>(c.kind)) + " " + c.key);
                }
                ++changes;
            },
            &accounts});
    }
    void poll() {
        // The store is null when the connection string could not be read; status() has no such
        // check and needs an open store.
        if (store) store->poll(realMs() + skewMs);
    }
    store::SharedStoreStatus status() const { return store->status(); }

    platform::CapturingConsole console;
    BanMap bans;
    RecordMap records;
    store::AccountMap accounts;
    // Counts calls of the callback; one call can bring several changes, which heard lists one by
    // one.
    int changes = 0;
    std::uint64_t skewMs = 0;  // added to the time each poll is given
    std::vector<std::string> heard;  // kind number and key of each change told
    // Declared last, so it is destroyed first, while the console and the maps it was given still
    // exist.
    std::unique_ptr<store::SharedStore> store;
};

class PgStoreTest : public ::testing::Test {
protected:
    // Opens no store, so that a test can first lay out the tables of an older or newer schema by
    // hand.
    void SetUp() override {
        cluster = std::make_unique<support::PgCluster>();
        KORVAK_REQUIRE_DATABASE(cluster->ok(), cluster->why());
    }

    // Polls every side (1 ms apart) until pred holds or maxMs pass.
    bool pump(std::initializer_list<Side*> sides, const std::function<bool()>& pred,
              int maxMs = 5000) {
        // Real time again, since the database answers in real time even where a side's polls are
        // given a shifted clock. The condition is tried after at least one poll of each side.
        auto deadline = steady_clock::now() + milliseconds(maxMs);
        for (;;) {
            for (Side* s : sides) s->poll();
            if (pred()) return true;
            if (steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(milliseconds(1));
        }
    }
    // Polls this one side alone. Another side in the same test stands still meanwhile and learns
    // nothing new.
    bool settled(Side& s) {
        return pump({&s}, [&] { return s.status().connected && s.status().queued == 0 && !s.status().statementRunning; });
    }
    std::string info() const { return cluster->conninfo(); }

    std::unique_ptr<support::PgCluster> cluster;
};

TEST_F(PgStoreTest, CreatesTheSchemaOnceAndABanReachesTheOtherServerWithinTwoSeconds) {
    Side a(info(), "eu-1"), b(info(), "us-1");
    ASSERT_TRUE(pump({&a, &b}, [&] { return a.status().connected && b.status().connected; }))
        << a.console.text << b.console.text;
    EXPECT_NE(a.console.text.find("database: bans and records shared through korvak on "),
              std::string::npos);
    support::PgSession db(info());
    auto version = db.query("SELECT version::text FROM korvak_schema");
    // Both sides met an empty database at the same moment. A single version row shows that one
    // created the schema and the other found it made.
    ASSERT_EQ(version.size(), 1u);
    EXPECT_EQ(version[0][0], std::to_string(store::sql::kSchemaVersion));

    // The test changes a's own map itself and then queues the same change for the database, in the
    // way a server does both.
    a.bans["CHEATER"].reason = " aimbot";
    a.store->queueChange(banOf("CHEATER", " aimbot"));
    auto start = steady_clock::now();
    ASSERT_TRUE(pump({&a, &b}, [&] { return b.bans.count("CHEATER") == 1; }, 2000));
    auto took = duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_EQ(b.bans["CHEATER"].reason, " aimbot");
    EXPECT_GT(b.changes, 0);
    std::printf("ban propagation: %lld ms\n", static_cast<long long>(took));
    // The row names the server that wrote the ban, taken from the name given to the store.
    auto row = db.query("SELECT server FROM korvak_bans WHERE key = $1", {"CHEATER"});
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0][0], "eu-1");

    b.bans.erase("CHEATER");
    b.store->queueChange(store::StoreChange::unbanned("CHEATER", ""));
    EXPECT_TRUE(pump({&a, &b}, [&] { return a.bans.empty(); }, 2000));
}

TEST_F(PgStoreTest, KillsCountedOnBothServersAtOnceAddUpAndAMedalIsStoredOnce) {
    Side a(info(), "a"), b(info(), "b");
    ASSERT_TRUE(pump({&a, &b}, [&] { return a.status().connected && b.status().connected; }));
    // Indexing creates the empty record, and a change of zero kills creates its row without
    // counting anything.
    a.records["ACE"];
    a.store->queueChange(store::StoreChange::kills("ACE", 0));
    b.records["ACE"];
    b.store->queueChange(store::StoreChange::kills("ACE", 0));
    // Each side counts 300 kills, but polls only on every seventh round, so new kills are queued
    // while earlier ones are being written and while totals from the other side arrive. Replacing
    // the local total with the database's at such a moment, without adding what is still queued,
    // would lose kills.
    for (int i = 0; i < 300; ++i) {
        store::applyChange(store::StoreChange::kills("ACE", 1), a.bans, a.records, a.accounts);
        a.store->queueChange(store::StoreChange::kills("ACE", 1));
        store::applyChange(store::StoreChange::kills("ACE", 1), b.bans, b.records, b.accounts);
        b.store->queueChange(store::StoreChange::kills("ACE", 1));
        if (i % 7 == 0) {
            a.poll();
            b.poll();
        }
    }
    // Both sides award the same medal before hearing of the other's. Two writes then meet in the
    // table and must leave one row.
    a.records["ACE"].earnedMedals.insert(0x314B);
    a.store->queueChange(store::StoreChange::medal("ACE", 0x314B));
    b.records["ACE"].earnedMedals.insert(0x314B);
    b.store->queueChange(store::StoreChange::medal("ACE", 0x314B));
    // Each side must reach 300 + 300 = 600, having counted only half of it. The empty queues make
    // sure that both medal writes are done before the tables are read.
    ASSERT_TRUE(pump({&a, &b}, [&] {
        return a.records["ACE"].totalKills == 600 && b.records["ACE"].totalKills == 600 &&
               a.status().queued == 0 && b.status().queued == 0;
    })) << a.records["ACE"].totalKills << " " << b.records["ACE"].totalKills;
    support::PgSession db(info());
    EXPECT_EQ(db.query("SELECT kills::text FROM korvak_records WHERE name = $1", {"ACE"})[0][0], "600");
    EXPECT_EQ(db.query("SELECT count(*)::text FROM korvak_medals")[0][0], "1");
}

TEST_F(PgStoreTest, BytesAboveSevenBitsControlBytesAndSqlTextRoundTripAsData) {
    // A quote and a complete SQL statement would run if the key were pasted into the query text.
    // The bytes above 0x7F are not valid UTF-8 here, so the key also cannot travel as ordinary
    // text. When editing, keep a character that is not a hex digit after each hex escape, or the
    // escape swallows it.
    const std::string key = "\xE9gi'; DROP TABLE korvak_bans; --\x01\x7F\xFF"s;
    // The s suffix keeps the literal's full length; without it the string would end at the zero
    // byte. The doubled backslash near the end is plain text that looks like an escape and must
    // come back unchanged.
    const std::string reason = " \x11\xE0\x00 r\xE9sz\n\\x00'||'"s;
    Side a(info(), "a"), b(info(), "b");
    ASSERT_TRUE(pump({&a, &b}, [&] { return a.status().connected && b.status().connected; }));
    a.store->queueChange(banOf(key, reason));
    a.store->queueChange(store::StoreChange::kills(key, 3));
    ASSERT_TRUE(pump({&a, &b}, [&] { return b.bans.count(key) && b.records[key].totalKills == 3; }));
    EXPECT_EQ(b.bans[key].reason, reason);
    support::PgSession db(info());
    auto rows = db.query("SELECT key, reason FROM korvak_bans");
    // That the table can still be read, and holds one row, shows that the statement inside the key
    // was stored and not run.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], key);
    EXPECT_EQ(rows[0][1], reason);
}

TEST_F(PgStoreTest, AnOutageQueuesChangesInOrderAndWritesThemFirstWhenTheDatabaseIsBack) {
    Side a(info(), "a"), b(info(), "b");
    ASSERT_TRUE(pump({&a, &b}, [&] { return a.status().connected && b.status().connected; }));
    ASSERT_TRUE(cluster->stop());
    // Waits until both sides have seen the loss, so that all changes below are made during the
    // outage.
    ASSERT_TRUE(pump({&a, &b}, [&] { return !a.status().connected && !b.status().connected; }));
    // Made during the outage, in an order that matters: ban, unban, ban.
    a.store->queueChange(banOf("X", " one"));
    a.store->queueChange(store::StoreChange::unbanned("X", ""));
    a.store->queueChange(banOf("X", " two"));
    for (int i = 0; i < 40; ++i) a.store->queueChange(store::StoreChange::kills("P", 1));
    b.store->queueChange(store::StoreChange::kills("P", 2));
    for (int i = 0; i < 50; ++i) {
        a.poll();
        b.poll();
    }
    // Three ban changes and 40 kills make 43: nothing is merged, dropped or taken for written
    // while 50 polls find no database.
    EXPECT_EQ(a.status().queued, 43u);
    EXPECT_NE(a.console.text.find("database: lost ("), std::string::npos) << a.console.text;
    ASSERT_TRUE(cluster->start());
    ASSERT_TRUE(pump({&a, &b}, [&] {
        // The 40 kills from a and the 2 from b must show as 42 on both sides, so each has written
        // its own queue and read the other's part.
        return a.status().queued == 0 && b.status().queued == 0 && b.bans.count("X") &&
               a.records["P"].totalKills == 42 && b.records["P"].totalKills == 42;
    }, 20000)) << a.console.text;
    // The last of the three changes must win. A lost order would leave the first reason or, with
    // the unban at the end, no ban.
    EXPECT_EQ(b.bans["X"].reason, " two");
    EXPECT_NE(a.console.text.find("database: back; "), std::string::npos);
    // One line for the loss, one for the return, however many attempts.
    auto count = [](const std::string& text, const std::string& what) {
        // Counts how often the text occurs, moving on one character after each match.
        std::size_t n = 0;
        for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(a.console.text, "database: lost"), 1u);
    EXPECT_EQ(count(a.console.text, "database: back"), 1u);
}

TEST_F(PgStoreTest, ALockHeldInTheDatabaseNeverHoldsUpAPoll) {
    Side a(info(), "a");
    // The connection and the import must be over first, so that the statement held up below is the
    // one that writes the kill.
    ASSERT_TRUE(settled(a));
    support::PgSession locker(info());
    ASSERT_TRUE(locker.exec("BEGIN"));
    ASSERT_TRUE(locker.exec("LOCK TABLE korvak_records IN ACCESS EXCLUSIVE MODE"));
    a.store->queueChange(store::StoreChange::kills("P", 1));
    // This thread holds the lock: a poll that waited for the statement
    // would never return. Measure the slowest poll meanwhile.
    std::uint64_t slowestUs = 0;
    for (int i = 0; i < 300; ++i) {
        auto t0 = steady_clock::now();
        a.poll();
        slowestUs = std::max<std::uint64_t>(
            slowestUs, duration_cast<microseconds>(steady_clock::now() - t0).count());
        std::this_thread::sleep_for(milliseconds(1));
    }
    // After at least 300 ms the statement is still waiting, which shows that the polls returned
    // without an answer rather than that the lock failed to hold.
    EXPECT_TRUE(a.status().statementRunning);
    EXPECT_EQ(a.status().queued, 1u);
    std::printf("slowest poll while the statement waits on the lock: %llu us\n",
                static_cast<unsigned long long>(slowestUs));
    ASSERT_TRUE(locker.exec("COMMIT"));
    // With the lock gone the same statement finishes, and the change leaves the queue without a
    // reconnect being needed.
    EXPECT_TRUE(settled(a));
}

// A job that gets no answer (here a lock holds it; a link gone silent
// without closing looks the same) is given up after the job time-out; the
// changes are written once the database answers again, and only once.
TEST_F(PgStoreTest, AJobWithoutAnAnswerIsGivenUpAndItsChangesWrittenOnce) {
    Side a(info(), "a");
    ASSERT_TRUE(settled(a));
    support::PgSession locker(info());
    ASSERT_TRUE(locker.exec("BEGIN"));
    ASSERT_TRUE(locker.exec("LOCK TABLE korvak_records IN ACCESS EXCLUSIVE MODE"));
    for (int i = 0; i < 5; ++i) a.store->queueChange(store::StoreChange::kills("P", 1));
    // The statement has to start before the clock is shifted, so that its start time is taken from
    // the unshifted clock and the shift counts as waiting.
    ASSERT_TRUE(pump({&a}, [&] { return a.status().statementRunning; }));
    // One second short of the limit. The margin covers the real time that passes between the start
    // of the job and this poll, which counts towards the limit too.
    a.skewMs = store::kJobTimeoutMs - 1000;
    a.poll();
    EXPECT_TRUE(a.status().connected);
    // Beyond the limit by the shift alone, however little real time has passed.
    a.skewMs = store::kJobTimeoutMs + 1;
    a.poll();
    EXPECT_FALSE(a.status().connected);
    EXPECT_NE(a.console.text.find("database: lost (no answer within 15 s)"), std::string::npos)
        << a.console.text;
    // Giving up the job returns nothing to the caller and loses nothing: the five changes still
    // count as queued.
    EXPECT_EQ(a.status().queued, 5u);
    // The abandoned transaction may now go through on the server's side or may be gone. In both
    // cases the total has to end at 5, not 0 or 10.
    ASSERT_TRUE(locker.exec("COMMIT"));
    ASSERT_TRUE(pump({&a}, [&] { return a.status().connected && a.status().queued == 0; }, 20000))
        << a.console.text;
    support::PgSession db(info());
    EXPECT_EQ(db.query("SELECT kills::text FROM korvak_records WHERE name = $1", {"P"})[0][0], "5");
}

// The job given up was cut off in the link, not lost: it reaches the
// database after the new connection has written the same changes, and is
// refused there rather than counted a second time.
TEST(PgStoreLateJob, AJobThatArrivesAfterItsChangesWereWrittenAgainIsRefused) {
    support::PgCluster cluster(true);
    KORVAK_REQUIRE_DATABASE(cluster.ok(), cluster.why());
    support::HoldingRelay relay(static_cast<std::uint16_t>(cluster.tcpPort()));
    // The store connects through the relay, while the checking session below connects to the
    // cluster directly, so holding the relay does not stop the checks.
    Side a("host=127.0.0.1 port=" + std::to_string(relay.port()) + " dbname=korvak user=korvak",
           "a");
    // This test has no fixture, so it brings its own loop. The condition is tried once more after
    // the deadline and that result is returned.
    auto pump = [&](const std::function<bool()>& pred) {
        auto deadline = steady_clock::now() + seconds(20);
        while (!pred() && steady_clock::now() < deadline) {
            a.poll();
            std::this_thread::sleep_for(milliseconds(1));
        }
        return pred();
    };
    ASSERT_TRUE(pump([&] { return a.status().connected && !a.status().statementRunning; }))
        << a.console.text;
    // Held only after the connection is up and quiet, so what gets stuck is the write of the three
    // kills and not part of the login.
    relay.hold();
    for (int i = 0; i < 3; ++i) a.store->queueChange(store::StoreChange::kills("P", 1));
    // Bytes in the relay show that the job has left the store. Shifting the clock earlier could
    // give up a job that was never sent.
    ASSERT_TRUE(pump([&] { return relay.held() > 0; }));
    a.skewMs = store::kJobTimeoutMs + 1;
    // The queue can empty only by writing the kills over a new connection, as the first job is
    // still in the relay. At this point the database has counted them once.
    ASSERT_TRUE(pump([&] { return a.status().connected && a.status().queued == 0; }))
        << a.console.text;
    support::PgSession db(cluster.conninfo());
    EXPECT_EQ(db.query("SELECT kills::text FROM korvak_records WHERE name = $1", {"P"})[0][0], "3");
    relay.release();
    // The old session runs what reached it and ends with the relay's close.
    auto sessions = [&] {
        // Counts the store's sessions by their application name. One left means that the old
        // session has ended and the new one remains.
        return db.query("SELECT count(*)::text FROM pg_stat_activity"
                        " WHERE application_name = 'korvakserver'")[0][0];
    };
    ASSERT_TRUE(pump([&] { return sessions() == "1"; }));
    // Read only after the old session is gone, since before that the late job might not have run
    // yet. Counting it again would give 3 + 3 = 6.
    EXPECT_EQ(db.query("SELECT kills::text FROM korvak_records WHERE name = $1", {"P"})[0][0], "3");
}

TEST_F(PgStoreTest, APasswordComesFromTheSetupNeverFromTheConnectionString) {
    {
        // The inner scope ends this side before the next one opens with the same server name.
        Side withPassword(cluster->conninfo("korvak_pw"), "a", "secret-pw");
        EXPECT_TRUE(settled(withPassword)) << withPassword.console.text;
    }
    Side inString(cluster->conninfo("korvak_pw") + " password=secret-pw", "a");
    // The notice is expected right after construction, before the first poll: it comes from
    // reading the string, not from a failed login.
    EXPECT_NE(inString.console.text.find("the password in the connection string is not used"),
              std::string::npos);
    // The same user is refused when the password stands only in the string, which shows that it is
    // ignored and not just warned about.
    EXPECT_TRUE(pump({&inString}, [&] {
        return inString.console.text.find("cannot connect") != std::string::npos;
    }));
    EXPECT_FALSE(inString.status().connected);
}

// A full refresh tells only what differs: a ban the database holds with the
// same reason stays as this server knows it, author and all, so an unchanged
// list costs no ban-file write a minute.
TEST_F(PgStoreTest, ARefreshTellsOnlyWhatDiffers) {
    BanMap bans;
    bans["KEEP"].reason = " same";
    // The author is set in the local map so that the test can tell a kept entry from one that was
    // overwritten: a ban reported again would replace it.
    bans["KEEP"].by = "Server";
    Side a(info(), "eu-1", "", bans);
    ASSERT_TRUE(pump({&a}, [&] { return a.status().refreshes > 0 && !a.status().statementRunning; }));
    // The import and the first refresh ran over identical lists, so the callback must not have
    // been told anything.
    EXPECT_TRUE(a.heard.empty());
    a.bans["LOCAL"].reason = " never written";  // not queued: the database lacks it
    support::PgSession db(info());
    // Written by plain SQL, past the queues of both kinds of change, to stand for what another
    // server has stored.
    db.query("INSERT INTO korvak_bans (key, reason, server) VALUES ($1, $2, $3)",
             {"NEW", " there", "us-1"});
    db.query("INSERT INTO korvak_records (name, kills) VALUES ($1, 5)", {"VET"});
    ASSERT_TRUE(db.lastOk);

    // Half an hour on: the refresh that reads the records too.
    const std::uint64_t before = a.status().refreshes;
    auto deadline = steady_clock::now() + seconds(5);
    while (a.status().refreshes == before && steady_clock::now() < deadline) {
        // Passes the shifted time to the store directly instead of through skewMs. The extra
        // second puts it past the refresh period, whenever the last refresh was.
        a.store->poll(realMs() + store::kRecordRefreshPeriodMs + 1000);
        std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_GT(a.status().refreshes, before);
    // The numbers are the values of the change kinds: 1 removes a ban, 0 sets one and 4 brings a
    // record's kill total. KEEP is absent because it does not differ. Reordering the enumeration,
    // or the order in which a refresh reports, breaks this line.
    EXPECT_EQ(a.heard, (std::vector<std::string>{"1 LOCAL", "0 NEW", "4 VET"}));
    EXPECT_EQ(a.bans["KEEP"].by, "Server");
    EXPECT_EQ(a.bans["NEW"].reason, " there");
    EXPECT_EQ(a.records["VET"].totalKills, 5);
}

TEST_F(PgStoreTest, LocalFilesAreImportedOnceByEachServerName) {
    BanMap bans;
    bans["OLD"].reason = " from the file";
    RecordMap records;
    records["VET"].totalKills = 10;
    records["VET"].earnedMedals = {0x5053};
    // More than one import job's worth.
    for (int i = 0; i < 2500; ++i) records["P" + std::to_string(i)].totalKills = 1;
    {
        Side first(info(), "eu-1", "", bans, records);
        ASSERT_TRUE(settled(first));
        EXPECT_NE(first.console.text.find("the local files were imported"), std::string::npos);
        support::PgSession db(info());
        // The 2500 generated records and VET make 2501, so no part of the split import was
        // skipped.
        EXPECT_EQ(db.query("SELECT count(*)::text FROM korvak_records")[0][0], "2501");
    }
    {
        // The same server again, its files now a copy of the database.
        Side again(info(), "eu-1", "", bans, records);
        ASSERT_TRUE(settled(again));
        EXPECT_EQ(again.console.text.find("imported"), std::string::npos);
        ASSERT_TRUE(pump({&again}, [&] { return again.status().refreshes > 0; }));
        // A second import under the same name would have added the file's 10 to the stored 10 and
        // given 20.
        EXPECT_EQ(again.records["VET"].totalKills, 10);
    }
    // A new name is a server whose files have not been counted yet, so its kills are added: 10 +
    // 10 = 20. It starts without bans and must get the first server's from the database.
    Side other(info(), "us-1", "", {}, records);
    ASSERT_TRUE(pump({&other}, [&] { return other.status().refreshes > 0; }));
    EXPECT_EQ(other.records["VET"].totalKills, 20);
    EXPECT_EQ(other.bans["OLD"].reason, " from the file");
    EXPECT_EQ(other.records["VET"].earnedMedals.count(0x5053), 1u);
}

TEST_F(PgStoreTest, AVersionOneDatabaseIsMigratedInPlaceKeepingItsBans) {
    support::PgSession db(info());
    // Builds the old layout by hand before any store opens: the version row first, then the first
    // group of migration statements, which is what a version 1 database consists of.
    ASSERT_TRUE(db.exec("CREATE TABLE korvak_schema (version integer NOT NULL)"));
    ASSERT_TRUE(db.exec("INSERT INTO korvak_schema VALUES (1)"));
    for (const std::string& statement : store::sql::migrations()[0])
        ASSERT_TRUE(db.exec(statement)) << db.error;
    db.query("INSERT INTO korvak_bans (key, reason, server) VALUES ($1, $2, $3)",
             {"OLDTIMER", " from version 1", "eu-1"});
    ASSERT_TRUE(db.lastOk) << db.error;

    // Two servers at once: the advisory lock lets one migrate, the other
    // then finds the version this server writes.
    Side a(info(), "eu-1"), b(info(), "us-1");
    ASSERT_TRUE(pump({&a, &b}, [&] { return a.status().connected && b.status().connected; }))
        << a.console.text << b.console.text;
    EXPECT_EQ(db.query("SELECT version::text FROM korvak_schema"),
              (std::vector<std::vector<std::string>>{{std::to_string(store::sql::kSchemaVersion)}}));
    // The columns that version 1 did not have must be filled for the old row: an empty author, and
    // a null end for a ban without one. The cast turns the boolean into the word true.
    auto row = db.query(
        "SELECT reason, server, banned_by, (until IS NULL)::text FROM korvak_bans WHERE key = $1",
        {"OLDTIMER"});
    EXPECT_EQ(row, (std::vector<std::vector<std::string>>{{" from version 1", "eu-1", "", "true"}}));
    ASSERT_TRUE(pump({&a}, [&] { return a.bans.count("OLDTIMER") == 1; }));
    EXPECT_EQ(a.bans["OLDTIMER"].by, "");
    // A null end in the table is 0 in memory, which stands for no end.
    EXPECT_EQ(a.bans["OLDTIMER"].untilUnixMs, 0);
    EXPECT_EQ(a.console.text.find("version"), std::string::npos) << a.console.text;

    // The new columns carry who and until to the other server, for a
    // timed ban and for a mute alike.
    const store::BanEntry timed{" spam", store::BanKeyKind::name, 1798458907000, "Admin",
                                1799063707000};
    const store::BanEntry mute{" caps", store::BanKeyKind::mute, 1798458907000, "Server", 0};
    // Mutes share the ban map and table. Their key carries the prefix "mute ", which keeps a muted
    // name apart from a ban on the same name.
    for (auto [key, ban] : {std::pair{"TEMP"s, timed}, std::pair{"mute LOUD"s, mute}}) {
        a.bans[key] = ban;
        a.store->queueChange(store::StoreChange::banned(key, ban));
    }
    ASSERT_TRUE(pump({&a, &b}, [&] { return b.bans.count("TEMP") && b.bans.count("mute LOUD"); },
                     2000));
    // Compares the whole entry, so the kind and both times must survive the trip as well as the
    // reason and the author.
    EXPECT_EQ(b.bans["TEMP"], timed);
    EXPECT_EQ(b.bans["mute LOUD"], mute);
    // The column holds a timestamp, so its epoch is in seconds: 1799063707000 ms becomes
    // 1799063707.
    row = db.query("SELECT banned_by, (extract(epoch FROM until))::bigint::text FROM korvak_bans"
                   " WHERE key = $1", {"TEMP"});
    EXPECT_EQ(row, (std::vector<std::vector<std::string>>{{"Admin", "1799063707"}}));
}

TEST_F(PgStoreTest, ASchemaNewerThanThisServerIsLeftAlone) {
    support::PgSession db(info());
    ASSERT_TRUE(db.exec("CREATE TABLE korvak_schema (version integer NOT NULL)"));
    ASSERT_TRUE(db.exec("INSERT INTO korvak_schema VALUES (99)"));
    Side a(info(), "a");
    // Unusable is different from disconnected: here the store gives up for good and does not wait
    // for a retry.
    ASSERT_TRUE(pump({&a}, [&] { return !a.status().usable; }));
    EXPECT_NE(a.console.text.find("schema is version 99"), std::string::npos);
    a.store->queueChange(banOf("X", ""));
    // Nothing would ever write the change, so it is not queued. Otherwise the queue would grow for
    // as long as the server runs.
    EXPECT_EQ(a.status().queued, 0u);
    // The ban table was not created either, so the store changed nothing before it read the
    // version.
    EXPECT_EQ(db.query("SELECT 1 FROM pg_tables WHERE tablename = 'korvak_bans'").size(), 0u);
}

// A live upgrade hands the queue and the writer number to a new process:
// a change the old process's last transaction wrote (its answer lost) is
// not written again.
TEST_F(PgStoreTest, ATakenOverQueueSkipsWhatTheOldProcessAlreadyWrote) {
    Side old(info(), "a");
    // Queued before the first poll, so it is the first change of this writer and gets sequence
    // number 1.
    old.store->queueChange(store::StoreChange::kills("P", 1));
    ASSERT_TRUE(settled(old));
    store::SharedStoreCarry carried = old.store->carry();
    // The writer number and the last sequence number identify a change for the database. Together
    // they let it recognise one that is sent twice.
    ASSERT_GT(carried.writer, 0);
    ASSERT_EQ(carried.lastSeq, 1u);
    // As if the first change's answer had been lost with the connection.
    carried.changes.push_back(store::StoreChange::kills("P", 1));
    carried.changes.push_back(store::StoreChange::kills("P", 7));
    // The queue was empty when it was carried over, so these are the two changes just added.
    // Number 1 repeats what is already written, and number 2 is new.
    carried.changes[0].seq = 1;
    carried.changes[1].seq = 2;
    carried.lastSeq = 2;
    // The old store closes before its successor opens, as the writer number must belong to one
    // process at a time.
    old.store.reset();

    Side next(info(), "a");
    // Has to come before the first poll, so that the connection is made under the carried writer
    // number and not under a new one.
    next.store->takeOver(carried);
    ASSERT_TRUE(settled(next));
    support::PgSession db(info());
    // The first change is skipped and the second counted: 1 + 7 = 8. Writing both would give 9.
    EXPECT_EQ(db.query("SELECT kills::text FROM korvak_records WHERE name = $1", {"P"})[0][0], "8");
    EXPECT_EQ(next.store->carry().writer, carried.writer);
}

TEST(PgConnectionString, AHostNameWithoutAnAddressIsPointedOut) {
    struct Case {
        const char* conninfo;
        bool warned;
    };
    // A warning is due when a host has to be looked up by name, because libpq may then block on
    // the lookup even in a non-blocking connect. Numeric addresses, a socket directory, a given
    // hostaddr and a string without a host need no lookup. In a list, one name is enough.
    const Case cases[] = {
        {"host=db.example.net dbname=korvak", true},
        {"host=db.example.net hostaddr=127.0.0.1 dbname=korvak", false},
        {"host=/var/run/postgresql dbname=korvak", false},
        {"host=127.0.0.1,::1 dbname=korvak", false},
        {"host=127.0.0.1,db2 dbname=korvak", true},
        {"dbname=korvak", false},
    };
    for (const Case& c : cases) {
        platform::CapturingConsole console;
        BanMap bans;
        RecordMap records;
        // The warning comes from opening the store, so no poll is made and no database is needed.
        // The callback is empty because nothing will be reported.
        auto s = store::openSharedStore({c.conninfo, "", "a", console, bans, records, {}});
        EXPECT_NE(s, nullptr);
        EXPECT_EQ(console.text.find("give its address as hostaddr=") != std::string::npos, c.warned)
            << c.conninfo;
    }
}

TEST(PgConnectionString, AStringLibpqCannotReadLeavesTheFiles) {
    platform::CapturingConsole console;
    BanMap bans;
    RecordMap records;
    // The quote is not closed, so libpq cannot parse the string. The result is a null store and a
    // line on the console, not an exception, and callers have to check for it.
    auto s = store::openSharedStore({"host='unterminated", "", "a", console, bans, records, {}});
    EXPECT_EQ(s, nullptr);
    EXPECT_NE(console.text.find("the connection string cannot be used"), std::string::npos);
}

}  // namespace

namespace {

// A database an older server made is brought up to this schema in place:
// its rows stay, and the accounts travel between the servers after it.
TEST_F(PgStoreTest, AnOlderSchemaIsMigratedInPlaceAndAccountsTravel) {
    support::PgSession db(info());
    ASSERT_TRUE(db.exec("CREATE TABLE korvak_schema (version integer NOT NULL)"));
    ASSERT_TRUE(db.exec("INSERT INTO korvak_schema VALUES (1)"));
    for (const std::string& st : store::sql::migrations()[0]) ASSERT_TRUE(db.exec(st)) << db.error;
    db.query("INSERT INTO korvak_bans (key, reason, server) VALUES ($1, $2, $3)",
             {"OLD", " kept", "old-1"});
    ASSERT_TRUE(db.lastOk) << db.error;

    Side a(info(), "a"), b(info(), "b");
    // Waits for a full refresh on both sides rather than just the connection, since the old ban is
    // checked in a's memory next.
    ASSERT_TRUE(pump({&a, &b}, [&] { return a.status().refreshes > 0 && b.status().refreshes > 0; }))
        << a.console.text;
    EXPECT_EQ(db.query("SELECT version::text FROM korvak_schema")[0][0],
              std::to_string(store::sql::kSchemaVersion));
    EXPECT_EQ(a.bans["OLD"].reason, " kept");

    const Account bob{std::string(40, 'a'), 0, "a"};
    // The account is set in a's own map as well as queued, so the later check for an empty map on
    // a shows that the removal really came from b.
    a.accounts["bob"] = bob;
    a.store->queueChange(store::StoreChange::accountSet("bob", bob));
    ASSERT_TRUE(pump({&a, &b}, [&] { return b.accounts.count("bob") == 1; }, 2000));
    EXPECT_EQ(b.accounts["bob"].hash, bob.hash);
    EXPECT_EQ(b.accounts["bob"].changedBy, "a");
    // Removed on the side that did not create it: any server may change an account, and the first
    // one has to follow.
    b.accounts.erase("bob");
    b.store->queueChange(store::StoreChange::accountRemoved("bob"));
    EXPECT_TRUE(pump({&a, &b}, [&] { return a.accounts.empty(); }, 2000));
}

}  // namespace
