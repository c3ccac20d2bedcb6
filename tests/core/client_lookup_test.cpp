#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/test_server.h"

using namespace support;

namespace {

// A server with `n` accepted connections, none logged in yet.
struct Connected {
    explicit Connected(std::size_t n) {
        ts.tick();
        for (std::size_t i = 0; i < n; ++i) {
            sockets.push_back(ts.connect());
            contexts.push_back(&ts.context(i));
        }
    }
    // Closes connection i and ticks until the server has let it go.
    void leave(std::size_t i) {
        const std::size_t before = ts.server().clients.size();
        sockets[i].reset();
        ASSERT_TRUE(ts.pumpUntil([&] { return ts.server().clients.size() < before; }));
        contexts[i] = nullptr;
    }
    void name(std::size_t i, const std::string& name) { ts.server().nameClient(*contexts[i], name); }
    std::vector<Client*> under(const std::string& key) {
        return ts.server().clientsUnderKey(key);
    }

    TestServer ts;
    std::vector<std::unique_ptr<TestClient>> sockets;
    std::vector<Client*> contexts;  // null once left
};

}  // namespace

TEST(FindClientByName, FirstExactMatchInAcceptOrder) {
    Connected c(3);
    c.name(1, "Bob");
    c.name(2, "Bob");
    KorvakServer& s = c.ts.server();
    EXPECT_EQ(s.findClientByName("Bob"), c.contexts[1]);
    EXPECT_EQ(s.findClientByName(""), c.contexts[0]);  // not logged in: empty name
    EXPECT_EQ(s.findClientByName("bob"), nullptr);
    EXPECT_EQ(s.findClientByName("Bo"), nullptr);
    EXPECT_EQ(s.findClientByName("Bob "), nullptr);
    EXPECT_EQ(s.findClientByName("Bob", KorvakServer::Among::loggedIn), nullptr);
    c.contexts[2]->loggedIn = true;
    EXPECT_EQ(s.findClientByName("Bob", KorvakServer::Among::loggedIn), c.contexts[2]);
}

// Guests may all take one name: the index keeps every connection under it
// through arrivals, renames and departures in any order, in list order.
TEST(NameIndex, RepeatedGuestNamesThroughLeavesAndRenames) {
    Connected c(6);
    for (std::size_t i : {0, 2, 3, 5}) c.name(i, "Guest");
    c.name(1, "guest");  // the same key, another name
    c.name(4, "Bob");
    KorvakServer& s = c.ts.server();
    auto& k = c.contexts;
    EXPECT_EQ(c.under("guest"), (std::vector<Client*>{k[0], k[1], k[2], k[3], k[5]}));
    EXPECT_EQ(s.findClientByName("Guest"), k[0]);
    EXPECT_EQ(s.findClientByName("guest"), k[1]);

    c.leave(0);  // the first: the last under the key takes its slot
    EXPECT_EQ(c.under("guest"), (std::vector<Client*>{k[1], k[2], k[3], k[5]}));
    EXPECT_EQ(s.findClientByName("Guest"), k[2]);
    c.name(2, "Bob");  // from the middle to another key
    EXPECT_EQ(c.under("guest"), (std::vector<Client*>{k[1], k[3], k[5]}));
    EXPECT_EQ(c.under("bob"), (std::vector<Client*>{k[2], k[4]}));
    EXPECT_EQ(s.findClientByName("Bob"), k[2]);
    c.leave(5);
    c.leave(1);
    EXPECT_EQ(c.under("guest"), (std::vector<Client*>{k[3]}));
    EXPECT_EQ(s.findClientByName("Guest"), k[3]);
    EXPECT_EQ(s.findClientByName("guest"), nullptr);

    for (std::size_t i : {2, 3, 4}) c.leave(i);
    // A key without connections keeps no entry.
    EXPECT_TRUE(s.clientsByName.empty());
}

TEST(NameIndex, NewNameLettersFileTheNamesAnew) {
    Connected c(2);
    c.name(0, "Bob");
    c.name(1, "bob");
    KorvakServer& s = c.ts.server();
    EXPECT_EQ(s.resolveTarget("BOB"), c.contexts[1]);
    // Upper case no longer folded: each name is its own key.
    c.ts.dir.write("config.cfg",
                   "100 1A2B Admin,Root "
                   "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_ "
                   "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_ "
                   "darn,heck ****\n");
    s.reloadConfig(c.ts.console);
    EXPECT_EQ(s.resolveTarget("BOB"), nullptr);
    EXPECT_EQ(s.resolveTarget("Bob"), c.contexts[0]);
    EXPECT_EQ(c.under("bob"), std::vector<Client*>{c.contexts[1]});
}

// Every word that takes "ID or NAME" reads it so.
TEST(ResolveTarget, AnIdOrElseTheLastConnectionUnderTheName) {
    Connected c(5);  // ids 2 to 6
    c.name(0, "Admin");
    c.name(1, "Bob");
    c.name(2, "bob");
    c.name(4, "007");
    struct Case {
        std::string text;
        int connection;  // -1: nobody
    };
    const std::vector<Case> cases = {
        {"3", 1},         {" 3", 1},        {"3 spamming", 1}, {"5", 3},  // not logged in: still an id
        {"Bob", 2},       {"BOB", 2},       {"Admin", 0},      {"Bo", -1},
        {"Bob spam", -1}, {"", -1},         {"0", -1},         {"99", -1},
        {"007", -1},  // a number is an id (7: nobody), never a name
    };
    for (const Case& k : cases) {
        SCOPED_TRACE('"' + k.text + '"');
        EXPECT_EQ(c.ts.server().resolveTarget(k.text),
                  k.connection < 0 ? nullptr : c.contexts[static_cast<std::size_t>(k.connection)]);
    }
}
