// Kept changes as journal lines: every kind comes back as it went in, plain,
// numbered for a database and carried for one; a line of a kind this server
// does not know is told apart from a broken one; a kind that grew fields at
// its end is still read by a server that knows only the first ones.
#include <gtest/gtest.h>

#include "store/kept_change_line.h"

using journal::Applied;
using journal::Fields;
using journal::KeptLine;
using store::StoreChange;

namespace {

// The change is taken by value, so the caller's unnumbered one stays as it is and can be compared
// later.
StoreChange numbered(StoreChange c, std::uint64_t seq) {
    c.seq = seq;
    return c;
}

// Compared field by field, so that a failure names the field that was lost on the way.
void expectSame(const StoreChange& a, const StoreChange& b) {
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.key, b.key);
    EXPECT_EQ(a.ban, b.ban);
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(a.record, b.record);
    EXPECT_EQ(a.seq, b.seq);
}

// Through the bytes of a journal line, as the journal does.
Fields throughALine(const Fields& fields) {
    std::string line;
    journal::appendLine(line, fields);
    // appendLine ends the line with a line feed and readLine takes it without one, so it is cut
    // off in between.
    line.pop_back();
    Fields back;
    // An EXPECT and not an ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that gives one back.
    EXPECT_TRUE(journal::readLine(line, back));
    return back;
}

// The values sit at the edges: a reason with a tab and a line feed, which would break the line if
// not escaped, the largest 32-bit signed kill count, medals of 0 and 0xFFFF, and bans, names and
// records with nothing filled in.
std::vector<StoreChange> everyKind() {
    store::BanEntry ban;
    ban.reason = "wall\thack\n";
    ban.createdUnixMs = 1766700000123;
    ban.by = "Admin";
    ban.untilUnixMs = 1766786400000;
    PlayerRecord record;
    record.totalKills = 2147483647;
    record.earnedMedals = {0x314B, 0, 0xFFFF};
    return {
        StoreChange::banned("bob", ban),
        StoreChange::banned("-1062731519", store::BanEntry{}),  // an address, nothing known
        StoreChange::unbanned("bob", "Server"),
        StoreChange::unbanned("bob", ""),
        StoreChange::kills("bob", 0),
        StoreChange::kills("bob", 12),
        StoreChange::medal("bob", 0x314B),
        StoreChange::wholeRecord("bob", record),
        StoreChange::wholeRecord("vic", PlayerRecord{}),
    };
}

}  // namespace

TEST(KeptChangeLine, EveryKindComesBackPlainNumberedAndCarried) {
    for (const StoreChange& c : everyKind()) {
        SCOPED_TRACE(journal::changeLine(c)[0] + " " + c.key);
        KeptLine line;
        // The same KeptLine is used for the plain, queued and resend lines in turn, so reading
        // must set each field anew and leave nothing of the line before.
        ASSERT_EQ(journal::readKeptLine(throughALine(journal::changeLine(c)), line), Applied::Yes);
        EXPECT_EQ(line.what, KeptLine::What::Change);
        expectSame(line.change, c);
        // Whole records exist as plain lines alone; with a number in front the reader refuses
        // them, so the two steps below do not apply.
        if (c.kind == StoreChange::Kind::Record) continue;  // never queued for a database

        const StoreChange queued = numbered(c, 41);
        // changeLine picks the form by the number: a change that has one is written as "queued"
        // with the number ahead of the kind, and one without it starts with its kind.
        ASSERT_EQ(journal::readKeptLine(throughALine(journal::changeLine(queued)), line),
                  Applied::Yes);
        EXPECT_EQ(line.what, KeptLine::What::Change);
        expectSame(line.change, queued);

        // A resend line carries the same change and number. What differs is what it is read as, so
        // a replay can tell the two apart.
        ASSERT_EQ(journal::readKeptLine(throughALine(journal::resendLine(queued)), line),
                  Applied::Yes);
        EXPECT_EQ(line.what, KeptLine::What::Resend);
        expectSame(line.change, queued);
    }
    KeptLine line;
    // The last number is larger than 32 bits can hold, so a reader that cut it down would be
    // caught.
    ASSERT_EQ(journal::readKeptLine(throughALine(journal::writerLine(7, 123456789012)), line),
              Applied::Yes);
    EXPECT_EQ(line.what, KeptLine::What::Writer);
    EXPECT_EQ(line.writer, 7);
    EXPECT_EQ(line.lastSeq, 123456789012u);
}

