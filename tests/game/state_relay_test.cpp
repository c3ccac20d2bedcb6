#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "net/frame.h"
#include "probe/probe.h"
#include "support/test_server.h"

using namespace support;

namespace {

struct PlayerList {
    std::int32_t count = 0;
    std::vector<probe::ListedPlayer> entries;
    bool wellFormed = false;  // the entries end exactly at the payload's end
};

// Decoded with the probe's own reader of player lists.
PlayerList parseList(const Bytes& payload) {
    PlayerList list;
    PacketReader r(payload.data(), payload.size());
    if (r.readByte() != 2) return list;
    probe::PlayerList decoded;
    list.wellFormed = probe::decodePlayerList(r, decoded);
    list.count = decoded.count;
    list.entries = std::move(decoded.players);
    return list;
}

std::vector<Bytes> framesOfType(const std::vector<Bytes>& frames, std::uint8_t type) {
    std::vector<Bytes> out;
    for (const auto& f : frames)
        if (!f.empty() && f[0] == type) out.push_back(f);
    return out;
}

Bytes kickMessage(const std::string& reason, bool flag) {
    return Msg().byte(3).byte(flag ? 1 : 0).str(reason);
}

// Loopback delivery of a small frame can lag a tick behind (the server's
// socket may hold it until the previous one is acknowledged), so tests wait
// for the frames they expect instead of counting on a fixed number of ticks.

// A server with n connected clients whose context fields the test sets
// directly, so the relay is tested without the login handler.
class Relay : public ::testing::Test {
protected:
    void connect(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) clients.push_back(ts.connect());
    }
    Client& ctx(std::size_t i) { return ts.context(i); }
    Bytes nextList(std::size_t i) { return ts.nextFrameOfType(*clients.at(i), 2); }

    TestServer ts;
    std::vector<std::unique_ptr<TestClient>> clients;
};

}  // namespace

TEST_F(Relay, EntryCarriesThePlayersPublicDetails) {
    connect(1);
    Client& a = ctx(0);
    a.name = "Alice";
    a.loggedIn = true;
    a.clanTag = "ZZ";
    a.side = 200;
    a.loginInfo = 77;
    a.kills = -3;
    a.udpPort = 0x1234;
    a.authOk = true;

    Bytes expected = Msg()
                         .byte(2)
                         .i32(1)
                         .raw(Bytes{127, 0, 0, 1})
                         .u16(0x1234)
                         .i32(a.id)
                         .str("Alice")
                         .str("ZZ")
                         .i32(200)
                         .i32(77)
                         .i32(-3);
    EXPECT_EQ(nextList(0), expected);
}

