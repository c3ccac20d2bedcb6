// Which changes of a journal a file lacks, for every way the two can be
// left on the disk by a crash, a torn write or damage.
#include <gtest/gtest.h>

#include "journal/journal_scan.h"

using journal::FileMark;
using journal::JournalScan;
using Start = JournalScan::Start;

namespace {

// A whole journal line with a valid checksum and its line feed; what is the field that the cases
// compare.
std::string change(const std::string& what) {
    std::string out;
    journal::appendLine(out, {"set", what});
    return out;
}

// at() throws if a change came back without its second field, so the test fails instead of reading
// past the end.
std::vector<std::string> whats(const JournalScan& scan) {
    std::vector<std::string> out;
    for (const auto& f : scan.changes) out.push_back(f.at(1));
    return out;
}

}  // namespace

TEST(JournalScan, EveryStateACrashOrDamageLeaves) {
    const FileMark s0 = journal::markOf("old file\n");
    const FileMark s1 = journal::markOf("new file\n");
    const std::string h0 = journal::headerLine(s0);
    const std::string a = change("a"), b = change("b"), c = change("c");
    std::string damaged = b;
    // Byte 3 lies within the eight checksum digits. The line keeps its length and its line feed,
    // so only the check against its fields fails.
    damaged[3] ^= 1;
    struct Case {
        const char* what;
        std::string text;
        FileMark file;
        Start start;
        std::vector<std::string> replay;
        std::size_t passedOver, dropped, damagedLine, skipped;
        // True only where a new line could follow the last one and still be replayed; after a torn
        // or damaged line, or without a matching start, it could not.
        bool appendable;
    };
    // A rewritten line counts only if its mark is that of the file on the disk. With s0 there the
    // rename never happened and both a and b are replayed; with s1 the changes before the line are
    // in the file already and are passed over. Of two matching lines the later one wins: a and b
    // are passed over and only c is replayed.
    const Case cases[] = {
        {"empty", "", s0, Start::Empty, {}, 0, 0, 0, 0, false},
        {"only its first line", h0, s0, Start::File, {}, 0, 0, 0, 0, true},
        {"changes after the file", h0 + a + b, s0, Start::File, {"a", "b"}, 0, 0, 0, 0, true},
        {"a torn last line", h0 + a + b.substr(0, 7), s0, Start::File, {"a"}, 0, 3, 0, 0, false},
        {"a whole last line, damaged", h0 + a + damaged, s0, Start::File, {"a"}, 0, 3, 0, 0,
         false},
        {"damage in the middle", h0 + a + damaged + c + c.substr(0, 4), s0, Start::File, {"a"}, 0,
         0, 3, 3, false},
        {"a rewrite whose rename did not happen", h0 + a + journal::rewrittenLine(s1) + b, s0,
         Start::File, {"a", "b"}, 0, 0, 0, 0, true},
        {"a crash between the rename and the new journal", h0 + a + journal::rewrittenLine(s1), s1,
         Start::Rewritten, {}, 1, 0, 0, 0, true},
        {"lines after the rewrite (the new journal could not be begun)",
         h0 + a + journal::rewrittenLine(s1) + b, s1, Start::Rewritten, {"b"}, 1, 0, 0, 0, true},
        {"the last of two matching rewrites",
         h0 + a + journal::rewrittenLine(s1) + b + journal::rewrittenLine(s1) + c, s1,
         Start::Rewritten, {"c"}, 2, 0, 0, 0, true},
        {"another file's journal", h0 + a + b, s1, Start::OtherFile, {}, 2, 0, 0, 0, false},
        {"no first line", a + b, s0, Start::NoHeader, {}, 0, 0, 0, 0, false},
        {"a torn first line", h0.substr(0, 10), s0, Start::NoHeader, {}, 0, 0, 0, 0, false},
        {"a journal of another version", [&] {
             std::string out;
             // The line is well formed and its checksum holds, but the other fields of a header
             // are absent.
             journal::appendLine(out, {"journal"});
             return out + a;
         }(), s0, Start::NoHeader, {}, 0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        JournalScan scan = journal::scanJournal(c.text, c.file);
        EXPECT_EQ(scan.start, c.start) << c.what;
        EXPECT_EQ(whats(scan), c.replay) << c.what;
        EXPECT_EQ(scan.passedOver, c.passedOver) << c.what;
        EXPECT_EQ(scan.droppedLine, c.dropped) << c.what;
        EXPECT_EQ(scan.damagedLine, c.damagedLine) << c.what;
        EXPECT_EQ(scan.skipped, c.skipped) << c.what;
        EXPECT_EQ(scan.appendable, c.appendable) << c.what;
    }
}

TEST(JournalScan, AFileIsToldApartByLengthAndChecksum) {
    // An empty text has length 0 and checksum 0.
    EXPECT_EQ(journal::markOf(""), (FileMark{0, 0}));
    // Equal lengths, so the checksum alone tells these two apart.
    EXPECT_FALSE(journal::markOf("bob\t1\t\n") == journal::markOf("bob\t2\t\n"));
    EXPECT_FALSE(journal::markOf("a") == journal::markOf("aa"));
}
