#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/test_server.h"

using namespace support;

TEST(ChatLog, LinesCarryTheLocalTimeWithoutLeadingZeros) {
    TestServer ts;
    KorvakServer& s = ts.server();
    TKorvakContext bob;
    bob.name = "Bob";

    ts.clock.local = {2024, 3, 9, 7, 5};
    s.logChatLine(bob, "hi");
    ts.clock.local = {2023, 12, 31, 23, 59};
    s.logLine("Kicked Ann: x");
    ts.clock.local = {2024, 2, 1, 0, 0};
    s.logChatLine(bob, "\x11\x03" "caf\xE9");
    TKorvakContext nameless;
    s.logChatLine(nameless, "");

    EXPECT_EQ(s.chatLog,
              "2024. 3. 9 7:5 - Bob: hi\r\n"
              "2023. 12. 31 23:59 - Kicked Ann: x\r\n"
              "2024. 2. 1 0:0 - Bob: \x11\x03" "caf\xE9\r\n"
              "2024. 2. 1 0:0 - : \r\n");
}

TEST(ChatLog, FlushesAppendInBatchesAndEmptyFlushesChangeNothing) {
    TestServer ts;
    KorvakServer& s = ts.server();
    EXPECT_FALSE(ts.dir.exists("chat.log"));
    ts.tick();  // the first tick flushes, creating the file
    ASSERT_TRUE(ts.dir.exists("chat.log"));
    EXPECT_EQ(ts.dir.read("chat.log"), "");

    s.logLine("one");
    s.logLine("two");
    s.flushChatLog();
    EXPECT_TRUE(s.chatLog.empty());
    const std::string first = "2024. 3. 9 7:5 - one\r\n2024. 3. 9 7:5 - two\r\n";
    EXPECT_EQ(ts.dir.read("chat.log"), first);

    s.flushChatLog();
    s.flushChatLog();
    EXPECT_EQ(ts.dir.read("chat.log"), first);

    s.logLine("three");
    s.flushChatLog();
    EXPECT_EQ(ts.dir.read("chat.log"), first + "2024. 3. 9 7:5 - three\r\n");
}

TEST(ChatLog, EarlierContentsOfTheFileStay) {
    TestServer ts;
    ts.dir.write("chat.log", "old line\r\n");
    ts.server().logLine("new");
    ts.server().flushChatLog();
    EXPECT_EQ(ts.dir.read("chat.log"), "old line\r\n2024. 3. 9 7:5 - new\r\n");
}

TEST(ChatLog, AnUnwritableFileLosesTheBatchSilently) {
    TestServer ts;
    KorvakServer& s = ts.server();
    ASSERT_EQ(mkdir((ts.dir.path + "chat.log").c_str(), 0700), 0);  // cannot be opened as a file
    const std::string before = ts.console.text;
    s.logLine("lost");
    s.flushChatLog();
    EXPECT_TRUE(s.chatLog.empty());
    EXPECT_EQ(ts.console.text, before);

    rmdir((ts.dir.path + "chat.log").c_str());
    s.logLine("kept");
    s.flushChatLog();
    EXPECT_EQ(ts.dir.read("chat.log"), "2024. 3. 9 7:5 - kept\r\n");
}

TEST(ChatLog, ADisconnectLineEndsWithLineFeedThenCrLf) {
    TestServer ts;
    auto c = ts.connect();
    ts.context(0).name = "Ann";
    ts.server().chatLog.clear();
    c.reset();
    ASSERT_TRUE(ts.pumpUntil([&] { return ts.server().clients.empty(); }));
    EXPECT_EQ(ts.server().chatLog, "2024. 3. 9 7:5 - Ann lecsatlakozott \n\r\n");
    const std::string& out = ts.console.text;
    EXPECT_NE(out.find("Ann lecsatlakozott \n"), std::string::npos);
}
