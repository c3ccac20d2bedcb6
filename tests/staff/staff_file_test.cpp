// The staff file: written and read back as the same book; a damaged line is
// reported with its number and the rest is loaded; a damaged file is kept
// as .bad.
#include <gtest/gtest.h>

#include "platform/console.h"
#include "staff/staff.h"
#include "staff/staff_file.h"
#include "staff/token.h"
#include "support/test_files.h"
#include "support/test_server.h"

using namespace staff;

TEST(StaffFile, WrittenAndReadBackAsTheSameBook) {
    StaffBook b;
    std::string problem;
    // One new role and one changed built-in role: both differ from the defaults, so both have to
    // be in the file for the second book to come out equal.
    ASSERT_TRUE(b.roles().set("trial", 5, {"kick", "mute"}, problem));
    ASSERT_TRUE(b.roles().limit("trial", "mute", 600, problem));
    ASSERT_TRUE(b.roles().limit("helper", "mute", 1800, problem));
    ASSERT_TRUE(b.add("Alice", "trial", 1700000000123, "console", problem));
    // The hash is given as ready text, so the round trip needs no hashing and runs in builds
    // without libsodium too.
    ASSERT_TRUE(b.setPassword("Alice", "$argon2id$v=19$m=8,t=1,p=1$c2FsdA$aGFzaA", problem));
    // A time of 0 and an empty adder are valid values; they must survive the file without shifting
    // the fields after them.
    ASSERT_TRUE(b.add("Bob", "owner", 0, "", problem));
    ASSERT_TRUE(b.addToken("bot.1", "watcher", tokenHash(newToken()), 42, "Alice", problem));
    // The time of last use is part of what is saved, so it is set to a value other than its
    // default before the comparison.
    b.tokenUsed("bot.1", 99);

    const std::string text = staffFileText(b);
    StaffBook again;
    std::vector<std::string> problems;
    readStaffFile(text, again, problems);
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(again.roles().roles(), b.roles().roles());
    EXPECT_EQ(again.members(), b.members());
    EXPECT_EQ(again.tokens(), b.tokens());
    // Unchanged built-in roles are not written.
    EXPECT_EQ(text.find("role owner"), std::string::npos);
    // Helper is written because its mute limit was changed from 3600 to 1800; its rank is still
    // the built-in 10.
    EXPECT_NE(text.find("role helper 10"), std::string::npos);
}

TEST(StaffFile, EachDamagedLineIsReportedAndTheRestLoaded) {
    const std::string text =
        "# hand-written\n"
        "staff Alice moderator\n"
        "staff Carl nosuchrole\n"
        "role trial 2000 kick\n"
        "role trial 5 kick fly\n"
        "limit helper mute perm\n"
        "limit helper mute 30m\n"
        "token t1 watcher abc\n"
        "staff Alice helper\n"
        "frobnicate\n"
        "\r\n"
        "staff Dora admin - notanumber\n"
        "staff Eve helper\r\n";
    StaffBook b;
    std::vector<std::string> problems;
    readStaffFile(text, b, problems);
    const std::vector<std::string> lines = {"line 3:", "line 4:", "line 5:", "line 6:", "line 8:",
                                            "line 9:", "line 10:", "line 12:"};
    ASSERT_EQ(problems.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(problems[i].rfind(lines[i], 0), 0u) << problems[i];
    // The first line for a person wins. In the ban file it is the other way round: there the later
    // line replaces the earlier one.
    EXPECT_EQ(b.member("Alice")->role, "moderator");
    EXPECT_NE(b.member("Eve"), nullptr);
    EXPECT_EQ(b.member("Carl"), nullptr);
    // Both lines for trial were refused, one for its rank and one for the word "fly". A role is
    // not created from the part of its line that was good.
    EXPECT_EQ(b.roles().find("trial"), nullptr);
    EXPECT_EQ(b.limitOf("helper", "mute"), 1800u);
}

TEST(StaffFile, ADamagedFileIsKeptAsBadAndWrittenAnew) {
    support::TempDir dir;
    support::TestFiles files;
    Staff s;
    s.on = true;
    s.path = dir.path + "staff.cfg";
    const std::string damaged = "staff Alice helper\nstaff Bob\n";
    ASSERT_TRUE(files.replace(s.path, damaged).ok());
    std::vector<std::string> said;
    // Loading does three things here: it takes the good line, puts the damaged file aside as .bad
    // and writes a new one from the book.
    s.load(files, said);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_NE(said[0].find("line 2:"), std::string::npos);
    std::string bad, now;
    files.read(s.path + ".bad", [&](std::string_view p) { bad.append(p); return true; });
    files.read(s.path, [&](std::string_view p) { now.append(p); return true; });
    // The copy must match byte for byte, since the line for Bob, which has no role, is missing
    // from the new file and survives nowhere else.
    EXPECT_EQ(bad, damaged);
    EXPECT_NE(now.find("staff Alice helper"), std::string::npos);
    EXPECT_EQ(now.find("staff Bob"), std::string::npos);

    // A file the disk will not take: the change stays, the caller is told.
    files.failWrites = true;
    std::string error;
    EXPECT_FALSE(s.save(files, error));
    EXPECT_FALSE(error.empty());
}
