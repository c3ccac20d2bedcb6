// The bounds on queued output: the slow-reader rule per client and the
// bound on all clients' output together, over loopback clients that never
// read, with the pass's time given by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/socket.h>
#include <thread>

#include "net/buffered_server.h"
#include "net/frame.h"
#include "support/test_server.h"

using support::TestClient;

namespace {

struct Conn : BufferedSocket {
    std::uint32_t peerAddress = 0;
};

class QuietServer : public BufferedServer<Conn, BufferedSocket> {
public:
    QuietServer() : BufferedServer(0) {}
    std::vector<CloseCause> ended;  // cause of every connection that ended

protected:
    void onAccept(Conn&) override {}
    void processClient(Conn&) override {}
    void onDisconnect(Conn& c) override { ended.push_back(c.closeCause); }
};

// A client that never reads, with the kernel's buffers on both sides made
// small, so what the server queues stays queued.
std::unique_ptr<TestClient> neverReader(QuietServer& s, std::uint64_t now) {
    auto c = std::make_unique<TestClient>(s.listenPort);
    int small = 4096;
    setsockopt(c->fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::size_t before = s.clients.size();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (s.clients.size() == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s.poll(now);
    }
    if (s.clients.size() > before)
        setsockopt(static_cast<int>(s.clients.back()->socket), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    return c;
}

// Queues about `kib` KiB as 60 KiB frames, the way the game server queues.
void queue(BufferedSocket& c, std::size_t kib) {
    PacketWriter w;
    std::vector<std::uint8_t> block(60 * 1024, 0x42);
    w.writeBytes(block.data(), block.size());
    for (std::size_t q = 0; q < kib; q += 60) queueFrame(c, w);
}

}  // namespace

TEST(OutputLimits, QueueAboveTheSlowReaderBoundForItsWholeTimeEndsTheClient) {
    QuietServer s;
    const std::uint64_t t0 = 1000000;
    auto a = neverReader(s, t0);  // stays above the bound
    auto b = neverReader(s, t0);  // falls below once: its time starts again
    ASSERT_EQ(s.clients.size(), 2u);
    Conn& slow = *s.clients[0];
    Conn& recovering = *s.clients[1];
    queue(slow, 900);
    queue(recovering, 900);
    s.poll(t0);
    s.poll(t0 + 5000);
    recovering.outBuffer.clear();  // as if it had read everything
    s.poll(t0 + 5001);
    queue(recovering, 900);
    s.poll(t0 + 6000);
    s.poll(t0 + 9999);
    EXPECT_TRUE(s.ended.empty());
    s.poll(t0 + 10000);
    EXPECT_EQ(s.ended, (std::vector<CloseCause>{CloseCause::slowReader}));
    s.poll(t0 + 15999);
    EXPECT_EQ(s.ended.size(), 1u);
    s.poll(t0 + 16000);
    EXPECT_EQ(s.ended, (std::vector<CloseCause>{CloseCause::slowReader, CloseCause::slowReader}));
    EXPECT_EQ(s.slowReaderEnds, 2u);
    EXPECT_EQ(s.queuedOutput, 0u);
}

TEST(OutputLimits, PastTheTotalBoundTheLargestQueuesAreEndedFirst) {
    QuietServer s;
    s.outputLimits.slowReaderBytes = 0;
    s.outputLimits.totalBytes = 1024 * 1024;
    auto a = neverReader(s, 1);
    auto b = neverReader(s, 1);
    auto c = neverReader(s, 1);
    auto d = neverReader(s, 1);
    ASSERT_EQ(s.clients.size(), 4u);
    queue(*s.clients[0], 400);
    queue(*s.clients[1], 900);
    queue(*s.clients[2], 60);
    queue(*s.clients[3], 700);
    // Counted as queued, without a walk over the clients.
    EXPECT_GT(s.queuedOutput, 2000u * 1024);
    s.poll(1);
    // 900 and 700 KiB had to go; 400 + 60 KiB are within the bound.
    EXPECT_EQ(s.ended, (std::vector<CloseCause>{CloseCause::outputTotal, CloseCause::outputTotal}));
    EXPECT_EQ(s.outputTotalEnds, 2u);
    ASSERT_EQ(s.clients.size(), 2u);
    EXPECT_LE(s.queuedOutput, s.outputLimits.totalBytes);
    EXPECT_GT(s.clients[0]->outBuffer.size(), s.clients[1]->outBuffer.size());

    // What leaves, by sending or with its connection, leaves the total.
    a.reset();
    c.reset();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!s.clients.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s.poll(1);
    }
    EXPECT_TRUE(s.clients.empty());
    EXPECT_EQ(s.queuedOutput, 0u);
}

// A client that stops reading would otherwise have the system grow its
// buffer to megabytes, and two thousand of them put every connection of the
// machine under TCP memory pressure.
TEST(OutputLimits, SendBufferKiBFixesTheSystemsBufferOfEveryGameClient) {
    auto files = support::defaultFiles();
    files["server.cfg"] = "sendBufferKiB=256\n";
    support::TestServer ts(files);
    TestClient client(ts.port());
    for (int i = 0; i < 2000 && ts.server().clients.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ts.tick();
    }
    ASSERT_EQ(ts.server().clients.size(), 1u);
    int size = 0;
    socklen_t length = sizeof size;
    ASSERT_EQ(getsockopt(static_cast<int>(ts.server().clients[0]->socket), SOL_SOCKET, SO_SNDBUF, &size,
                         &length),
              0);
    // Linux doubles what it is given, for its own bookkeeping.
    EXPECT_EQ(size, 2 * 256 * 1024);
}
