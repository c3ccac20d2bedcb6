// Player lists shared within one pass: a change that a later client's frame
// makes in the same pass shows in every list built after it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "probe/probe.h"
#include "support/test_server.h"

using namespace support;

namespace {

struct Seen {
    std::int32_t count = -1;
    std::vector<std::string> names;
    std::vector<std::int32_t> kills;
};

Seen parseList(const Bytes& payload) {
    Seen s;
    PacketReader r(payload.data(), payload.size());
    if (r.readByte() != 2) return s;
    probe::PlayerList list;
    probe::decodePlayerList(r, list);
    s.count = list.count;
    for (const auto& p : list.players) {
        s.names.push_back(p.name);
        s.kills.push_back(p.kills);
    }
    return s;
}

// Three logged-in players A, B, C in the common room, all due for their
// first list in the same pass, in which B's frame is handled between A's
// list and C's.
class SharedLists : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) clients.push_back(ts.connect());
        const char* names[] = {"A", "B", "C"};
        for (std::size_t i = 0; i < 3; ++i) {
            Client& c = ts.context(i);
            c.name = names[i];
            c.loggedIn = true;
            c.authOk = true;
        }
    }
    void passWithFrameFromB(const Bytes& payload) {
        clients[1]->sendPayload(payload);
        // B's frame must be there for this very pass.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (platform::testReadiness(ts.context(1).socket, platform::Readiness::Readable) <= 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ts.tick();
    }
    Seen listOf(std::size_t i) { return parseList(ts.nextFrameOfType(*clients[i], 2)); }

    TestServer ts;
    std::vector<std::unique_ptr<TestClient>> clients;
};

