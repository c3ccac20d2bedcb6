#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <vector>

#include "settings/server_config.h"
#include "support/test_server.h"

using namespace support;

namespace {

// A UDP socket on a loopback address that sends datagrams to the server.
class UdpSender {
public:
    explicit UdpSender(const char* localAddress = "127.0.0.1") {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        inet_pton(AF_INET, localAddress, &addr.sin_addr);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("udp bind failed");
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~UdpSender() { close(fd); }
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    void send(std::uint16_t toPort, const Bytes& bytes) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(toPort);
        ssize_t n = sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                           sizeof to);
        if (n != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("sendto failed");
    }

    int fd = -1;
    std::uint16_t port = 0;
};

Bytes association(std::int32_t id, std::int32_t key) { return Msg().raw("KRVK").i32(id).i32(key); }

class UdpAssociation : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) tcp.push_back(ts.connect());
        // Fixed keys: a key cut short reads as 0, which a random key could be.
        for (std::size_t i = 0; i < 3; ++i) ctx(i).key = 1234 + static_cast<std::int32_t>(i);
    }
    Client& ctx(std::size_t i) { return ts.context(i); }
    // Datagrams on loopback arrive in the order sent: once a good datagram
    // for the marker client (the last one) has been handled, every datagram
    // sent before it has been too.
    void sync(const UdpSender& from) {
        Client& marker = ctx(2);
        ASSERT_FALSE(marker.udpAssociated);
        from.send(ts.port(), association(marker.id, marker.key));
        ASSERT_TRUE(ts.pumpUntil([&] { return marker.udpAssociated; }));
    }

    TestServer ts;
    std::vector<std::unique_ptr<TestClient>> tcp;
};

}  // namespace

TEST_F(UdpAssociation, FirstGoodDatagramSetsThePortLaterOnesChangeNothing) {
    ASSERT_NE(ts.server().udpSocket, platform::kInvalidSocket);
    Client& a = ctx(0);
    const std::uint32_t address = a.udpAddress;
    UdpSender first, second;
    first.send(ts.port(), association(a.id, a.key));
    ASSERT_TRUE(ts.pumpUntil([&] { return a.udpAssociated; }));
    EXPECT_EQ(a.udpPort, first.port);
    EXPECT_EQ(a.udpAddress, address);

    second.send(ts.port(), association(a.id, a.key));
    sync(second);
    EXPECT_EQ(a.udpPort, first.port);
    EXPECT_EQ(ctx(1).udpPort, 0);
    EXPECT_FALSE(ctx(1).udpAssociated);
}

TEST_F(UdpAssociation, DatagramsThatDoNotMatchAreIgnored) {
    Client& a = ctx(0);
    Bytes longOne = association(a.id, a.key);
    longOne.resize(1601, 'p');  // more than the receive buffer: a failed receive
    struct Case {
        const char* what;
        Bytes datagram;
        const char* from;
    };
    const std::vector<Case> cases = {
        {"wrong key", association(a.id, a.key ^ 1), "127.0.0.1"},
        {"magic only", bytesOf("KRVK"), "127.0.0.1"},
        {"short magic", bytesOf("KRV"), "127.0.0.1"},
        {"wrong magic", Msg().raw("KRVX").i32(a.id).i32(a.key), "127.0.0.1"},
        {"no client has the id", association(ctx(2).id + 100, a.key), "127.0.0.1"},
        {"key cut short", Msg().raw("KRVK").i32(a.id).u16(static_cast<std::uint16_t>(a.key)),
         "127.0.0.1"},
        {"longer than the buffer", longOne, "127.0.0.1"},
        {"another source address", association(a.id, a.key), "127.0.0.2"},
    };
    UdpSender marker;
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        UdpSender sender(tc.from);
        sender.send(ts.port(), tc.datagram);
        sync(marker);
        EXPECT_FALSE(a.udpAssociated);
        EXPECT_EQ(a.udpPort, 0);
        ctx(2).udpAssociated = false;  // the marker again, for the next case
    }
    // After all of them a good one still works, and what follows the key
    // is ignored.
    Bytes good = association(a.id, a.key);
    good.resize(1600, 'p');
    UdpSender sender;
    sender.send(ts.port(), good);
    ASSERT_TRUE(ts.pumpUntil([&] { return a.udpAssociated; }));
    EXPECT_EQ(a.udpPort, sender.port);
}

