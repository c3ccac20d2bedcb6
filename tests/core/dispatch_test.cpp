#include <gtest/gtest.h>

#include "support/test_server.h"

using namespace support;

namespace {

std::size_t count(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size()))
        ++n;
    return n;
}

Bytes kickFrame(const std::string& reason, bool flag) {
    return frame(Msg().byte(3).byte(flag ? 1 : 0).str(reason));
}

// A server whose first-tick jobs are done, with one accepted client.
class Dispatch : public ::testing::Test {
protected:
    Dispatch() {
        ts.tick();
        client = ts.connect();
    }
    Client& ctx() { return ts.context(0); }
    // Puts frames into the client's input as if one read had brought them.
    void arrive(std::initializer_list<Bytes> payloads) {
        for (const auto& p : payloads) {
            Bytes f = frame(p);
            ctx().inBuffer.insert(ctx().inBuffer.end(), f.begin(), f.end());
        }
    }

    TestServer ts;
    std::unique_ptr<TestClient> client;
};

}  // namespace

TEST_F(Dispatch, ChatBeforeLoginKicksOnceButLogsEveryFrame) {
    const Bytes chat = Msg().byte(3).str("hello");
    arrive({chat, chat});
    ts.server().chatLog.clear();
    ts.tick();
    // Both frames are handled in one call; only the first kick is queued.
    EXPECT_TRUE(ctx().closing);
    EXPECT_EQ(ctx().outBuffer, kickFrame("T31", true));
    EXPECT_EQ(count(ts.console.text, "Kicked : T31\n"), 2u);
    EXPECT_EQ(ts.server().chatLog,
              "2024. 3. 9 7:5 - Kicked : T31\r\n2024. 3. 9 7:5 - Kicked : T31\r\n");

    EXPECT_EQ(ts.nextFrame(*client), (Msg().byte(3).byte(1).str("T31").b));
    ASSERT_TRUE(ts.pumpUntil([&] { return ts.server().clients.empty(); }));
    EXPECT_TRUE(ts.pumpUntil([&] { return !client->drain(); }));
}

TEST_F(Dispatch, ARunOfBadFramesWritesABoundedNumberOfKickLinesPerPass) {
    // One read of 3-byte frames before login: each is a kick, but they must
    // not become a line each (about 87,000 for a 256 KiB read).
    for (int i = 0; i < 20000; ++i) arrive({Msg().byte(2)});
    ts.server().chatLog.clear();
    ts.server().processClient(ctx());
    EXPECT_EQ(ctx().inBuffer.size(), 0u);  // every frame was still taken
    EXPECT_EQ(ctx().outBuffer, kickFrame("T31", true));
    const std::size_t lines = count(ts.console.text, "Kicked : T31\n");
    EXPECT_GE(lines, 2u);
    EXPECT_LE(lines, 16u);
    EXPECT_EQ(count(ts.server().chatLog, "Kicked : T31\r\n"), lines);

    // The next pass writes its repeated kicks again.
    arrive({Msg().byte(2)});
    ts.server().processClient(ctx());
    EXPECT_EQ(count(ts.console.text, "Kicked : T31\n"), lines + 1);
}

TEST(DispatchTypes, UnknownTypesFromALoggedInClientKickWithText32) {
    for (std::uint8_t type : {0, 6, 200}) {
        SCOPED_TRACE(static_cast<int>(type));
        TestServer fresh;
        fresh.tick();
        auto c = fresh.connect();
        Client& k = fresh.context(0);
        k.loggedIn = true;
        k.name = "Bob";
        k.language = 14;
        Bytes f = frame(Msg().byte(type).i32(0));
        k.inBuffer.insert(k.inBuffer.end(), f.begin(), f.end());
        fresh.tick();
        EXPECT_EQ(k.outBuffer, kickFrame("H32", true));
        EXPECT_EQ(count(fresh.console.text, "Kicked Bob: H32\n"), 1u);
    }
}

TEST(DispatchTimers, SilenceKickAfterTenSecondsLoggedInOrNot) {
    for (bool loggedIn : {false, true}) {
        SCOPED_TRACE(loggedIn);
        TestServer fresh;
        fresh.tick();
        auto c = fresh.connect();
        fresh.context(0).loggedIn = loggedIn;
        fresh.clock.advance(10000);
        fresh.tick();
        EXPECT_FALSE(fresh.context(0).closing);
        fresh.clock.advance(1);
        fresh.tick();
        EXPECT_TRUE(fresh.context(0).closing);
        // The name is empty: "Kicked " is followed directly by ": ".
        EXPECT_EQ(count(fresh.console.text, "Kicked : T33\n"), 1u);
        EXPECT_NE(fresh.server().chatLog.find(" - Kicked : T33\r\n"), std::string::npos);
        EXPECT_EQ(fresh.nextFrameOfType(*c, 3), (Msg().byte(3).byte(0).str("T33").b));
        EXPECT_TRUE(fresh.pumpUntil([&] { return fresh.server().clients.empty(); }));
    }
}

TEST_F(Dispatch, AStalledKickedClientIsDroppedTenSecondsAfterItsKick) {
    // The client never reads, so this cannot leave our buffer. (The
    // slow-reader rule would end it first: this is about the kick alone.)
    ts.server().outputLimits.slowReaderBytes = 0;
    for (int i = 0; i < 12000; ++i) ts.server().sendTextLine(ctx(), std::string(255, 'f'), i);
    ts.tick(5);
    ASSERT_FALSE(ctx().outBuffer.empty());

    ts.clock.advance(kSilenceTimeout + 1);
    ts.tick();
    ASSERT_TRUE(ctx().closing);
    // Further passes neither kick again nor end it yet.
    ts.tick(50);
    ts.clock.advance(kStalledKickTimeout);
    ts.tick(5);
    ASSERT_EQ(ts.server().clients.size(), 1u);
    EXPECT_FALSE(ctx().outBuffer.empty());

    ts.clock.advance(1);
    ASSERT_TRUE(ts.pumpUntil([&] { return ts.server().clients.empty(); }));
    EXPECT_EQ(count(ts.console.text, "Kicked "), 1u);
    EXPECT_EQ(count(ts.server().chatLog, "Kicked "), 1u);
    EXPECT_EQ(count(ts.console.text, " lecsatlakozott \n"), 1u);
}
