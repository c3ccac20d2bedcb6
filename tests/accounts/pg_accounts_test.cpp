// Registered players shared by two game servers through one PostgreSQL
// database (a server of the test's own): the console's account words on
// one server hold on the other, whitelist.txt's import, and an outage.
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

#include "console/operator_commands.h"
#include "support/login_outcome.h"
#include "support/pg_cluster.h"
#include "support/test_server.h"

using support::TestServer;
using namespace std::chrono;
using Lines = std::vector<std::string>;

namespace {

class SharedAccounts : public ::testing::Test {
protected:
    void SetUp() override {
        cluster = std::make_unique<support::PgCluster>();
        if (!cluster->ok()) GTEST_SKIP() << cluster->why();
        a = std::make_unique<TestServer>(files("eu-1"));
        b = std::make_unique<TestServer>(files("us-1"));
        ASSERT_TRUE(both([&] { return idle(*a) && idle(*b); })) << a->console.text;
    }
    std::map<std::string, std::string> files(const std::string& name) {
        auto f = support::defaultFiles();
        f["server.cfg"] = "database=" + cluster->conninfo() + "\nserverName=" + name + "\n";
        return f;
    }
    static bool idle(TestServer& ts) {
        if (!ts.server().kept.sharedStore()) return false;
        auto s = ts.server().kept.sharedStore()->status();
        return s.connected && s.queued == 0 && !s.statementRunning;
    }
    static bool connected(TestServer& ts) {
        return ts.server().kept.sharedStore() && ts.server().kept.sharedStore()->status().connected;
    }
    // Ticks both servers (1 ms of real time apart) until pred holds; with
    // `clockStep` their clocks move on too (reconnection delays).
    bool both(const std::function<bool()>& pred, int maxMs = 5000, std::uint64_t clockStep = 0) {
        auto deadline = steady_clock::now() + milliseconds(maxMs);
        for (;;) {
            a->clock.advance(clockStep);
            b->clock.advance(clockStep);
            a->tick();
            b->tick();
            if (pred()) return true;
            if (steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(milliseconds(1));
        }
    }
    // Waits until `ts` holds `name` with `password`'s hash ("" : no account),
    // at most 2 s, and says how long it took.
    bool reaches(TestServer& ts, const std::string& name, const std::string& password) {
        const std::string key = ts.config.translate(name);
        const std::string hash = password.empty() ? "" : support::testPasswordHash(password);
        auto start = steady_clock::now();
        bool ok = both([&] {
            const AccountList& accounts = ts.server().kept.accounts();
            auto it = accounts.find(key);
            return password.empty() ? it == accounts.end()
                                    : it != accounts.end() && it->second.hash == hash;
        }, 2000);
        std::printf("account change for %s reached the other server after %lld ms\n", name.c_str(),
                    static_cast<long long>(
                        duration_cast<milliseconds>(steady_clock::now() - start).count()));
        return ok;
    }
    static Lines run(TestServer& ts, const std::string& line) {
        OperatorCommands commands(ts.server());
        Lines reply;
        commands.run(line, "console", reply);
        return reply;
    }
    // No file either server wrote and no column of the database holds `secret`.
    void expectNowhere(const std::string& secret) {
        for (TestServer* ts : {a.get(), b.get()})
            for (const auto& entry : std::filesystem::directory_iterator(ts->dir.path))
                EXPECT_EQ(ts->dir.read(entry.path().filename().string()).find(secret),
                          std::string::npos)
                    << entry.path();
        support::PgSession db(cluster->conninfo());
        for (const auto& row : db.query("SELECT name, hash, changed_by FROM korvak_accounts"))
            for (const std::string& field : row) EXPECT_EQ(field.find(secret), std::string::npos);
    }

    std::unique_ptr<support::PgCluster> cluster;
    std::unique_ptr<TestServer> a, b;
};

TEST_F(SharedAccounts, RegisterPasswordAndUnregisterOnOneServerHoldOnTheOtherWithinTwoSeconds) {
    const std::string whitelistA = a->dir.read("whitelist.txt");
    EXPECT_EQ(run(*a, "register Cid pass one"), Lines{"Registered Cid"});
    EXPECT_EQ(a->dir.read("whitelist.txt"), whitelistA) << "the database holds it, no file";
    ASSERT_TRUE(reaches(*b, "Cid", "pass one"));
    EXPECT_EQ(support::loginOutcome(*b, "Cid", "pass one"), "registered");

    run(*b, "password cid pass two");
    ASSERT_TRUE(reaches(*a, "Cid", "pass two"));
    EXPECT_EQ(support::loginOutcome(*a, "Cid", "pass one"), support::refusedWith(*a, 7));
    EXPECT_EQ(support::loginOutcome(*a, "Cid", "pass two"), "registered");
    support::PgSession db(cluster->conninfo());
    auto row = db.query("SELECT hash, changed_by FROM korvak_accounts WHERE name = $1", {"cid"});
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0], (std::vector<std::string>{support::testPasswordHash("pass two"), "us-1"}));

