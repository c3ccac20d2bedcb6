// The TCP layer alone, under a derived server that records its calls.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "net/buffered_server.h"
#include "support/loopback_delivery.h"
#include "support/test_server.h"

using support::Bytes;
using support::TestClient;

namespace {

struct Conn : BufferedSocket {
    std::uint32_t peerAddress = 0;
    int tag = 0;
};

std::string cause(CloseCause c) { return std::to_string(static_cast<int>(c)); }

class RecordingServer : public BufferedServer<Conn, BufferedSocket> {
public:
    RecordingServer() : BufferedServer(0) {}
    ~RecordingServer() override = default;

    std::vector<std::string> events;
    int nextTag = 1;

protected:
    void onAccept(Conn& c) override {
        c.tag = nextTag++;
        events.push_back("accept" + std::to_string(c.tag) + "@" + std::to_string(clients.size()));
    }
    void processClient(Conn& c) override { events.push_back("process" + std::to_string(c.tag)); }
    void onDisconnect(Conn& c) override {
        events.push_back("disconnect" + std::to_string(c.tag) + ":" + cause(c.closeCause));
    }
};

// Polls until pred holds (real time bounded), for bytes in flight on loopback.
template <typename Pred>
bool pollUntil(RecordingServer& s, Pred pred, int maxMs = 2000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s.poll();
    }
    return true;
}

// Waits until the listener holds n connections for accept, so one pass
// meets them all.
void connectionsQueued(RecordingServer& s, int n) {
    ASSERT_TRUE(support::waitPendingConnections(s.listenSocket, n));
}

// Waits (real time, bounded) until the server's end of a connection has
// something to read: data, or the peer's close.
bool readable(platform::SocketHandle s, int maxMs = 5000) {
    pollfd p{static_cast<int>(s), POLLIN, 0};
    return poll(&p, 1, maxMs) == 1;
}