TEST_F(UdpAssociation, EveryWaitingDatagramIsHandledInOneTickInArrivalOrder) {
    UdpSender p1, p2, p3;
    p1.send(ts.port(), association(ctx(0).id, ctx(0).key));
    p2.send(ts.port(), association(ctx(0).id, ctx(0).key));
    p3.send(ts.port(), association(ctx(1).id, ctx(1).key));
    ts.tick();
    EXPECT_TRUE(ctx(0).udpAssociated);
    EXPECT_TRUE(ctx(1).udpAssociated);
    EXPECT_EQ(ctx(0).udpPort, p1.port);
    EXPECT_EQ(ctx(1).udpPort, p3.port);
}

// Clients are found by id: one whose id a newer connection shares (ids
// wrap) is told apart by its key, and one that has left is found no more.
TEST_F(UdpAssociation, SharedIdsAreToldApartByKeyAndALeftClientIsGone) {
    Client& a = ctx(0);
    ts.server().nextClientId = static_cast<std::uint32_t>(a.id) - 1;
    tcp.push_back(ts.connect());
    Client& twin = ctx(3);
    ASSERT_EQ(twin.id, a.id);
    twin.key = a.key + 100;

    UdpSender sender;
    sender.send(ts.port(), association(twin.id, twin.key));
    ASSERT_TRUE(ts.pumpUntil([&] { return twin.udpAssociated; }));
    EXPECT_FALSE(a.udpAssociated);

    const std::int32_t id = a.id, key = a.key;
    Client& later = ctx(2);
    tcp[0].reset();
    ASSERT_TRUE(ts.pumpUntil([&] { return ts.server().clients.size() == 3; }));
    sender.send(ts.port(), association(id, key));
    sender.send(ts.port(), association(later.id, later.key));
    ASSERT_TRUE(ts.pumpUntil([&] { return later.udpAssociated; }));
    EXPECT_EQ(ts.server().clientsById.count(id), 1u);
}

// A UDP port someone else holds is reported once; TCP goes on working.
TEST(UdpAssociationSocket, TakenPortLeavesTcpWorking) {
    TestServer ts;
    std::unique_ptr<KorvakServer> server;
    platform::CapturingConsole console;
    std::uint16_t port = 0;
    std::vector<std::unique_ptr<UdpSender>> holders;
    // The UDP port a holder got may be taken for TCP; try another then.
    for (int attempt = 0; attempt < 20 && !server; ++attempt) {
        holders.push_back(std::make_unique<UdpSender>());
        port = holders.back()->port;
        console.text.clear();
        server = std::make_unique<KorvakServer>(
            ServerSetup{ts.config, ts.whitelist, ts.messages, ts.clock, console, ts.dir.path, port});
        if (server->listenSocket == platform::kInvalidSocket) server.reset();
    }
    ASSERT_TRUE(server);
    EXPECT_EQ(server->listenPort, port);
    EXPECT_EQ(server->udpSocket, platform::kInvalidSocket);
    EXPECT_EQ(console.text, "Cannot bind UDP port " + std::to_string(port) + ": " +
                                platform::socketErrorText(EADDRINUSE) + "\n");

    TestClient client(port);
    for (int i = 0; i < 200 && server->clients.empty(); ++i) {
        server->tick();
        usleep(1000);
    }
    ASSERT_EQ(server->clients.size(), 1u);
    Client& c = *server->clients[0];
    holders.back()->send(port, association(c.id, c.key));
    for (int i = 0; i < 20; ++i) server->tick();
    EXPECT_FALSE(c.udpAssociated);
}

TEST(UdpAssociationSocket, ServerPortIsSharedWithTheListener) {
    TestServer ts;
    EXPECT_NE(ts.server().udpSocket, platform::kInvalidSocket);
    EXPECT_EQ(ts.console.text.find("UDP"), std::string::npos);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(ts.port());
    // The port is held for UDP by the server.
    int other = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_NE(bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(other);
}