TEST(KeptChangeLine, FieldsAddedAtAKindsEndAreIgnored) {
    for (const StoreChange& c : everyKind()) {
        // Each line is copied, as the elements of a braced list are const and the test adds fields
        // to it.
        for (Fields f : {journal::changeLine(c), journal::changeLine(numbered(c, 3))}) {
            if (f[0] == "queued" && c.kind == StoreChange::Kind::Record) continue;
            f.push_back("a later field");
            // An empty extra field has to be ignored just like a filled one.
            f.push_back("");
            KeptLine line;
            ASSERT_EQ(journal::readKeptLine(f, line), Applied::Yes) << f[0];
            // The first word tells which of the two forms this was, and so whether the number 3
            // should have come back.
            expectSame(line.change, f[0] == "queued" ? numbered(c, 3) : c);
        }
    }
    Fields writer = journal::writerLine(7, 9);
    writer.push_back("more");
    KeptLine line;
    EXPECT_EQ(journal::readKeptLine(writer, line), Applied::Yes);
}

TEST(KeptChangeLine, AnUnknownKindIsToldApartFromABrokenLine) {
    // The kind is the first field, or the third after "queued" or "resend" and a number. An
    // unknown word there gives UnknownKind; a known kind with missing or bad fields gives
    // Unusable. Several cases are one step past a limit: 2147483648 kills, medal 65536, and 0 as a
    // change's or writer's number. "1,,2" has an empty medal between two good ones.
    const struct {
        Fields fields;
        Applied expected;
    } cases[] = {
        {{"mute", "bob", "x"}, Applied::UnknownKind},
        {{"queued", "5", "mute", "bob"}, Applied::UnknownKind},
        {{"resend", "5", "title", "bob"}, Applied::UnknownKind},
        {{"kills"}, Applied::Unusable},
        {{"kills", "", "3"}, Applied::Unusable},
        {{"kills", "bob"}, Applied::Unusable},
        {{"kills", "bob", "-1"}, Applied::Unusable},
        {{"kills", "bob", "2147483648"}, Applied::Unusable},
        {{"kills", "bob", "3x"}, Applied::Unusable},
        {{"medal", "bob", "65536"}, Applied::Unusable},
        {{"ban", "bob", "reason", "0", "Admin"}, Applied::Unusable},  // until missing
        {{"ban", "bob", "reason", "soon", "Admin", "0"}, Applied::Unusable},
        {{"record", "bob", "3", "1,,2"}, Applied::Unusable},
        {{"queued", "0", "kills", "bob", "1"}, Applied::Unusable},   // numbers start at 1
        {{"queued", "5"}, Applied::Unusable},
        {{"queued", "five", "kills", "bob", "1"}, Applied::Unusable},
        {{"queued", "5", "record", "bob", "3", ""}, Applied::Unusable},  // not one of ours
        {{"writer", "0", "5"}, Applied::Unusable},
        {{"writer", "7"}, Applied::Unusable},
    };
    // The two results must stay apart: an unknown kind may be a sound line from a newer server,
    // while an unusable one is damage. The field count in the message tells cases with the same
    // first word from each other.
    for (const auto& c : cases) {
        KeptLine line;
        EXPECT_EQ(journal::readKeptLine(c.fields, line), c.expected) << c.fields[0] << " " << c.fields.size();
    }
}
