#include <gtest/gtest.h>

#include "settings/auth_settings.h"
#include "accounts/sha1.h"
#include "protocol/message_types.h"
#include "support/test_server.h"

using namespace support;
using Chain = std::array<std::uint8_t, 20>;

namespace {

const Chain kStart = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

// SHA-1(link XOR key), written out here rather than through nextLink.
Chain linkAfter(const Chain& link, const Chain& key = kTestAuthKey) {
    std::uint8_t m[20];
    for (std::size_t i = 0; i < 20; ++i) m[i] = link[i] ^ key[i];
    return sha1(m, 20);
}

struct Checker {
    Checker() {
        auth.authKey = kTestAuthKey;
        auth.valid = true;
        config.useAuthSettings(&auth);
        context.authChain = kStart;
    }
    // Checks a payload that holds exactly `token`, returns the result.
    bool check(const Bytes& token) {
        reader = PacketReader(token.data(), token.size());
        return context.checkAuthToken(reader, config);
    }
    AuthSettings auth;
    ServerConfig config;
    Client context;
    PacketReader reader;
};

Bytes bytes(const Chain& c) { return Bytes(c.begin(), c.end()); }

}  // namespace

TEST(MessageAuth, ChainOfLinks) {
    Checker k;
    const Chain first = linkAfter(kStart);
    const Chain second = linkAfter(first);
    EXPECT_TRUE(k.check(bytes(first)));
    EXPECT_EQ(k.context.authChain, first);
    EXPECT_EQ(k.reader.pos, 20);
    EXPECT_TRUE(k.check(bytes(second)));
    EXPECT_EQ(k.context.authChain, second);
    // Replaying a link that was already used fails.
    EXPECT_FALSE(k.check(bytes(second)));
}

TEST(MessageAuth, WrongTokenStillAdvancesTheChain) {
    const Chain first = linkAfter(kStart);
    const Chain second = linkAfter(first);
    // A difference in the first or only in the last byte.
    for (std::size_t i : {std::size_t{0}, std::size_t{19}}) {
        SCOPED_TRACE(i);
        Checker c;
        Bytes wrong = bytes(first);
        wrong[i] ^= 1;
        EXPECT_FALSE(c.check(wrong));
        EXPECT_EQ(c.context.authChain, first);
        EXPECT_EQ(c.reader.pos, 20);
        // The next message must carry the link after the one it skipped.
        EXPECT_FALSE(c.check(bytes(first)));
        Checker d;
        d.check(wrong);
        EXPECT_TRUE(d.check(bytes(second)));
    }
}

TEST(MessageAuth, TruncatedTokenFailsAndMovesPastTheEnd) {
    Checker k;
    const Chain first = linkAfter(kStart);
    Bytes five(first.begin(), first.begin() + 5);
    EXPECT_FALSE(k.check(five));
    EXPECT_EQ(k.reader.pos, 20);  // 15 past the end of the payload
    EXPECT_FALSE(k.reader.atEnd());
    EXPECT_EQ(k.context.authChain, first);
}

TEST(MessageAuth, ReadsAtTheReaderPosition) {
    Checker k;
    const Chain first = linkAfter(kStart);
    Bytes payload = Msg().byte(kClientKill).i32(7).raw(bytes(first));
    k.reader = PacketReader(payload.data(), payload.size());
    k.reader.readByte();
    k.reader.readInt();
    EXPECT_TRUE(k.context.checkAuthToken(k.reader, k.config));
    EXPECT_TRUE(k.reader.atEnd());
}

TEST(MessageAuth, NoValidKeyNeverMatches) {
    Checker k;
    AuthSettings none;  // as after a missing or malformed auth.cfg
    k.config.useAuthSettings(&none);
    // Not with the real key, and not with the all-zero key a stale field holds.
    Chain withZeroKey = linkAfter(kStart, Chain{});
    EXPECT_FALSE(k.check(bytes(withZeroKey)));
    Checker r;
    r.config.useAuthSettings(&none);
    EXPECT_FALSE(r.check(bytes(linkAfter(kStart))));
    EXPECT_EQ(r.reader.pos, 20);
}

TEST(MessageAuth, ReloadKeepsTheKeyAndTheChain) {
    TempDir dir;
    dir.write("config.cfg", "1 2 a b c d e");
    Checker k;
    k.config.path = dir.path + "config.cfg";
    Chain link = kStart;
    EXPECT_TRUE(k.check(bytes(link = linkAfter(link))));
    k.config.load();
    EXPECT_TRUE(k.check(bytes(link = linkAfter(link))));
    dir.remove("config.cfg");
    k.config.load();
    EXPECT_TRUE(k.check(bytes(link = linkAfter(link))));
}

// Over the wire: only messages that carry a token move the chain.
TEST(MessageAuth, ChatDoesNotMoveTheChain) {
    TestServer ts;
    auto c = ts.connect();
    auto& ctx = ts.context(0);
    ctx.loggedIn = true;
    ctx.name = "Bob";
    Chain client = ctx.authChain;
    const Chain start = client;

    c->sendPayload(statePayload(client));
    ASSERT_TRUE(ts.pumpUntil([&] { return ctx.authChain != start; }));
    EXPECT_EQ(ctx.authChain, client);
    EXPECT_TRUE(ctx.authOk);

    c->sendPayload(Msg().byte(kClientChat).str("hello"));
    ts.framesAfterTicks(*c, 10);
    EXPECT_EQ(ctx.authChain, client);

    const Chain before = ctx.authChain;
    c->sendPayload(statePayload(client));
    ASSERT_TRUE(ts.pumpUntil([&] { return ctx.authChain != before; }));
    EXPECT_EQ(ctx.authChain, client);
    EXPECT_TRUE(ctx.authOk);
}
