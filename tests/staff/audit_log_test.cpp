// audit.log: appended in order, moved to audit.log.1 past its bound, its
// latest lines (of one person) kept for "audit", a failing disk said once.
#include <gtest/gtest.h>

#include "staff/audit_log.h"
#include "support/test_files.h"
#include "support/test_server.h"

using namespace staff;

namespace {

// The text ends in its own line feed, just as the log is handed it and gives it back, so expected
// file contents are plain concatenations of these lines.
std::string line(const std::string& who, int n) {
    return "{\"type\":\"audit\",\"who\":\"" + who + "\",\"n\":" + std::to_string(n) + "}\n";
}

std::string contents(platform::Files& f, const std::string& path) {
    std::string out;
    f.read(path, [&](std::string_view p) { out.append(p); return true; });
    return out;
}

}  // namespace

TEST(AuditLog, AppendsMovesAsideAtItsBoundAndKeepsTheLatest) {
    support::TempDir dir;
    support::TestFiles files;
    const std::string path = dir.path + "audit.log";
    ASSERT_TRUE(files.replace(path, line("old", 0)).ok());
    AuditLog log;
    // The bound is measured in lines: with "alice" a line is 37 bytes, so the bound is 111. "old",
    // "alice" and "bob" take 35 + 37 + 35 = 107 and fit; the next 37 would make 144, so that
    // append starts a new file.
    log.open(files, path, 3 * line("alice", 1).size());
    // Opening reads the lines already on disk, so "audit" can answer before anything is appended.
    // An empty name asks for everyone.
    EXPECT_EQ(log.latest("", 10), std::vector<std::string>{line("old", 0)});
    log.append(files, line("alice", 1));
    log.append(files, line("bob", 2));
    // Waiting until done is needed before the file is read back, as an append need not have
    // reached the disk when it returns. An empty answer means there is nothing to report.
    EXPECT_EQ(log.poll(files, platform::Wait::untilDone), "");
    EXPECT_EQ(contents(files, path), line("old", 0) + line("alice", 1) + line("bob", 2));
    log.append(files, line("alice", 3));  // past the bound: a new file
    log.poll(files, platform::Wait::untilDone);
    EXPECT_EQ(contents(files, path + ".1"), line("old", 0) + line("alice", 1) + line("bob", 2));
    EXPECT_EQ(contents(files, path), line("alice", 3));
    // The kept lines outlive the move: the first of these now stands in audit.log.1 and the second
    // in audit.log. They come oldest first.
    EXPECT_EQ(log.latest("alice", 10), (std::vector<std::string>{line("alice", 1), line("alice", 3)}));
    EXPECT_EQ(log.latest("", 2), (std::vector<std::string>{line("bob", 2), line("alice", 3)}));

    files.failWrites = true;
    log.append(files, line("bob", 4));
    log.append(files, line("bob", 5));
    EXPECT_NE(log.poll(files, platform::Wait::untilDone), "");  // said once
    log.append(files, line("bob", 6));
    EXPECT_EQ(log.poll(files, platform::Wait::untilDone), "");

    AuditLog reopened;
    reopened.open(files, path, 1 << 20);
    // The lines refused while writes failed never reached the file, so the reopened log counts
    // just the 37 bytes that are there.
    EXPECT_EQ(reopened.bytes(), line("alice", 3).size());
}
