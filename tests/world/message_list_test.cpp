#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "world/message_list.h"
#include "platform/console.h"
#include "platform/random.h"
#include "support/test_server.h"

using namespace support;

namespace {

struct LoadCase {
    const char* what;
    std::string content;
    std::vector<std::string> lines;
};

class MessageListTest : public ::testing::Test {
protected:
    TempDir dir;
    MessageList list{dir.path + "msglist.txt"};
    platform::CapturingConsole console;
};

}  // namespace

TEST_F(MessageListTest, LoadsLinesOfEveryShape) {
    const std::string longLine(1500, 'x');
    const std::vector<LoadCase> cases = {
        {"final line feed", "one\ntwo\nthree\n", {"one", "two", "three"}},
        {"no final line feed", "one\ntwo\nthree", {"one", "two", "three"}},
        {"CR LF line ends", "one\r\ntwo\r\n", {"one", "two"}},
        {"CR inside a line stays", "a\rb\n", {"a\rb"}},
        {"empty line is an entry", "one\n\nthree\n", {"one", "", "three"}},
        {"lone line feed", "\n", {""}},
        {"empty file", "", {}},
        {"colour codes pass", "\x11\x05red\n", {"\x11\x05red"}},
        {"1022 bytes kept whole", std::string(1022, 'a') + "\nb\n", {std::string(1022, 'a'), "b"}},
        {"longer line cut, next line read", longLine + "\nb\n", {std::string(1022, 'x'), "b"}},
        {"1022 bytes then CR LF", std::string(1022, 'a') + "\r\n", {std::string(1022, 'a')}},
        {"long last line without line feed", longLine, {std::string(1022, 'x')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("msglist.txt", c.content);
        console.text.clear();
        list.load(console);
        EXPECT_EQ(list.lines, c.lines);
        EXPECT_EQ(console.text, "loaded " + std::to_string(c.lines.size()) + " messages\n");
    }
}

TEST_F(MessageListTest, MissingFileEmptiesTheList) {
    dir.write("msglist.txt", "a\nb\n");
    list.load(console);
    ASSERT_EQ(list.lines.size(), 2u);
    dir.remove("msglist.txt");
    console.text.clear();
    list.load(console);
    EXPECT_TRUE(list.lines.empty());
    EXPECT_EQ(console.text, "loaded 0 messages\n");
}

TEST_F(MessageListTest, UnreadableFileIsReported) {
#ifdef _WIN32
    GTEST_SKIP() << "a directory does not open as a file there: it reads as a missing file";
#endif
    // A directory opens but cannot be read as a file.
    MessageList dirList(dir.path);
    dirList.lines = {"old"};
    dirList.load(console);
    EXPECT_TRUE(dirList.lines.empty());
    EXPECT_EQ(console.text.rfind("error reading " + dir.path + ": ", 0), 0u) << console.text;
}

TEST_F(MessageListTest, RandomLineFollowsTheRandSequence) {
    platform::CrtRandom random;
    EXPECT_EQ(list.randomLine(random), "");  // empty list: empty text, no draw
    dir.write("msglist.txt", "a\nb\nc\n");
    list.load(console);
    // rand() starts 41, 18467, 6334, 26500: modulo 3 gives 2, 2, 1, 1.
    std::vector<std::string> picks;
    for (int i = 0; i < 4; ++i) picks.push_back(list.randomLine(random));
    EXPECT_EQ(picks, (std::vector<std::string>{"c", "c", "b", "b"}));
}
