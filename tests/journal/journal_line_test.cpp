// Journal lines: what is written reads back field for field, whatever bytes
// the fields hold, and a line changed anywhere is refused.
#include <gtest/gtest.h>

#include "journal/crc32.h"
#include "journal/journal_line.h"

using journal::Fields;

TEST(JournalLine, TheChecksumIsTheCommonCrc32) {
    EXPECT_EQ(journal::crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(journal::crc32(""), 0u);
    // Continued over pieces it is the same as over the whole.
    EXPECT_EQ(journal::crc32("6789", journal::crc32("12345")), 0xCBF43926u);
}

TEST(JournalLine, FieldsComeBackWhateverBytesTheyHold) {
    const Fields cases[] = {
        {"kills", "bob", "1"},
        {"ban", "tab\there", "new\nline", "per%cent", std::string("\0\x01\xE9", 3)},
        {"record", ""},
        {"one"},
    };
    for (const Fields& fields : cases) {
        std::string line;
        journal::appendLine(line, fields);
        ASSERT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line, whatever the fields hold";
        Fields back;
        ASSERT_TRUE(journal::readLine(std::string_view(line).substr(0, line.size() - 1), back));
        EXPECT_EQ(back, fields);
    }
}

TEST(JournalLine, ADamagedLineIsRefused) {
    std::string line;
    journal::appendLine(line, {"kills", "bob", "12"});
    line.pop_back();  // the line feed
    Fields fields;
    ASSERT_TRUE(journal::readLine(line, fields));
    std::string flipped = line;
    flipped[flipped.size() - 1] = '3';
    std::string badDigit = line;
    badDigit[0] = 'G';
    const std::string cases[] = {
        flipped,                        // a byte of the fields changed
        line.substr(0, line.size() - 1),  // torn
        badDigit,                       // not a checksum
        line.substr(0, 8),              // no fields
        "",
        std::string(line).replace(8, 1, "\t"),  // no space after the checksum
    };
    for (const std::string& bad : cases) EXPECT_FALSE(journal::readLine(bad, fields)) << bad;
}

TEST(JournalLine, NumbersOnlyWithinTheirRange) {
    std::uint64_t u = 0;
    std::int64_t i = 0;
    EXPECT_TRUE(journal::readNumber("18446744073709551615", u));
    EXPECT_EQ(u, 18446744073709551615u);
    EXPECT_FALSE(journal::readNumber("18446744073709551616", u));
    EXPECT_FALSE(journal::readNumber("", u));
    EXPECT_FALSE(journal::readNumber("1x", u));
    EXPECT_TRUE(journal::readSigned("-9223372036854775808", i));
    EXPECT_EQ(i, INT64_MIN);
    EXPECT_FALSE(journal::readSigned("9223372036854775808", i));
    EXPECT_FALSE(journal::readSigned("-", i));
    std::uint32_t h = 0;
    EXPECT_TRUE(journal::readHex32("cbf43926", h));
    EXPECT_EQ(h, 0xCBF43926u);
    EXPECT_EQ(journal::hex32(0x0000BEEF), "0000BEEF");
    EXPECT_FALSE(journal::readHex32("CBF4392", h));
}
