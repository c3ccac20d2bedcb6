// The TCP layer in the mode that follows work: a pass touches only the
// clients with input or announced output.
#include <gtest/gtest.h>

#include "platform/net.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/buffered_server.h"
#include "net/frame.h"
#include "support/test_server.h"

using support::Bytes;
using support::TestClient;

namespace {

struct Conn : BufferedSocket {
    std::uint32_t peerAddress = 0;
    int tag = 0;
};

// Follows work from the first client; records who got a turn and, when one
// ends, queues a farewell frame to the last client in the list.
class FollowingServer : public BufferedServer<Conn, BufferedSocket> {
public:
    FollowingServer() : BufferedServer(0) { followWorkFrom(0); }

    std::vector<std::string> turns;  // this pass's
    std::vector<int> ended;          // tags, in the order their ends came
    int nextTag = 1;

protected:
    void onAccept(Conn& c) override { c.tag = nextTag++; }
    void processClient(Conn&) override {}
    void processTurns(const std::vector<Conn*>& received, bool everyClient) override {
        turns.clear();
        if (everyClient) turns.push_back("every");
        for (Conn* c : received) turns.push_back("in" + std::to_string(c->tag));
    }
    void onDisconnect(Conn& c) override {
        ended.push_back(c.tag);
        PacketWriter w;
        w.writeByte(static_cast<std::uint8_t>(c.tag));
        queueFrame(*clients.back(), w);
    }
};

template <typename Pred>
bool pollUntil(FollowingServer& s, Pred pred, int maxMs = 2000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s.poll();
    }
    return true;
}

// Waits (real time, bounded) until the socket has something to read.
bool becomesReadable(platform::SocketHandle s, int maxMs = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (platform::testReadiness(s, platform::Readiness::Readable) <= 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The frames the client has received once at least one is there (bounded).
std::vector<Bytes> framesOf(TestClient& c, int maxMs = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (c.drain() && c.inbox.empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return c.takeFrames();
}

}  // namespace

TEST(FollowingPass, OnlyClientsWithInputGetTurnsAndAnnouncedOutputLeaves) {
    FollowingServer s;
    TestClient a(s.listenPort), b(s.listenPort), c(s.listenPort);
    ASSERT_TRUE(pollUntil(s, [&] { return s.clients.size() == 3; }));
    s.poll();
    EXPECT_TRUE(s.turns.empty());

    b.sendRaw(Bytes{1, 2, 3});
    ASSERT_TRUE(pollUntil(s, [&] { return !s.turns.empty(); }));
    EXPECT_EQ(s.turns, (std::vector<std::string>{"in2"}));

    PacketWriter w;
    w.writeByte(42);
    queueFrame(*s.clients[2], w);
    EXPECT_TRUE(s.clients[2]->listing.outputListed);
    s.poll();
    EXPECT_TRUE(s.clients[2]->outBuffer.empty());
    EXPECT_FALSE(s.clients[2]->listing.outputListed);
    EXPECT_EQ(framesOf(c), (std::vector<Bytes>{{42}}));
    a.drain();
    EXPECT_EQ(a.rawCount, 0u);
}

TEST(FollowingPass, OutputAnEndingGivesALaterClientLeavesInTheSamePass) {
    FollowingServer s;
    auto a = std::make_unique<TestClient>(s.listenPort);
    TestClient b(s.listenPort), c(s.listenPort);
    ASSERT_TRUE(pollUntil(s, [&] { return s.clients.size() == 3; }));
    a.reset();
    ASSERT_TRUE(becomesReadable(s.clients[0]->socket));  // the close is there
    s.poll();
    ASSERT_EQ(s.clients.size(), 2u);
    EXPECT_EQ(s.clients[0]->tag, 2);
    // Client 3 had nothing to do before client 1 ended; its farewell left
    // in the same walk.
    EXPECT_TRUE(s.clients[1]->outBuffer.empty());
    EXPECT_EQ(framesOf(c), (std::vector<Bytes>{{1}}));
}

// Past the pass's share of ends the rest wait for the next passes, first in
// line there and in the order they were found, so a client found closed
// later ends later even when it comes earlier in the list.
TEST(FollowingPass, EndsBeyondThePassBoundWaitInTheOrderFound) {
    // Without a readiness set (Windows) every pass walks every client, so
    // nothing waits for a later pass.
    {
        platform::ReadinessSet set = platform::openReadinessSet();
        if (set == platform::kNoReadinessSet) GTEST_SKIP() << "passes never follow work without a readiness set";
        platform::closeReadinessSet(set);
    }
    FollowingServer s;
    s.endsPerPass = 2;
    std::vector<std::unique_ptr<TestClient>> peers;
    for (int i = 0; i < 6; ++i) peers.push_back(std::make_unique<TestClient>(s.listenPort));
    ASSERT_TRUE(pollUntil(s, [&] { return s.clients.size() == 6; }));
    for (int tag : {2, 4, 5, 6}) peers[static_cast<std::size_t>(tag - 1)].reset();
    for (std::size_t i : {1u, 3u, 4u, 5u}) ASSERT_TRUE(becomesReadable(s.clients[i]->socket));
    s.poll();
    EXPECT_EQ(s.ended, (std::vector<int>{2, 4}));
    EXPECT_EQ(s.endsWaiting(), 2u);
    ASSERT_EQ(s.clients.size(), 4u);

    peers[0].reset();
    ASSERT_TRUE(becomesReadable(s.clients[0]->socket));
    s.poll();
    EXPECT_EQ(s.ended, (std::vector<int>{2, 4, 5, 6}));
    s.poll();
    EXPECT_EQ(s.ended, (std::vector<int>{2, 4, 5, 6, 1}));
    EXPECT_EQ(s.endsWaiting(), 0u);
    ASSERT_EQ(s.clients.size(), 1u);
    EXPECT_EQ(s.clients[0]->tag, 3);
}