TEST_F(SharedLists, RealmChangeOfALaterClientShowsInTheListsAfterIt) {
    passWithFrameFromB(Msg().byte(3).str("/realm x"));
    ASSERT_EQ(ts.context(1).realm, "x");
    Seen a = listOf(0), b = listOf(1), c = listOf(2);
    EXPECT_EQ(a.count, 3);
    EXPECT_EQ(a.names, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(b.names, (std::vector<std::string>{"B"}));
    EXPECT_EQ(c.count, 2);
    EXPECT_EQ(c.names, (std::vector<std::string>{"A", "C"}));
}

TEST_F(SharedLists, FailedTokenOfALaterClientSplitsTheListsAfterIt) {
    std::array<std::uint8_t, 20> wrongChain{};
    passWithFrameFromB(statePayload(wrongChain));
    ASSERT_FALSE(ts.context(1).authOk);
    Seen a = listOf(0), b = listOf(1), c = listOf(2);
    EXPECT_EQ(a.names, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(b.count, 3);
    EXPECT_EQ(b.names, (std::vector<std::string>{"B"}));
    EXPECT_EQ(c.count, 3);
    EXPECT_EQ(c.names, (std::vector<std::string>{"A", "C"}));
}

// A kill report or a medal claim changes nothing its sender's entry shows
// but the token state, which a kill report keeps: a failed one splits the
// lists built after it like a failed state update.
TEST_F(SharedLists, KillReportWithAFailedTokenSplitsTheListsAfterIt) {
    std::array<std::uint8_t, 20> wrongChain{};
    auto link = nextLink(wrongChain);
    passWithFrameFromB(Msg().byte(4).i32(ts.context(0).id).raw(Bytes(link.begin(), link.end())));
    ASSERT_FALSE(ts.context(1).authOk);
    Seen a = listOf(0), b = listOf(1), c = listOf(2);
    EXPECT_EQ(a.names, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(b.names, (std::vector<std::string>{"B"}));
    EXPECT_EQ(c.names, (std::vector<std::string>{"A", "C"}));
}

// Rooms are indexed across passes; changes made between passes, with no
// frame to announce them, still show.
TEST_F(SharedLists, ChangesBetweenPassesShowInTheNextLists) {
    ts.tick();
    for (std::size_t i = 0; i < 3; ++i) ASSERT_EQ(listOf(i).count, 3);
    ts.context(2).realm = "y";
    ts.context(0).kills = 5;
    ts.clock.advance(3000);
    ts.tick();
    Seen a = listOf(0), c = listOf(2);
    EXPECT_EQ(a.count, 2);
    EXPECT_EQ(a.names, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(a.kills, (std::vector<std::int32_t>{5, 0}));
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(c.names, (std::vector<std::string>{"C"}));
}

// The same bytes as a list built on its own outside any pass.
TEST_F(SharedLists, SharedListEqualsAListBuiltAlone) {
    ts.tick();
    Bytes shared = ts.nextFrameOfType(*clients[2], 2);
    ts.server().sendPlayerList(ts.context(2));
    ts.tick();
    EXPECT_EQ(ts.nextFrameOfType(*clients[2], 2), shared);
}

// A room too big for one list: 240 players with 255-byte names, of whom
// the first 234 fit. The list built for the players before the change in a
// pass is kept for the ones after it when only members past its last entry
// changed; the last player's list must still be the one built alone.
class FullRoom : public ::testing::Test {
protected:
    static constexpr std::size_t kPlayers = 240;
    static constexpr std::size_t kFitting = 234;  // (65535 - 5) / 279 entries
    void SetUp() override {
        for (std::size_t i = 0; i < kPlayers; ++i) clients.push_back(ts.connect());
        for (std::size_t i = 0; i < kPlayers; ++i) {
            Client& c = ts.context(i);
            c.name = std::to_string(1000 + i) + std::string(251, 'n');
            c.loggedIn = true;
            c.authOk = true;
        }
    }
    // Every player's list due in the next pass, none idle for it.
    void makeListsDue() {
        ts.clock.advance(3000);
        for (std::size_t i = 0; i < kPlayers; ++i) ts.context(i).lastActivity = ts.clock.nowMs();
    }
    TestServer ts;
    std::vector<std::unique_ptr<TestClient>> clients;
};

// One pass's lists of a room are queued by reference: every recipient holds
// the same entries, counted in full in its own queue.
TEST_F(FullRoom, RecipientsOfOnePassHoldOneCopyOfTheEntries) {
    makeListsDue();
    ts.tick();  // queued in the turns; the next pass sends them
    ASSERT_EQ(ts.context(0).sharedOut.pieces.size(), 1u);
    const SharedBytes entries = ts.context(0).sharedOut.pieces.front().bytes;
    for (std::size_t i = 0; i < kPlayers; ++i) {
        const Client& c = ts.context(i);
        ASSERT_EQ(c.sharedOut.pieces.size(), 1u) << i;
        EXPECT_EQ(c.sharedOut.pieces.front().bytes, entries) << i;
        EXPECT_EQ(queuedBytes(c), c.outBuffer.size() + entries->size()) << i;
    }
    EXPECT_GT(entries->size(), 65000u);
    EXPECT_EQ(entries.use_count(), static_cast<long>(kPlayers) + 2);  // the queues, the room, this test
}

TEST_F(FullRoom, ListAfterAMemberLeftInThePassEqualsOneBuiltAlone) {
    // Past the cut, at it, and before it (the one at the cut fits then).
    for (std::size_t mover : {kPlayers - 2, kFitting, std::size_t{1}}) {
        SCOPED_TRACE(mover);
        makeListsDue();
        ts.tick();
        for (auto& c : clients) ts.nextFrameOfType(*c, 2);
        makeListsDue();
        clients[mover]->sendPayload(Msg().byte(3).str("/realm x"));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (platform::testReadiness(ts.context(mover).socket, platform::Readiness::Readable) <= 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ts.tick();
        ASSERT_EQ(ts.context(mover).realm, "x");
        std::vector<Bytes> lists;
        for (auto& c : clients) lists.push_back(ts.nextFrameOfType(*c, 2));
        EXPECT_EQ(parseList(lists.front()).count, static_cast<std::int32_t>(kPlayers));
        Seen seen = parseList(lists.back());
        EXPECT_EQ(seen.count, static_cast<std::int32_t>(kPlayers - 1));
        EXPECT_EQ(seen.names.size(), kFitting);
        ts.server().sendPlayerList(ts.context(kPlayers - 1));
        ts.tick();
        EXPECT_EQ(ts.nextFrameOfType(*clients[kPlayers - 1], 2), lists.back());
        ts.context(mover).realm.clear();
    }
}

}  // namespace