// Who is counted and who is listed, for each recipient.
TEST(RelayRooms, CountIgnoresAuthEntriesNeedEqualAuth) {
    struct Member {
        std::string realm;
        std::int32_t variant;
        bool authOk;
        bool loggedIn;
    };
    struct Expect {
        std::int32_t count;            // -1: receives no list at all
        std::vector<std::size_t> ids;  // members listed, in client-list order
    };
    struct Case {
        const char* what;
        std::vector<Member> members;
        std::vector<Expect> expect;
    };
    const std::vector<Case> cases = {
        {"both in no realm, both authOk",
         {{"", 0, true, true}, {"", 0, true, true}},
         {{2, {0, 1}}, {2, {0, 1}}}},
        {"one failed token",
         {{"", 0, true, true}, {"", 0, false, true}},
         {{2, {0}}, {2, {1}}}},
        {"realm x and no realm",
         {{"x", 0, true, true}, {"", 0, true, true}},
         {{1, {0}}, {1, {1}}}},
        {"realm compared by its bytes",
         {{"x", 0, true, true}, {"X", 0, true, true}, {"x", 0, true, true}},
         {{2, {0, 2}}, {1, {1}}, {2, {0, 2}}}},
        {"other client variant",
         {{"", 0, true, true}, {"", 3, true, true}},
         {{1, {0}}, {1, {1}}}},
        {"a client not logged in is listed but gets no list",
         {{"", 0, false, true}, {"", 0, false, false}, {"", 0, true, true}},
         {{3, {0, 1}}, {-1, {}}, {3, {2}}}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        TestServer ts;
        std::vector<std::unique_ptr<TestClient>> tcs;
        // All connected first: a client logged in while the next connects
        // would get its first list early.
        for (std::size_t i = 0; i < tc.members.size(); ++i) tcs.push_back(ts.connect());
        for (std::size_t i = 0; i < tc.members.size(); ++i) {
            Client& c = ts.context(i);
            c.name = "P" + std::to_string(i);
            c.realm = tc.members[i].realm;
            c.clientVariant = tc.members[i].variant;
            c.authOk = tc.members[i].authOk;
            c.loggedIn = tc.members[i].loggedIn;
        }
        std::size_t silent = tc.members.size();
        for (std::size_t i = 0; i < tc.members.size(); ++i) {
            SCOPED_TRACE("recipient " + std::to_string(i));
            if (tc.expect[i].count < 0) {
                silent = i;
                continue;
            }
            PlayerList list = parseList(ts.nextFrameOfType(*tcs[i], 2));
            EXPECT_TRUE(list.wellFormed);
            EXPECT_EQ(list.count, tc.expect[i].count);
            std::vector<std::string> names;
            for (const auto& e : list.entries) names.push_back(e.name);
            std::vector<std::string> want;
            for (std::size_t m : tc.expect[i].ids) want.push_back("P" + std::to_string(m));
            EXPECT_EQ(names, want);
        }
        if (silent < tc.members.size()) {
            // By now the others have had theirs.
            EXPECT_EQ(ts.context(silent).lastStateSent, 0u);
            EXPECT_EQ(ts.context(silent).lastKeySent, 0u);
            auto frames = tcs[silent]->takeFrames();
            EXPECT_TRUE(framesOfType(frames, 2).empty());
            EXPECT_TRUE(framesOfType(frames, 6).empty());
        }
    }
}

// The timers run only once logged in; then the first list and key come in
// the first pass, and after that every 2000 + (0..511) ms and every 500 ms.
TEST_F(Relay, ListAndKeyTimers) {
    connect(1);
    Client& a = ctx(0);
    ts.tick(5);
    EXPECT_EQ(a.lastStateSent, 0u);
    EXPECT_EQ(a.lastKeySent, 0u);

    a.loggedIn = true;
    ts.tick();
    const std::uint64_t loginTime = ts.clock.now;
    EXPECT_EQ(a.lastStateSent, loginTime);
    EXPECT_EQ(a.lastKeySent, loginTime);

    std::vector<std::uint64_t> listTimes{loginTime}, keyTimes{loginTime};
    for (int ms = 1; ms <= 20000; ++ms) {
        ts.clock.advance(1);
        a.lastActivity = ts.clock.now;  // stands in for the client's state updates
        ts.tick();
        if (a.lastStateSent != listTimes.back()) listTimes.push_back(a.lastStateSent);
        if (a.lastKeySent != keyTimes.back()) keyTimes.push_back(a.lastKeySent);
        if (ms % 100 == 0) clients[0]->drain();
    }
    for (std::size_t i = 1; i < listTimes.size(); ++i) {
        std::uint64_t gap = listTimes[i] - listTimes[i - 1];
        EXPECT_GT(gap, 2000u);
        EXPECT_LE(gap, 2512u);
    }
    for (std::size_t i = 1; i < keyTimes.size(); ++i) EXPECT_EQ(keyTimes[i] - keyTimes[i - 1], 501u);
    EXPECT_GE(listTimes.size(), 8u);
    EXPECT_EQ(keyTimes.size(), 40u);

    // Every send reached the client.
    std::size_t lists = 0;
    std::vector<Bytes> keys;
    EXPECT_TRUE(ts.pumpUntil([&] {
        auto frames = clients[0]->takeFrames();
        lists += framesOfType(frames, 2).size();
        for (auto& f : framesOfType(frames, 6)) keys.push_back(f);
        return lists >= listTimes.size() && keys.size() >= keyTimes.size();
    }));
    EXPECT_EQ(lists, listTimes.size());
    ASSERT_EQ(keys.size(), keyTimes.size());
    for (const auto& k : keys) EXPECT_EQ(k, Bytes(Msg().byte(6).i32(a.key)));
    EXPECT_FALSE(a.closing);
}

// With long names a room of 2000 players needs far more than one frame can
// hold: the list keeps the full count, carries the entries that fit, and
// is still one valid frame.
TEST_F(Relay, LargeRoomListStaysWithinOneFrame) {
    connect(1);
    Client& r = ctx(0);
    r.name = "R";
    r.loggedIn = true;
    r.authOk = true;
    ASSERT_EQ(parseList(nextList(0)).count, 1);  // the regular first list
    ASSERT_TRUE(r.outBuffer.empty());

    // Contexts without connections, removed again before the next tick.
    auto& all = ts.server().clients;
    for (int i = 0; i < 1999; ++i) {
        auto c = std::make_unique<Client>();
        c->name = std::string(40, 'n');
        c->authOk = true;
        c->id = 1000 + i;
        all.push_back(std::move(c));
    }
    ts.server().sendPlayerList(r);
    all.resize(1);

    ASSERT_GE(r.outBuffer.size(), 2u);
    std::size_t len = r.outBuffer[0] | static_cast<std::size_t>(r.outBuffer[1]) << 8;
    ASSERT_EQ(r.outBuffer.size(), len + 2);  // one frame, nothing after it
    Bytes payload(r.outBuffer.begin() + 2, r.outBuffer.end());

    PlayerList list = parseList(payload);
    EXPECT_TRUE(list.wellFormed);
    EXPECT_EQ(list.count, 2000);
    const std::size_t entry = 4 + 2 + 4 + 41 + 1 + 12;  // a fake's 40-byte name
    ASSERT_FALSE(list.entries.empty());
    EXPECT_EQ(list.entries[0].name, "R");
    EXPECT_LE(payload.size(), 65535u);
    EXPECT_GT(payload.size() + entry, 65535u);  // the next one would not fit
    EXPECT_EQ(list.entries.size(), 1 + (65535 - 5 - 25) / entry);
    EXPECT_EQ(list.entries.back().id, 1000 + static_cast<std::int32_t>(list.entries.size()) - 2);

    // And it reaches the client as that one frame.
    EXPECT_EQ(nextList(0), payload);
}

// Lengths other than 29 are broken messages; a wrong token is not.
TEST(RelayStateUpdate, OnlyA29ByteUpdateCountsAsSignOfLife) {
    for (std::size_t length : {29, 1, 21, 28, 30, 33}) {
        SCOPED_TRACE(length);
        TestServer ts;
        auto c = ts.connect();
        Client& ctx = ts.context(0);
        ctx.loggedIn = true;
        ts.tick(3);
        const std::uint64_t before = ctx.lastActivity;
        const auto chain = ctx.authChain;
        ts.clock.advance(3000);

        Bytes payload = Msg().byte(2).raw(std::string(20, 'w')).i32(5).i32(6).raw("abcd");
        payload.resize(length);
        c->sendPayload(payload);
        // The token is checked whatever the length.
        ASSERT_TRUE(ts.pumpUntil([&] { return ctx.authChain != chain; }));
        EXPECT_FALSE(ctx.authOk);
        if (length != 29) {
            EXPECT_TRUE(ctx.closing);
            EXPECT_EQ(ctx.lastActivity, before);
            EXPECT_EQ(ts.nextFrameOfType(*c, 3), kickMessage("T15", true));
            EXPECT_NE(ts.console.text.find("Kicked : T15\n"), std::string::npos);
        } else {
            EXPECT_FALSE(ctx.closing);
            EXPECT_EQ(ctx.lastActivity, ts.clock.now);
        }
    }
}

// A client whose tokens are always wrong stays connected for as long as it
// sends, and from its first wrong token on sees, and is seen by, only the
// clients whose check failed too.
TEST_F(Relay, WrongTokensKeepTheConnectionButSplitTheRoom) {
    connect(2);
    Client& a = ctx(0);
    Client& b = ctx(1);
    a.name = "A";
    b.name = "B";
    for (Client* c : {&a, &b}) {
        c->loggedIn = true;
        c->authOk = true;
    }
    ts.tick();

    const int rounds = 6;
    for (int i = 0; i < rounds; ++i) {
        const auto chain = a.authChain;
        clients[0]->sendPayload(Msg().byte(2).raw(std::string(20, 'x')).i32(0).i32(0));
        ASSERT_TRUE(ts.pumpUntil([&] { return a.authChain != chain; }));
        EXPECT_EQ(a.lastActivity, ts.clock.now);
        ts.clock.advance(9000);
        b.lastActivity = ts.clock.now;  // B's own updates are not the point here
    }
    ts.tick();
    EXPECT_FALSE(a.authOk);
    EXPECT_TRUE(b.authOk);
    EXPECT_FALSE(a.closing);

    // One list before the first wrong token, then one after each advance.
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        std::vector<Bytes> lists;
        ASSERT_TRUE(ts.pumpUntil([&] {
            for (auto& f : framesOfType(clients[i]->takeFrames(), 2)) lists.push_back(f);
            return lists.size() >= rounds + 1;
        }));
        ASSERT_EQ(lists.size(), rounds + 1u);
        for (std::size_t n = 0; n < lists.size(); ++n) {
            PlayerList list = parseList(lists[n]);
            EXPECT_EQ(list.count, 2);
            std::vector<std::string> names;
            for (const auto& e : list.entries) names.push_back(e.name);
            if (n == 0)
                EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
            else
                EXPECT_EQ(names, std::vector<std::string>{i == 0 ? "A" : "B"});
        }
    }
}

// A right token is stored even when the message is then kicked for its
// length.
TEST_F(Relay, RightTokenIsStoredBeforeTheLengthKick) {
    connect(1);
    Client& a = ctx(0);
    a.loggedIn = true;
    auto chain = a.authChain;
    auto link = nextLink(chain);
    clients[0]->sendPayload(
        Msg().byte(2).raw(Bytes(link.begin(), link.end())).i32(0).i32(0).i32(0));
    // The context goes once the kick message has left: look first.
    ASSERT_TRUE(ts.pumpUntil([&] { return a.closing; }));
    EXPECT_TRUE(a.authOk);
    EXPECT_EQ(a.authChain, chain);
    EXPECT_EQ(ts.nextFrameOfType(*clients[0], 3), kickMessage("T15", true));
}