// Drains the client until pred holds (real time, bounded).
template <typename Pred>
bool drainUntil(TestClient& c, Pred pred, int maxMs = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    for (;;) {
        c.drain();
        if (pred()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Passes while the client reads, until it has `want` bytes (real time
// bounded); what it read.
Bytes passUntilReceived(RecordingServer& s, TestClient& c, std::size_t want) {
    Bytes got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
        s.poll();
        std::uint8_t buf[8192];
        ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.insert(got.end(), buf, buf + n);
    }
    return got;
}

}  // namespace

TEST(BufferedServer, AcceptsEveryPendingConnectionInOnePassInOrder) {
    RecordingServer s;
    TestClient a(s.listenPort), b(s.listenPort), c(s.listenPort);
    connectionsQueued(s, 3);
    s.poll();
    EXPECT_EQ(s.events, (std::vector<std::string>{"accept1@1", "accept2@2", "accept3@3", "process1",
                                                  "process2", "process3"}));
}

TEST(BufferedServer, FortyThousandQueuedBytesLeaveInOnePass) {
    RecordingServer s;
    TestClient a(s.listenPort);
    ASSERT_TRUE(pollUntil(s, [&] { return s.clients.size() == 1; }));
    s.clients[0]->outBuffer.assign(40000, 0x5A);
    s.poll();
    EXPECT_TRUE(s.clients[0]->outBuffer.empty());
    drainUntil(a, [&] { return a.rawCount >= 40000; });
    EXPECT_EQ(a.rawCount, 40000u);
}

// Own bytes and shared pieces, through a send buffer far smaller than the
// stream, so sends stop inside pieces and at their edges.
TEST(BufferedServer, SharedPiecesLeaveByteForByteThroughASmallSendBuffer) {
    RecordingServer s;
    TestClient a(s.listenPort);
    ASSERT_TRUE(pollUntil(s, [&] { return s.clients.size() == 1; }));
    Conn& c = *s.clients[0];
    int small = 4096;
    setsockopt(static_cast<int>(c.socket), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    Bytes expected;
    for (int i = 0; i < 6; ++i) {
        Bytes own(static_cast<std::size_t>(1 + i * 777), static_cast<std::uint8_t>(i));
        c.outBuffer.insert(c.outBuffer.end(), own.begin(), own.end());
        expected.insert(expected.end(), own.begin(), own.end());
        auto piece = std::make_shared<std::vector<std::uint8_t>>(70000 + i);
        for (std::size_t k = 0; k < piece->size(); ++k) (*piece)[k] = static_cast<std::uint8_t>(k * 7 + i);
        queueShared(c, piece);
        queueShared(c, piece);  // the same piece twice in a row
        expected.insert(expected.end(), piece->begin(), piece->end());
        expected.insert(expected.end(), piece->begin(), piece->end());
    }
    countOutput(c);
    Bytes got = passUntilReceived(s, a, expected.size());
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_FALSE(hasOutput(c));
    EXPECT_EQ(s.queuedOutput, 0u);
}

// A socket whose send buffer is fixed is offered its output without a
// look; once it takes less it waits for the set to report room. While its
// client reads nothing the system holds no more than the buffer, and once
// it reads again the stream arrives whole and in order.
TEST(BufferedServer, AFixedSendBufferWaitsForRoomAndHoldsNoMoreThanItself) {
    RecordingServer s;
    s.sendBufferBytes = 16384;
    TestClient a(s.listenPort);
    int small = 4096;
    setsockopt(a.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(pollUntil(s, [&] { return s.clients.size() == 1; }));
    Conn& c = *s.clients[0];
    ASSERT_TRUE(c.listing.fixedSendBuffer);
    Bytes expected(300000);
    for (std::size_t k = 0; k < expected.size(); ++k) expected[k] = static_cast<std::uint8_t>(k * 13 + k / 251);
    c.outBuffer.assign(expected.begin(), expected.begin() + 100000);
    auto piece = std::make_shared<std::vector<std::uint8_t>>(expected.begin() + 100000, expected.end());
    queueShared(c, piece);
    countOutput(c);
    for (int i = 0; i < 20; ++i) {
        s.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(c.listing.awaitingRoom);
    EXPECT_TRUE(hasOutput(c));
    int held = 0;
    int buffer = 0;
    socklen_t length = sizeof buffer;
    ASSERT_EQ(ioctl(static_cast<int>(c.socket), SIOCOUTQ, &held), 0);
    ASSERT_EQ(getsockopt(static_cast<int>(c.socket), SOL_SOCKET, SO_SNDBUF, &buffer, &length), 0);
    EXPECT_GT(held, 0);
    EXPECT_LE(held, buffer);

    Bytes got = passUntilReceived(s, a, expected.size());
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_FALSE(c.listing.awaitingRoom);
    EXPECT_EQ(s.queuedOutput, 0u);
}

// A connection handed over by another process gets the send buffer this
// process's setting fixes, whether its socket was watched ahead or not.
TEST(BufferedServer, AnAdoptedConnectionGetsTheFixedSendBuffer) {
    for (bool ahead : {true, false}) {
        SCOPED_TRACE(ahead ? "watched ahead" : "adopted at once");
        RecordingServer from;
        TestClient a(from.listenPort);
        ASSERT_TRUE(pollUntil(from, [&] { return from.clients.size() == 1; }));
        RecordingServer s;
        s.sendBufferBytes = 32768;
        auto c = std::make_unique<Conn>();
        c->socket = dup(static_cast<int>(from.clients[0]->socket));
        if (ahead) s.watchAhead(c->socket);
        s.adoptClient(std::move(c));
        ASSERT_EQ(s.clients.size(), 1u);
        EXPECT_TRUE(s.clients[0]->listing.fixedSendBuffer);
        int buffer = 0;
        socklen_t length = sizeof buffer;
        ASSERT_EQ(getsockopt(static_cast<int>(s.clients[0]->socket), SOL_SOCKET, SO_SNDBUF, &buffer, &length), 0);
        EXPECT_EQ(buffer, 2 * 32768);  // Linux doubles what it is given
    }
}

// Past its send budget a pass leaves the rest queued for the next one.
TEST(BufferedServer, APassSendsNoMoreThanItsBudget) {
    RecordingServer s;
    s.outputLimits.passSendBytes = 1000;
    TestClient a(s.listenPort), b(s.listenPort);
    ASSERT_TRUE(pollUntil(s, [&] { return s.clients.size() == 2; }));
    s.clients[0]->outBuffer.assign(800, 1);
    s.clients[1]->outBuffer.assign(800, 2);
    s.poll();
    EXPECT_TRUE(s.clients[0]->outBuffer.empty());
    EXPECT_EQ(s.clients[1]->outBuffer.size(), 600u);
    s.poll();
    EXPECT_TRUE(s.clients[1]->outBuffer.empty());
    drainUntil(b, [&] { return b.rawCount >= 800; });
    EXPECT_EQ(b.rawCount, 800u);
}

// The listen queue is taken a bounded number at a time, in order.
TEST(BufferedServer, APassAcceptsNoMoreThanItsBound) {
    RecordingServer s;
    s.acceptsPerPass = 2;
    TestClient a(s.listenPort), b(s.listenPort), c(s.listenPort);
    connectionsQueued(s, 3);
    s.poll();
    EXPECT_EQ(s.clients.size(), 2u);
    s.poll();
    EXPECT_EQ(s.clients.size(), 3u);
    EXPECT_EQ(s.events[0], "accept1@1");
    EXPECT_EQ(s.events[1], "accept2@2");
}

TEST(BufferedServer, FullChunkIsFollowedByAnotherReceiveInTheSamePass) {
    RecordingServer s;
    TestClient a(s.listenPort);
    ASSERT_TRUE(pollUntil(s, [&] { return s.clients.size() == 1; }));
    a.sendRaw(Bytes(20000, 1));  // returns once the bytes are at the server's end
    s.poll();
    EXPECT_EQ(s.clients[0]->inBuffer.size(), 20000u);
}

TEST(BufferedServer, PeerCloseEndsTheConnectionOnceBeforeProcessing) {
    RecordingServer s;
    auto a = std::make_unique<TestClient>(s.listenPort);
    TestClient b(s.listenPort);
    connectionsQueued(s, 2);
    s.poll();
    ASSERT_EQ(s.clients.size(), 2u);
    s.events.clear();
    a.reset();
    ASSERT_TRUE(readable(s.clients[0]->socket));
    s.poll();
    s.poll();
    EXPECT_EQ(s.events, (std::vector<std::string>{"disconnect1:" + cause(CloseCause::peerClosed), "process2", "process2"}));
    ASSERT_EQ(s.clients.size(), 1u);
    EXPECT_EQ(s.clients[0]->tag, 2);
}

TEST(BufferedServer, RemovingTheSecondOfThreeKeepsTheOrder) {
    RecordingServer s;
    TestClient a(s.listenPort);
    auto b = std::make_unique<TestClient>(s.listenPort);
    TestClient c(s.listenPort);
    connectionsQueued(s, 3);
    s.poll();
    ASSERT_EQ(s.clients.size(), 3u);
    s.events.clear();
    b.reset();
    ASSERT_TRUE(readable(s.clients[1]->socket));
    s.poll();
    EXPECT_EQ(s.events, (std::vector<std::string>{"disconnect2:" + cause(CloseCause::peerClosed), "process1", "process3"}));
    ASSERT_EQ(s.clients.size(), 2u);
    EXPECT_EQ(s.clients[0]->tag, 1);
    EXPECT_EQ(s.clients[1]->tag, 3);
}

TEST(BufferedServer, ClosingClientIsFlushedThenRemovedInTheSamePass) {
    RecordingServer s;
    TestClient a(s.listenPort);
    ASSERT_TRUE(pollUntil(s, [&] { return s.clients.size() == 1; }));
    s.clients[0]->outBuffer = {1, 0, 3};
    s.clients[0]->closing = true;
    s.events.clear();
    s.poll();
    EXPECT_EQ(s.events, (std::vector<std::string>{"disconnect1:" + cause(CloseCause::afterFlush)}));
    EXPECT_TRUE(s.clients.empty());
    drainUntil(a, [&] { return !a.inbox.empty(); });
    EXPECT_EQ(a.inbox, (std::vector<Bytes>{{3}}));
}

// An urgent byte ends the connection as an exceptional condition, also when
// the socket reads as readable beside it (the peer's close here; Linux under
// memory pressure, for the byte alone): the receive that follows reads past
// the byte and the kernel forgets it, so what the pass saw must count.
TEST(BufferedServer, OutOfBandDataIsAnExceptionalCondition) {
    for (bool closeAfter : {false, true}) {
        SCOPED_TRACE(closeAfter ? "then the peer's close" : "alone");
        RecordingServer s;
        TestClient a(s.listenPort);
        ASSERT_TRUE(pollUntil(s, [&] { return s.clients.size() == 1; }));
        char x = '!';
        ASSERT_EQ(send(a.fd, &x, 1, MSG_OOB), 1);
        if (closeAfter) {
            ASSERT_EQ(shutdown(a.fd, SHUT_WR), 0);
        }
        // Everything is there before the pass looks.
        ASSERT_TRUE(support::waitDelivered(a.fd));
        ASSERT_TRUE(pollUntil(s, [&] { return s.clients.empty(); }));
        EXPECT_EQ(s.events.back(), "disconnect1:" + cause(CloseCause::exception));
    }
}

TEST(BufferedServer, ClientThatStopsReadingIsEndedPastTheOutputBound) {
    RecordingServer s;
    TestClient a(s.listenPort);
    int small = 4096;
    setsockopt(a.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(pollUntil(s, [&] { return s.clients.size() == 1; }));
    // Keep queueing, as a game server would, until the bound is passed
    // (the kernel's own buffers take the first few MiB).
    for (int i = 0; i < 4000 && !s.clients.empty(); ++i) {
        auto& out = s.clients[0]->outBuffer;
        out.insert(out.end(), 64 * 1024, 7);
        s.poll();
    }
    ASSERT_TRUE(s.clients.empty());
    EXPECT_EQ(s.events.back(), "disconnect1:" + cause(CloseCause::outputLimit));
}

TEST(BufferedServer, InputIsReadInBoundedSlicesAndEndedPastTheInputBound) {
    RecordingServer s;
    TestClient a(s.listenPort);
    ASSERT_TRUE(pollUntil(s, [&] { return s.clients.size() == 1; }));
    std::thread sender([&] { a.sendRaw(Bytes(kMaxInputBytes + 300 * 1024, 9)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.poll();
    if (!s.clients.empty()) {
        EXPECT_LE(s.clients[0]->inBuffer.size(), kMaxReceivePerPass + kReceiveChunk);
    }
    EXPECT_TRUE(pollUntil(s, [&] { return s.clients.empty(); }, 5000));
    sender.join();
    EXPECT_EQ(s.events.back(), "disconnect1:" + cause(CloseCause::inputLimit));
}

TEST(BufferedServer, ServesDescriptorsAbove1024) {
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_max < 1200) GTEST_SKIP() << "descriptor limit too low to test";
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max < 4096 ? lim.rlim_max : 4096;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    std::vector<int> filler;
    while (filler.empty() || filler.back() < 1100) filler.push_back(open("/dev/null", O_RDONLY));

    RecordingServer s;
    TestClient a(s.listenPort);
    ASSERT_TRUE(pollUntil(s, [&] { return s.clients.size() == 1; }));
    EXPECT_GT(s.clients[0]->socket, 1024);
    a.sendRaw(Bytes(10, 3));
    EXPECT_TRUE(pollUntil(s, [&] { return s.clients[0]->inBuffer.size() == 10; }));
    s.clients[0]->outBuffer = {4, 5};
    s.poll();
    drainUntil(a, [&] { return a.rawCount >= 2; });
    EXPECT_EQ(a.rawCount, 2u);

    for (int fd : filler) close(fd);
    setrlimit(RLIMIT_NOFILE, &lim);
}

// With a lowered soft limit on open files, the connection the process has
// no descriptor for is taken on the spare and closed, so its client sees
// the end at once instead of waiting in the listen queue.
TEST(BufferedServer, ConnectionBeyondTheOpenFileLimitIsClosedNotLeftWaiting) {
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    RecordingServer s;
    TestClient a(s.listenPort), b(s.listenPort), c(s.listenPort);
    connectionsQueued(s, 3);
    // Room for exactly one more descriptor: a's.
    int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit lowered = lim;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    s.poll();
    s.poll();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);

    EXPECT_EQ(s.clients.size(), 1u);
    EXPECT_EQ(s.refusedForDescriptors, 2u);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((b.drain() || c.drain()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(b.closed());
    EXPECT_TRUE(c.closed());
    EXPECT_TRUE(a.drain());

    // Once descriptors are free again, connections are taken as before: the
    // spare was kept.
    TestClient d(s.listenPort);
    ASSERT_TRUE(pollUntil(s, [&] { return s.clients.size() == 2; }));
    EXPECT_EQ(s.refusedForDescriptors, 2u);
}
