/*
 * Checks the text form in which RecordFile stores player records, how it reads them back, and what
 * it does with lines it cannot parse. The tests compare exact file contents and console text in a
 * temporary directory. Where a load skips lines, the same object does the later save, because that
 * save must first keep the old file as players.txt.bad.
 */
#include <gtest/gtest.h>

#include "store/record_file.h"
#include "support/test_files.h"
#include "support/test_server.h"

using namespace support;

namespace {

const KeyOf kAsIs = [](const std::string& k) { return k; };

PlayerRecord record(std::int32_t kills, std::set<std::uint16_t> medals = {}) {
    PlayerRecord r;
    r.totalKills = kills;
    r.earnedMedals = std::move(medals);
    return r;
}

}  // namespace

TEST(RecordFile, WrittenAsTheFormatSaysAndReadBack) {
    TempDir dir;
    platform::CapturingConsole console;
    RecordFile file(platform::systemFiles(), console, "players.txt", dir.path + "players.txt");
    // A tab separates fields and % starts an escape, so the third name is written with %09 and
    // %25. Its medals are given out of order, but std::set sorts them, hence 0000 first and FFFF
    // last. 2147483647 is the largest 32-bit kill total.
    const RecordList records = {
        {"bob", record(12, {0x314B})},
        {"new", record(0)},
        {"odd\tname%", record(2147483647, {0xFFFF, 0x0000, 0x5053, 0x00A0})},
    };
    std::string error;
    ASSERT_TRUE(file.save(records, error)) << error;
    EXPECT_EQ(dir.read("players.txt"),
              "bob\t12\t314B\n"
              "new\t0\t\n"
              "odd%09name%25\t2147483647\t0000,00A0,5053,FFFF\n");
    RecordList loaded;
    EXPECT_TRUE(file.load(loaded, kAsIs));
    EXPECT_EQ(loaded, records);
    EXPECT_EQ(console.text, "");
}

TEST(RecordFile, LinesThatCannotBeReadAreNamedSkippedAndKept) {
    // Each line differs from a readable one in a single respect. 2147483648 is one above the
    // 32-bit maximum, so it must be refused rather than wrapped.
    struct Case {
        const char* line;
        const char* problem;  // "" : read
    } cases[] = {
        {"ann\t5\t314b,324B", ""},  // lower-case digits are read too
        {"ann\t5", ""},             // no medal field: none
        {"ann\t-3\t", ""},
        {"ann", "no kill total"},
        {"\t5\t", "no name"},
        {"ann\tfive\t", "kill total is not a number"},
        {"ann\t\t", "kill total is not a number"},
        {"ann\t 5\t", "kill total is not a number"},
        {"ann\t2147483648\t", "kill total is not a number"},
        {"ann\t5\t314", "a medal code is not four hexadecimal digits"},
        {"ann\t5\t314B,", "a medal code is not four hexadecimal digits"},
        {"ann\t5\t314B,,324B", "a medal code is not four hexadecimal digits"},
        {"ann\t5\t314G", "a medal code is not four hexadecimal digits"},
        {"ann\t5\t314B 324B", "a medal code is not four hexadecimal digits"},
    };
    for (const Case& c : cases) {
        RecordList list;
        EXPECT_EQ(readRecordLine(c.line, list, kAsIs), c.problem) << c.line;
        // An empty problem string starts with its terminating zero, so one record is expected; a
        // refused line must add nothing to the list.
        EXPECT_EQ(list.size(), *c.problem ? 0u : 1u) << c.line;
    }

    TempDir dir;
    // Mixes CRLF endings, a blank line and a last line without a newline. The blank line draws no
    // message, and the .bad copy must keep all of this byte for byte.
    const std::string original = "bob\t12\t314B\r\nbad\tx\t\r\n\r\nBob\t3\t\r\nann\t1\t";
    dir.write("players.txt", original);
    platform::CapturingConsole console;
    RecordFile file(platform::systemFiles(), console, "players.txt", dir.path + "players.txt");
    RecordList loaded;
    KeyOf lower = [](const std::string& k) {
        std::string out = k;
        // std::tolower is undefined for negative values other than EOF, which a plain char can
        // hold, so the cast comes first.
        for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return out;
    };
    EXPECT_TRUE(file.load(loaded, lower));
    // "Bob" translates as "bob" does; the later line wins.
    EXPECT_EQ(loaded, (RecordList{{"ann", record(1)}, {"bob", record(3)}}));
    EXPECT_EQ(console.text,
              "players.txt line 2: kill total is not a number; skipped\n"
              "players.txt had lines that were skipped; the file as it is will be kept in "
              "players.txt.bad before it is rewritten\n");
    std::string error;
    ASSERT_TRUE(file.save(loaded, error));
    EXPECT_EQ(dir.read("players.txt.bad"), original);
}

TEST(RecordFile, NoBadCopyPossibleMeansNoRewrite) {
    TempDir dir;
    dir.write("players.txt", "bad\tx\t\n");
    TestFiles files;
    platform::CapturingConsole console;
    RecordFile file(files, console, "players.txt", dir.path + "players.txt");
    RecordList loaded;
    EXPECT_TRUE(file.load(loaded, kAsIs));
    // Writes start failing only after the load, so the save stops at the copy and must leave
    // players.txt untouched.
    files.failWrites = true;
    std::string error;
    EXPECT_FALSE(file.save({{"bob", record(1)}}, error));
    EXPECT_EQ(error, "cannot keep the old file in players.txt.bad (No space left on device)");
    EXPECT_EQ(dir.read("players.txt"), "bad\tx\t\n");
    // The retry uses the same object: a failed save must not forget that the skipped lines still
    // need keeping.
    files.failWrites = false;
    ASSERT_TRUE(file.save({{"bob", record(1)}}, error));
    EXPECT_EQ(dir.read("players.txt.bad"), "bad\tx\t\n");
    EXPECT_EQ(dir.read("players.txt"), "bob\t1\t\n");
}
