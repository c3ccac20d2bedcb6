// Two servers with staff files sharing one PostgreSQL database: each staff
// file is imported once, a change on one holds on the other within 2 s
// (and on its open admin sessions and players), the staff file is kept as
// the cache, and the audit records of both are in the database.
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

#include "console/operator_commands.h"
#include "support/pg_cluster.h"
#include "support/test_server.h"

using support::TestServer;
using namespace std::chrono;

namespace {

class SharedStaff : public ::testing::Test {
protected:
    void SetUp() override {
        cluster = std::make_unique<support::PgCluster>();
        KORVAK_REQUIRE_DATABASE(cluster->ok(), cluster->why());
        a = std::make_unique<TestServer>(files("eu-1", "staff Bob helper\n"));
        b = std::make_unique<TestServer>(files("us-1", "staff Admin owner\nstaff Bob moderator\n"));
        ca = std::make_unique<OperatorCommands>(a->server());
        cb = std::make_unique<OperatorCommands>(b->server());
    }
    std::map<std::string, std::string> files(const std::string& name, const std::string& staffFile) {
        auto f = support::defaultFiles();
        f["server.cfg"] = "database=" + cluster->conninfo() + "\nserverName=" + name + "\nstaffFile=staff.cfg\n";
        f["staff.cfg"] = staffFile;
        return f;
    }
    bool both(const std::function<bool()>& pred, int maxMs = 5000) {
        auto deadline = steady_clock::now() + milliseconds(maxMs);
        for (;;) {
            a->tick();
            b->tick();
            if (pred()) return true;
            if (steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(milliseconds(1));
        }
    }
    static std::string roleOf(TestServer& ts, const std::string& name) {
        const staff::Member* m = ts.server().staff.book.member(name);
        return m ? m->role : "-";
    }
    std::vector<std::string> run(OperatorCommands& c, const std::string& line) {
        std::vector<std::string> reply;
        c.run(line, "console", reply);
        return reply;
    }

    std::unique_ptr<support::PgCluster> cluster;
    std::unique_ptr<TestServer> a, b;
    std::unique_ptr<OperatorCommands> ca, cb;
};

}  // namespace

TEST_F(SharedStaff, FilesAreImportedOnceAndAChangeReachesTheOtherServerWithinTwoSeconds) {
    // The first to connect brings Bob as helper; the second adds Admin and
    // keeps the database's Bob.
    ASSERT_TRUE(both([&] {
        return a->server().staffStore->connected() && b->server().staffStore->connected() &&
               roleOf(*a, "Admin") == "owner" && roleOf(*b, "Admin") == "owner";
    })) << roleOf(*a, "Admin") << roleOf(*b, "Admin") << roleOf(*a, "Bob") << roleOf(*b, "Bob")
        << a->server().staffStore->connected() << b->server().staffStore->connected();
    ASSERT_TRUE(both([&] { return roleOf(*a, "Bob") == roleOf(*b, "Bob"); }));

    EXPECT_EQ(run(*ca, "staff role Bob admin"), std::vector<std::string>{"Bob is now admin"});
    EXPECT_EQ(run(*cb, "token add bridge watcher").size(), 2u);
    const auto start = steady_clock::now();
    ASSERT_TRUE(both([&] { return roleOf(*b, "Bob") == "admin" && a->server().staff.book.token("bridge"); }, 2000));
    std::printf("staff change reached the other server after %lld ms\n",
                static_cast<long long>(duration_cast<milliseconds>(steady_clock::now() - start).count()));
    // Both changes held: neither server's undid the other's.
    ASSERT_TRUE(both([&] { return roleOf(*a, "Bob") == "admin" && b->server().staff.book.token("bridge"); }, 2000));
    EXPECT_NE(b->dir.read("staff.cfg").find("staff Bob admin"), std::string::npos);
    EXPECT_NE(a->dir.read("staff.cfg").find("token bridge watcher"), std::string::npos);

    EXPECT_EQ(run(*cb, "staff remove Bob"), std::vector<std::string>{"removed Bob from the staff"});
    ASSERT_TRUE(both([&] { return roleOf(*a, "Bob") == "-"; }, 2000));

    // A restart reads the database again: the file it imported once does
    // not come back.
    a->restart();
    ASSERT_TRUE(both([&] { return a->server().staffStore->connected(); }));
    ASSERT_TRUE(both([&] { return a->server().staff.book.token("bridge") != nullptr; }));
    EXPECT_EQ(roleOf(*a, "Bob"), "-");

    support::PgSession db(cluster->conninfo());
    ASSERT_TRUE(both([&] {
        return db.query("SELECT 1 FROM korvak_staff_audit WHERE line LIKE '%staff role Bob admin%'").size() == 1 &&
               db.query("SELECT 1 FROM korvak_staff_audit WHERE line LIKE '%token add bridge%'").size() == 1;
    }));
    EXPECT_EQ(db.query("SELECT 1 FROM korvak_staff WHERE body LIKE '%kvt_%'").size(), 0u);
}

TEST_F(SharedStaff, AChangeMadeWhileTheDatabaseIsAwayIsWrittenWhenItIsBack) {
    ASSERT_TRUE(both([&] {
        return a->server().staffStore->connected() && b->server().staffStore->connected() &&
               roleOf(*a, "Admin") == "owner" && roleOf(*b, "Bob") == roleOf(*a, "Bob");
    }));
    ASSERT_TRUE(cluster->stop());
    ASSERT_TRUE(both([&] { return !a->server().staffStore->connected(); }, 10000));
    EXPECT_EQ(run(*ca, "staff add Bob moderator").size(), 1u);  // already there: refused
    EXPECT_EQ(run(*ca, "staff role Bob moderator"), std::vector<std::string>{"Bob is now moderator"});
    EXPECT_EQ(roleOf(*a, "Bob"), "moderator");  // the file holds it meanwhile
    EXPECT_NE(a->dir.read("staff.cfg").find("staff Bob moderator"), std::string::npos);
    ASSERT_TRUE(cluster->start());
    // The clocks run on, so the stores try again as they would.
    EXPECT_TRUE(both([&] {
        a->clock.advance(20);
        b->clock.advance(20);
        return roleOf(*b, "Bob") == "moderator";
    }, 20000))
        << a->console.text << b->console.text;
    EXPECT_EQ(roleOf(*a, "Bob"), "moderator");
}
