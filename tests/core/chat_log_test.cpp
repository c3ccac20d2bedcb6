/*
 * Checks how log lines are stamped, gathered in memory and moved to chat.log. logLine and
 * logChatLine append to the server's chatLog string, and flushChatLog, called by a tick, a clean
 * stop or the test itself, appends that batch to the file and empties what was written. When
 * writing fails the batch stays in memory up to a bound, and a later flush delivers it. The tests
 * set the clock's local time by hand and make writes fail with a directory in the file's place or
 * through TestFiles.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <limits>

#include "support/test_files.h"
#include "support/test_server.h"

using namespace support;

TEST(ChatLog, LinesCarryTheLocalTimeWithoutLeadingZeros) {
    TestServer ts;
    KorvakServer& s = ts.server();
    Client bob;
    bob.name = "Bob";

    ts.clock.local = {2024, 3, 9, 7, 5};
    s.logChatLine(bob, "hi");
    ts.clock.local = {2023, 12, 31, 23, 59};
    s.logLine("Kicked Ann: x");
    ts.clock.local = {2024, 2, 1, 0, 0};
    // Colour escapes go into the log as they are. The literal is split because c is a hex digit
    // and would otherwise join the \x03.
    s.logChatLine(bob, "\x11\x03" "caf\xE9");
    Client nameless;
    s.logChatLine(nameless, "");

    // No tick or flush has run, so all four lines are still in memory. An empty name leaves the
    // colon in place.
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
    // Written before the first tick, so the server finds a file it did not create and has to
    // append to it.
    ts.dir.write("chat.log", "old line\r\n");
    ts.server().logLine("new");
    ts.server().flushChatLog();
    EXPECT_EQ(ts.dir.read("chat.log"), "old line\r\n2024. 3. 9 7:5 - new\r\n");
}

TEST(ChatLog, AnUnwritableFileKeepsTheBatchUntilAFlushWorks) {
    TestServer ts;
    KorvakServer& s = ts.server();
    ts.tick();
    // A directory under the file's name makes opening it for writing fail. The real file is moved
    // away first, because a directory cannot be renamed onto a file.
    ASSERT_EQ(mkdir((ts.dir.path + "chat.log.d").c_str(), 0700), 0);
    ASSERT_EQ(rename((ts.dir.path + "chat.log").c_str(), (ts.dir.path + "chat.log.old").c_str()), 0);
    ASSERT_EQ(rename((ts.dir.path + "chat.log.d").c_str(), (ts.dir.path + "chat.log").c_str()), 0);
    ts.console.text.clear();
    s.logLine("kept");
    s.flushChatLog();
    s.logLine("also kept");
    s.flushChatLog();  // told once, not at every failed flush
    EXPECT_EQ(ts.console.text.find("chat.log cannot be written ("), 0u) << ts.console.text;
    // The first line feed is also the last character, so there is exactly one message.
    EXPECT_EQ(ts.console.text.find('\n'), ts.console.text.size() - 1) << ts.console.text;
    EXPECT_EQ(s.chatLog, "2024. 3. 9 7:5 - kept\r\n2024. 3. 9 7:5 - also kept\r\n");

    // With the directory gone the next flush creates a new file, which therefore holds just the
    // kept lines and the new one.
    rmdir((ts.dir.path + "chat.log").c_str());
    ts.console.text.clear();
    s.logLine("new");
    s.stopCleanly();  // a stop tries again too
    EXPECT_EQ(ts.dir.read("chat.log"),
              "2024. 3. 9 7:5 - kept\r\n2024. 3. 9 7:5 - also kept\r\n2024. 3. 9 7:5 - new\r\n");
    EXPECT_EQ(ts.console.text, "chat.log written again\n");
    EXPECT_TRUE(s.chatLog.empty());
}

TEST(ChatLog, FullDiskWritesWhatFitsAndTheRestLaterOnce) {
    TestFiles files;
    TestServer ts(defaultFiles(), &files);
    KorvakServer& s = ts.server();
    ts.tick();
    files.spaceLeft = 30;
    s.logLine("first line of the batch");  // 42 bytes: 30 fit
    s.logLine("second");
    s.flushChatLog();
    // The stamp takes 17 of the 30 bytes, leaving 13 for "first line of".
    EXPECT_EQ(ts.dir.read("chat.log"), "2024. 3. 9 7:5 - first line of");
    files.spaceLeft = std::numeric_limits<std::size_t>::max();
    // The written part has left the batch, so this flush goes on at " the batch" and repeats
    // nothing.
    s.flushChatLog();
    EXPECT_EQ(ts.dir.read("chat.log"),
              "2024. 3. 9 7:5 - first line of the batch\r\n2024. 3. 9 7:5 - second\r\n");
}

TEST(ChatLog, KeptBatchIsBoundedOldestLinesGoWithANote) {
    TestFiles files;
    TestServer ts(defaultFiles(), &files);
    KorvakServer& s = ts.server();
    ts.tick();
    files.failWrites = true;
    s.logLine("oldest");
    s.flushChatLog();
    ASSERT_TRUE(s.chatLogFailing);
    // 1 KiB lines, far past the bound.
    const std::string filler(1024 - 19, 'x');  // with stamp and CR LF: 1 KiB
    // About 5000 lines more than fit, so old ones have to go; the size is checked after each line,
    // not just at the end.
    const std::size_t lines = kChatLogKeptBytes / 1024 + 5000;
    for (std::size_t i = 0; i < lines; ++i) {
        s.logLine(filler);
        ASSERT_LE(s.chatLog.size(), kChatLogKeptBytes);
    }
    s.logLine("newest");
    // "newest" takes 25 bytes with stamp and CR LF, less than 1 KiB, so the division rounds it
    // away and leaves the number of filler lines.
    const std::size_t kept = s.chatLog.size() / 1024;
    files.failWrites = false;
    // The note gets the time of the flush that works, 8:0, while the kept lines hold on to 7:5.
    ts.clock.local = {2024, 3, 9, 8, 0};
    s.flushChatLog();
    const std::string log = ts.dir.read("chat.log");
    const std::size_t dropped = lines + 1 - kept;  // "oldest" went first
    const std::string note = "2024. 3. 9 8:0 - " + std::to_string(dropped) +
                             " lines of chat.log were dropped while it could not be written\r\n";
    EXPECT_EQ(log.substr(0, note.size()), note);
    EXPECT_EQ(log.find("oldest"), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 25), "2024. 3. 9 7:5 - newest\r\n");
    // The file was empty before, so the note, the kept fillers and "newest" account for every
    // byte.
    EXPECT_EQ(log.size(), note.size() + kept * 1024 + 25);
}

TEST(ChatLog, ADisconnectLineEndsWithLineFeedThenCrLf) {
    TestServer ts;
    auto c = ts.connect();
    ts.context(0).name = "Ann";
    // Drops the connection's earlier lines, so that the whole log can be compared below.
    ts.server().chatLog.clear();
    c.reset();
    ASSERT_TRUE(ts.pumpUntil([&] { return ts.server().clients.empty(); }));
    // The message brings its own line feed, and the log adds CR LF to it as to any line.
    EXPECT_EQ(ts.server().chatLog, "2024. 3. 9 7:5 - Ann lecsatlakozott \n\r\n");
    const std::string& out = ts.console.text;
    EXPECT_NE(out.find("Ann lecsatlakozott \n"), std::string::npos);
}