    run(*a, "unregister CID");
    ASSERT_TRUE(reaches(*b, "Cid", ""));
    EXPECT_EQ(support::loginOutcome(*b, "Cid", "pass two"), support::refusedWith(*b, 14));

    // A password set where whitelist.txt holds the name takes the entry
    // out: the database has the account, the file keeps no password.
    run(*b, "password Bob pass three");
    EXPECT_EQ(b->dir.read("whitelist.txt"), "Admin\nsecret\n");
    ASSERT_TRUE(reaches(*a, "Bob", "pass three"));
    EXPECT_EQ(support::loginOutcome(*a, "Bob", "pass three"), "registered");
    ASSERT_TRUE(both([&] { return idle(*a) && idle(*b); }));
    a->server().stopCleanly();
    expectNowhere("pass one");
    expectNowhere("pass two");
    expectNowhere("pass three");
}

TEST_F(SharedAccounts, WhitelistEntriesAreImportedOncePerNameAndAnAccountKeepsItsHash) {
    support::PgSession db(cluster->conninfo());
    EXPECT_EQ(db.query("SELECT count(*)::text FROM korvak_accounts")[0][0], "2");
    run(*b, "password Bob newer");
    ASSERT_TRUE(reaches(*a, "Bob", "newer"));

    // The first server still has Bob's old entry in its whitelist.txt; a
    // restart without its cache imports it again, and the database keeps
    // the hash it has.
    a->restart();
    a->dir.remove("accounts.cache");
    a->restart();
    a->tick();
    ASSERT_EQ(a->server().kept.accounts().count("bob"), 1u);
    EXPECT_EQ(a->server().kept.accounts().at("bob").hash, support::testPasswordHash("pw"))
        << "until the database answers, the file's entry";
    ASSERT_TRUE(both([&] {
        return idle(*a) &&
               a->server().kept.accounts().at("bob").hash == support::testPasswordHash("newer");
    }));
    EXPECT_EQ(support::loginOutcome(*a, "Bob", "pw"), support::refusedWith(*a, 7));
    EXPECT_EQ(db.query("SELECT count(*)::text FROM korvak_accounts")[0][0], "2");

    // An entry written by hand gets in at reload, and only once.
    a->dir.write("whitelist.txt", "Admin\nsecret\nBob\npw\nDan\nby hand\n");
    run(*a, "reload");
    EXPECT_NE(a->console.text.find("imported 1 player of "), std::string::npos) << a->console.text;
    ASSERT_TRUE(reaches(*b, "Dan", "by hand"));
    EXPECT_EQ(db.query("SELECT count(*)::text FROM korvak_accounts")[0][0], "3");

    // Removed on the other server, the name stays removed: the entry still
    // in this server's file was imported once already.
    run(*b, "unregister Dan");
    ASSERT_TRUE(reaches(*a, "Dan", ""));
    run(*a, "reload");
    a->restart();
    a->dir.remove("accounts.cache");
    a->restart();
    ASSERT_TRUE(both([&] { return idle(*a) && !a->server().kept.accounts().count("dan"); }));
    EXPECT_EQ(db.query("SELECT count(*)::text FROM korvak_accounts")[0][0], "2");
}

TEST_F(SharedAccounts, AnOutageWithARestartInItStillAdmitsAndItsChangesFollow) {
    run(*a, "register Cid outlasts");
    ASSERT_TRUE(reaches(*b, "Cid", "outlasts"));
    ASSERT_TRUE(both([&] { return idle(*a) && idle(*b); }));
    ASSERT_TRUE(cluster->stop());
    ASSERT_TRUE(both([&] { return !connected(*a) && !connected(*b); }));

    b->restart();
    EXPECT_NE(b->console.text.find("loaded 3 accounts from accounts.cache"), std::string::npos);
    EXPECT_EQ(support::loginOutcome(*b, "Cid", "outlasts"), "registered");
    EXPECT_EQ(run(*b, "register Eve while away"), Lines{"Registered Eve"});
    run(*b, "unregister Bob");

    // A cache that is not whole is said so and left alone; whitelist.txt's
    // players are still admitted.
    a->restart();
    a->dir.write("accounts.cache", "korvak-accounts 1\nnot a line\n");
    a->console.text.clear();
    a->restart(false);
    EXPECT_NE(a->console.text.find("Ignored the account cache accounts.cache: "),
              std::string::npos) << a->console.text;
    EXPECT_EQ(support::loginOutcome(*a, "Admin", "secret"), "registered");
    EXPECT_EQ(support::loginOutcome(*a, "Cid", "outlasts"), support::refusedWith(*a, 14));

    ASSERT_TRUE(cluster->start());
    ASSERT_TRUE(both([&] {
        const AccountList& accounts = a->server().kept.accounts();
        return idle(*a) && idle(*b) && accounts.count("eve") && !accounts.count("bob") &&
               accounts.count("cid");
    }, 20000, 100)) << b->console.text;
    EXPECT_EQ(support::loginOutcome(*a, "Eve", "while away"), "registered");
    EXPECT_EQ(support::loginOutcome(*a, "Cid", "outlasts"), "registered");
}

}  // namespace
