// database= as the server meets it in every build: without database support
// one line and the files; with it, a database that cannot be reached never
// keeps a player out.
#include <gtest/gtest.h>

#include "support/test_server.h"

using support::TestServer;

TEST(SharedStoreSetting, AnUnreachableOrUnsupportedDatabaseLeavesTheServerServing) {
    auto files = support::defaultFiles();
    files["server.cfg"] = "database=host=/nonexistent-korvak dbname=korvak\n";
    TestServer ts(files);
    ts.tick(3);
    if (KORVAK_HAVE_DATABASE) {
        ASSERT_NE(ts.server().kept.sharedStore(), nullptr);
        EXPECT_NE(ts.console.text.find("database: cannot connect ("), std::string::npos)
            << ts.console.text;
    } else {
        EXPECT_EQ(ts.server().kept.sharedStore(), nullptr);
        EXPECT_NE(ts.console.text.find("database: this build has no PostgreSQL support"),
                  std::string::npos);
    }
    auto c = ts.connect();
    c->sendPayload(support::loginPayload("Bob", support::testPasswordHash("pw")));
    EXPECT_FALSE(ts.nextFrameOfType(*c, 1).empty());
}

TEST(SharedStoreSetting, NoDatabaseSetNoStore) {
    TestServer ts;
    EXPECT_EQ(ts.server().kept.sharedStore(), nullptr);
    EXPECT_EQ(ts.console.text.find("database"), std::string::npos);
}
