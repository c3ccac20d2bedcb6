// The socket layer's promises, which the TCP layer and the UDP association
// build on and which Winsock and POSIX sockets keep in different ways: the
// same tests run on both.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/random.h"

using namespace platform;

namespace {

using Steady = std::chrono::steady_clock;

// Waits (real time, bounded) until the readiness test finds the condition.
bool becomes(SocketHandle s, Readiness what, int maxMs = 2000) {
    auto deadline = Steady::now() + std::chrono::milliseconds(maxMs);
    while (testReadiness(s, what) <= 0) {
        if (Steady::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Closes its socket when it goes.
struct Sock {
    explicit Sock(SocketHandle h = kInvalidSocket) : s(h) {}
    ~Sock() { closeSocket(s); }
    Sock(const Sock&) = delete;
    Sock& operator=(const Sock&) = delete;
    SocketHandle s;
};

SocketHandle listenerOn(std::uint16_t port) {
    SocketHandle s = openTcpSocket();
    if (s == kInvalidSocket) return s;
    if (!setAddressReuse(s) || !bindAnyAddress(s, port) || !listenOn(s, 5)) {
        closeSocket(s);
        return kInvalidSocket;
    }
    return s;
}

// A connected loopback pair: the client end and the accepted end.
struct Pair {
    Pair() {
        startNetworking();
        port = boundPort(listener.s);
        connectTo(client.s, loopbackAddress(), port);
        if (becomes(listener.s, Readiness::Readable)) {
            std::uint32_t peer = 0;
            server.s = acceptConnection(listener.s, peer);
            peerAddress = peer;
        }
        becomes(client.s, Readiness::Writable);
    }
    Sock listener{listenerOn(0)};
    Sock client{openTcpSocket()};
    Sock server;
    std::uint16_t port = 0;
    std::uint32_t peerAddress = 0;
};

IoResult sendText(SocketHandle s, const std::string& text) {
    return sendBytes(s, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

SocketHandle udpOn(std::uint16_t port) {
    SocketHandle s = openUdpSocket();
    if (s != kInvalidSocket && !bindAnyAddress(s, port)) {
        closeSocket(s);
        return kInvalidSocket;
    }
    return s;
}

struct Datagram {
    IoResult result;
    std::string bytes;
    std::uint16_t port = 0;
};

// Everything the readiness test offers right now.
std::vector<Datagram> receiveAll(SocketHandle s, std::size_t capacity = 1600) {
    std::vector<Datagram> out;
    std::vector<std::uint8_t> buf(capacity);
    while (testReadiness(s, Readiness::Readable) > 0 && out.size() < 100) {
        Datagram d;
        std::uint32_t address = 0;
        d.result = receiveDatagram(s, buf.data(), buf.size(), address, d.port);
        if (d.result.wouldBlock) break;
        if (d.result.ok) d.bytes.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(d.result.bytes));
        out.push_back(d);
    }
    return out;
}

}  // namespace

TEST(Net, ReadinessFollowsTheDataAndReceivesNeverWait) {
    Pair p;
    ASSERT_NE(p.server.s, kInvalidSocket);
    EXPECT_EQ(p.peerAddress, loopbackAddress());
    EXPECT_EQ(testReadiness(p.server.s, Readiness::Readable), 0);
    EXPECT_GT(testReadiness(p.server.s, Readiness::Writable), 0);
    EXPECT_EQ(testReadiness(p.server.s, Readiness::Exceptional), 0);
    std::uint8_t buf[64];
    IoResult none = receiveBytes(p.server.s, buf, sizeof buf);
    EXPECT_TRUE(none.wouldBlock);
    EXPECT_FALSE(none.ok);
    // Nothing pending on the listener: accepting reports failure at once.
    std::uint32_t peer = 0;
    EXPECT_EQ(acceptConnection(p.listener.s, peer), kInvalidSocket);

    IoResult sent = sendText(p.client.s, "hello");
    ASSERT_TRUE(sent.ok);
    EXPECT_EQ(sent.bytes, 5u);
    ASSERT_TRUE(becomes(p.server.s, Readiness::Readable));
    IoResult got = receiveBytes(p.server.s, buf, sizeof buf);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got.bytes), "hello");
    EXPECT_EQ(testReadiness(p.server.s, Readiness::Exceptional), 0);
}

TEST(Net, PeerCloseReadsAsReadableWithZeroBytes) {
    Pair p;
    ASSERT_NE(p.server.s, kInvalidSocket);
    closeSocket(p.client.s);
    p.client.s = kInvalidSocket;
    ASSERT_TRUE(becomes(p.server.s, Readiness::Readable));
    std::uint8_t buf[16];
    IoResult r = receiveBytes(p.server.s, buf, sizeof buf);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(testReadiness(p.server.s, Readiness::Exceptional), 0);
}

TEST(Net, UrgentByteIsAnExceptionalCondition) {
    Pair p;
    ASSERT_NE(p.server.s, kInvalidSocket);
    ASSERT_TRUE(sendUrgentByte(p.client.s, 0x42).ok);
    EXPECT_TRUE(becomes(p.server.s, Readiness::Exceptional));
}

TEST(Net, WritesToAVanishedPeerFailWithoutEndingTheProcess) {
    Pair p;
    ASSERT_NE(p.server.s, kInvalidSocket);
    closeSocket(p.client.s);
    p.client.s = kInvalidSocket;
    ASSERT_TRUE(becomes(p.server.s, Readiness::Readable));
    // The first write may still be taken; the peer's reset fails a later one.
    std::vector<std::uint8_t> chunk(16384, 7);
    bool failed = false;
    auto deadline = Steady::now() + std::chrono::seconds(2);
    while (!failed && Steady::now() < deadline) {
        IoResult r = sendBytes(p.server.s, chunk.data(), chunk.size());
        failed = !r.ok && !r.wouldBlock;
        if (failed) {
            EXPECT_NE(r.error, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(failed);
}

TEST(Net, RefusedConnectionSettlesWithAnError) {
    // A port bound but not listening refuses connections, and while it is
    // held no other test's listener can be given it.
    startNetworking();
    Sock held(openTcpSocket());
    ASSERT_TRUE(bindAnyAddress(held.s, 0));
    const std::uint16_t freePort = boundPort(held.s);
    Sock c(openTcpSocket());
    if (connectTo(c.s, loopbackAddress(), freePort)) {
        // Winsock reports the refusal as an exceptional condition, POSIX
        // as writability; either way the settled error says so.
        auto deadline = Steady::now() + std::chrono::seconds(5);
        while (testReadiness(c.s, Readiness::Writable) <= 0 &&
               testReadiness(c.s, Readiness::Exceptional) <= 0 && Steady::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_NE(pendingError(c.s), 0);
    }
}

TEST(Net, ListenerPortIsExclusiveButRebindsAfterItsConnectionsEnd) {
    std::uint16_t port = 0;
    {
        Pair p;
        ASSERT_NE(p.server.s, kInvalidSocket);
        port = p.port;
        // A second listener on a port in use fails.
        Sock second(openTcpSocket());
        setAddressReuse(second.s);
        EXPECT_FALSE(bindAnyAddress(second.s, port));
        // The server side closes first, so its end lingers (TIME_WAIT).
        ASSERT_TRUE(sendText(p.server.s, "bye").ok);
        closeSocket(p.server.s);
        p.server.s = kInvalidSocket;
        ASSERT_TRUE(becomes(p.client.s, Readiness::Readable));
    }
    // A restarted server gets its port back at once.
    Sock again(listenerOn(port));
    EXPECT_NE(again.s, kInvalidSocket) << socketErrorText(lastSocketError());
}

TEST(Net, OversizedDatagramFailsAloneAndSourcePortIsReported) {
    startNetworking();
    Sock server(udpOn(0));
    Sock sender(udpOn(0));
    ASSERT_NE(server.s, kInvalidSocket);
    ASSERT_NE(sender.s, kInvalidSocket);
    const std::uint16_t port = boundPort(server.s);
    std::vector<std::uint8_t> big(2000, 'x');
    const std::string small("KRVK\x05\0\0\0", 8);
    ASSERT_TRUE(sendDatagram(sender.s, big.data(), big.size(), loopbackAddress(), port).ok);
    ASSERT_TRUE(sendDatagram(sender.s, reinterpret_cast<const std::uint8_t*>(small.data()),
                             small.size(), loopbackAddress(), port)
                    .ok);
    // The two may become readable one after the other.
    std::vector<Datagram> got;
    auto deadline = Steady::now() + std::chrono::seconds(5);
    while (got.size() < 2 && Steady::now() < deadline) {
        ASSERT_TRUE(becomes(server.s, Readiness::Readable));
        for (Datagram& d : receiveAll(server.s)) got.push_back(d);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[0].result.ok);
    EXPECT_NE(got[0].result.error, 0);
    EXPECT_TRUE(got[1].result.ok);
    EXPECT_EQ(got[1].bytes, small);
    EXPECT_EQ(got[1].port, boundPort(sender.s));
}

TEST(Net, RefusedDatagramNeverFailsALaterReceive) {
    // Winsock would fail the next recvfrom with WSAECONNRESET after the
    // ICMP port-unreachable for a datagram this socket sent.
    startNetworking();
    Sock server(udpOn(0));
    Sock other(udpOn(0));
    ASSERT_NE(server.s, kInvalidSocket);
    std::uint16_t closedPort = 0;
    {
        Sock gone(udpOn(0));
        closedPort = boundPort(gone.s);
    }
    const std::uint8_t ping[] = {'p'};
    ASSERT_TRUE(sendDatagram(server.s, ping, 1, loopbackAddress(), closedPort).ok);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::uint8_t hello[] = {'h', 'i'};
    ASSERT_TRUE(sendDatagram(other.s, hello, 2, loopbackAddress(), boundPort(server.s)).ok);
    ASSERT_TRUE(becomes(server.s, Readiness::Readable));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<Datagram> got = receiveAll(server.s);
    ASSERT_FALSE(got.empty());
    for (const Datagram& d : got) EXPECT_TRUE(d.result.ok) << socketErrorText(d.result.error);
    EXPECT_EQ(got.back().bytes, "hi");
}

TEST(Net, ErrorTextsAreOneLine) {
    for (int code : {0, 10054, 104, 111}) {
        std::string text = socketErrorText(code);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
}

TEST(PlatformClock, TicksAreMillisecondsAndLocalTimeIsACalendarTime) {
    const std::uint64_t before = monotonicMs();
    sleepMs(60);
    const std::uint64_t elapsed = monotonicMs() - before;
    // Coarse system tick counters may lag a timer period behind.
    EXPECT_GE(elapsed, 40u);
    EXPECT_LT(elapsed, 5000u);
    LocalTime t = localTimeNow();
    EXPECT_GE(t.year, 2020);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12);
    EXPECT_TRUE(t.day >= 1 && t.day <= 31);
    EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
    EXPECT_TRUE(t.minute >= 0 && t.minute <= 59);
}

TEST(PlatformRandom, SecureBytesDifferBetweenDraws) {
    std::uint8_t a[32] = {};
    std::uint8_t b[32] = {};
    ASSERT_TRUE(secureRandomBytes(a, sizeof a));
    ASSERT_TRUE(secureRandomBytes(b, sizeof b));
    EXPECT_NE(std::string(a, a + 32), std::string(b, b + 32));
    EXPECT_TRUE(secureRandomBytes(a, 0));
}
