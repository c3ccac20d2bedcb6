#include <gtest/gtest.h>

#include "support/test_server.h"

using namespace support;

TEST(ClientContext, IdsStartAtTwoAndAreNeverReused) {
    TestServer ts;
    auto a = ts.connect();
    auto b = ts.connect();
    ASSERT_EQ(ts.server().clients.size(), 2u);
    EXPECT_EQ(ts.context(0).id, 2);
    EXPECT_EQ(ts.context(1).id, 3);
    a.reset();
    ASSERT_TRUE(ts.pumpUntil([&] { return ts.server().clients.size() == 1; }));
    auto c = ts.connect();
    EXPECT_EQ(ts.context(1).id, 4);
}

TEST(ClientContext, StartValuesAfterAccept) {
    TestServer ts;
    auto a = ts.connect();
    const Client& c = ts.context(0);
    EXPECT_FALSE(c.loggedIn);
    EXPECT_FALSE(c.registered);
    EXPECT_FALSE(c.authOk);
    EXPECT_EQ(c.udpAddress, c.peerAddress);
    EXPECT_EQ(c.peerAddress, 0x0100007Fu);  // 127.0.0.1 in network order
    EXPECT_EQ(c.lastActivity, ts.clock.now);
    EXPECT_EQ(c.lastStateSent, 0u);
    EXPECT_EQ(c.lastKeySent, 0u);
    EXPECT_GE(c.key, 0);
    EXPECT_LE(c.key, 32767);
    EXPECT_EQ(c.language, 0);
    EXPECT_TRUE(c.name.empty());
}

TEST(ClientContext, ChainStartsDifferPerConnection) {
    TestServer ts;
    auto a = ts.connect();
    auto b = ts.connect();
    EXPECT_NE(ts.context(0).authChain, ts.context(1).authChain);
}
