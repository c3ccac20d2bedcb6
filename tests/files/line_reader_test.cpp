#include <gtest/gtest.h>

#include <vector>

#include "files/line_reader.h"
#include "support/test_files.h"
#include "support/test_server.h"

using namespace support;

namespace {

// Each line as "number:text", an overlong one as "number:LONG".
std::vector<std::string> linesOf(const std::string& content, std::size_t bound,
                                 std::size_t piece) {
    TempDir dir;
    dir.write("f", content);
    TestFiles files;
    files.readPiece = piece;
    std::vector<std::string> out;
    platform::FileStatus s = readLines(files, dir.path + "f", bound, [&](const TextLine& l) {
        out.push_back(std::to_string(l.number) + ":" + (l.tooLong ? "LONG" : std::string(l.text)));
    });
    EXPECT_TRUE(s.ok());
    return out;
}

}  // namespace

TEST(LineReader, SameLinesWhateverThePieces) {
    struct Case {
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\nb\n", {"1:a", "2:b"}},
        {"a\r\nb", {"1:a", "2:b"}},             // CR LF, no final LF
        {"\n\n", {"1:", "2:"}},                 // empty lines count
        {"a\rb\r\n", {"1:a\rb"}},               // a CR inside a line stays
        {"12345\n123456\n1234567\nx", {"1:12345", "2:123456", "3:LONG", "4:x"}},
        {"123456\r\n", {"1:123456"}},           // the CR does not count
        {std::string("\0\xff\n", 3), {std::string("1:\0\xff", 4)}},
        {std::string(100, 'y'), {"1:LONG"}},    // overlong last line without LF
    };
    for (const Case& c : cases) {
        for (std::size_t piece : {0, 1, 2, 5}) {
            EXPECT_EQ(linesOf(c.content, 6, piece), c.lines) << c.content << " piece " << piece;
        }
    }
}

TEST(LineReader, MissingAndUnreadable) {
    TempDir dir;
    int calls = 0;
    auto count = [&](const TextLine&) { ++calls; };
    EXPECT_TRUE(readLines(platform::systemFiles(), dir.path + "none", 10, count).missing());
    platform::FileStatus s = readLines(platform::systemFiles(), dir.path, 10, count);  // a folder
    EXPECT_EQ(s.kind, platform::FileStatus::Failed);
    EXPECT_FALSE(s.error.empty());
    EXPECT_EQ(calls, 0);
}

TEST(LineReader, CutLinesLineEndsAndStopping) {
    struct Case {
        std::string content;
        // Each line as "text|ended|end", "text" cut to 6 when too long, up
        // to and including the line "stop".
        std::vector<std::string> lines;
    } cases[] = {
        {"abcdefgh\nab\r\n", {"abcdef|1|9", "ab|1|13"}},
        {"abcdef\r\nx", {"abcdef|1|8", "x|0|9"}},
        {"abcdefg\r\n", {"abcdef|1|9"}},          // cut: the CR never shows
        {"abcde\r", {"abcde\r|0|6"}},             // no LF: the CR is the line's own
        {"abcdef\r", {"abcdef|0|7"}},             // ...and cut past the bound
        {"a\nstop\nb\nc", {"a|1|2", "stop|1|7"}},
        {std::string(70000, 'z') + "\nq", {"zzzzzz|1|70001", "q|0|70002"}},
    };
    for (const Case& c : cases) {
        for (std::size_t piece : {0, 1, 2, 5}) {
            TempDir dir;
            dir.write("f", c.content);
            TestFiles files;
            files.readPiece = piece;
            std::vector<std::string> out;
            platform::FileStatus s =
                readLines(files, dir.path + "f", LineRules{6, true}, [&](const TextLine& l) {
                    out.push_back(std::string(l.text) + "|" + (l.ended ? "1" : "0") + "|" +
                                  std::to_string(l.end));
                    return l.text != "stop";
                });
            EXPECT_TRUE(s.ok());
            EXPECT_EQ(out, c.lines) << c.content.substr(0, 20) << " piece " << piece;
        }
    }
}
