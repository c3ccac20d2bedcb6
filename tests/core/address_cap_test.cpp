#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "protocol/message_types.h"
#include "support/test_server.h"

using namespace support;

namespace {

bool anyClosing(TestServer& ts) {
    for (auto& c : ts.server().clients)
        if (c->closing) return true;
    return false;
}

}  // namespace

TEST(AddressCap, NoCapByDefault) {
    TestServer ts;
    EXPECT_EQ(ts.server().settings.maxClientsPerAddress, 0u);
    std::vector<std::unique_ptr<TestClient>> conns;
    for (int i = 0; i < 6; ++i) conns.push_back(ts.connect());
    ts.tick(3);
    EXPECT_EQ(ts.server().clients.size(), 6u);
    EXPECT_FALSE(anyClosing(ts));
}

// Loopback counts like any address: the connection past the cap is told
// why and closed, and a place that frees up can be taken again.
TEST(AddressCap, TheConnectionPastTheCapIsRefused) {
    auto files = defaultFiles();
    files["server.cfg"] = "maxClientsPerAddress=2\n";
    TestServer ts(files);
    auto first = ts.connect();
    auto second = ts.connect();
    // Refused in the pass that accepts it, so connect() would wait for it.
    auto third = std::make_unique<TestClient>(ts.port());
    const Bytes refusal = Msg().byte(kServerKick).byte(0).str("T55");
    EXPECT_EQ(ts.nextFrame(*third), refusal);
    ASSERT_TRUE(ts.pumpUntil([&] { return !third->drain(); }));
    EXPECT_EQ(ts.server().clients.size(), 2u);
    EXPECT_FALSE(anyClosing(ts));
    EXPECT_NE(ts.console.text.find("Kicked : T55\n"), std::string::npos);
    EXPECT_EQ(ts.server().counters.kicks[static_cast<std::size_t>(KickCause::limit)], 1u);

    // The refused connection took no place with it; one that leaves frees one.
    auto fourth = std::make_unique<TestClient>(ts.port());
    EXPECT_EQ(ts.nextFrame(*fourth), refusal);
    first.reset();
    ASSERT_TRUE(ts.pumpUntil([&] { return ts.server().clients.size() == 1; }));
    auto fifth = ts.connect();
    ts.tick(3);
    EXPECT_EQ(ts.server().clients.size(), 2u);
    EXPECT_FALSE(anyClosing(ts));
    EXPECT_EQ(ts.server().connectionsByAddress.size(), 1u);
    EXPECT_EQ(ts.server().connectionsByAddress.begin()->second, 2u);

    // Another address has a count of its own.
    Client elsewhere;
    elsewhere.peerAddress = 0x0200000A;  // 10.0.0.2
    ts.server().admitAddress(elsewhere);
    EXPECT_FALSE(elsewhere.closing);
    ts.server().uncountAddress(elsewhere);
    EXPECT_EQ(ts.server().connectionsByAddress.size(), 1u);
}
