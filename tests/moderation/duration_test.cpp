/*
 * Checks the text forms of time spans and moments: parseDuration reads a number with one unit, or
 * perm, formatDuration writes seconds back in at most two units, and utcText writes Unix seconds
 * as a UTC date. The two duration directions are not exact inverses, since formatting drops the
 * smaller units.
 */
#include <gtest/gtest.h>

#include "moderation/duration.h"
#include "moderation/utc_text.h"

using namespace moderation;

TEST(Duration, EveryUnitAndPermAreRead) {
    struct Case {
        const char* text;
        std::uint64_t seconds;
    } cases[] = {
        {"90s", 90},       {"30m", 1800},    {"12h", 43200},  {"7d", 604800},
        {"2w", 1209600},   {"007m", 420},    {"3652d", 3652u * 86400},
    };
    for (const Case& c : cases) {
        Duration d;
        std::string problem;
        ASSERT_TRUE(parseDuration(c.text, d, problem)) << c.text << ": " << problem;
        EXPECT_FALSE(d.permanent) << c.text;
        EXPECT_EQ(d.seconds, c.seconds) << c.text;
    }
    Duration d;
    std::string problem;
    ASSERT_TRUE(parseDuration("perm", d, problem));
    EXPECT_TRUE(d.permanent);
}

TEST(Duration, AnythingElseIsRefusedNamingTheForms) {
    // Units are lower case, with no sign, space or fraction, and zero is no duration. The number
    // with 23 digits must be refused, not wrap round to a small one.
    const char* refused[] = {"",     "30",   "m",   "30x", "30M",  "30 m", " 30m", "+30m",
                             "-5m",  "30mm", "1.5h", "Perm", "perm ", "0s",  "0w",
                             "3653d", "522w", "99999999999999999999999s", "315576001s"};
    for (const char* text : refused) {
        Duration d{true, 77};
        std::string problem;
        EXPECT_FALSE(parseDuration(text, d, problem)) << text;
        EXPECT_NE(problem.find("s, m, h, d or w (90s, 30m, 12h, 7d, 2w), or perm"),
                  std::string::npos)
            << text << ": " << problem;
        EXPECT_TRUE(d.permanent && d.seconds == 77) << text;  // untouched
    }
    Duration d;
    std::string problem;
    // The limit is 3652.5 days of 86400 seconds, so 3652d fits while 3653d and 522w, 3654 days, do
    // not.
    EXPECT_TRUE(parseDuration("315576000s", d, problem));  // exactly ten years
    parseDuration("3653d", d, problem);
    // rfind from position 0 matches only at the start, so this checks how the message begins.
    EXPECT_EQ(problem.rfind("too long: at most 10 years", 0), 0u) << problem;
}

TEST(Duration, FormattedInItsTwoLargestUnits) {
    struct Case {
        std::uint64_t seconds;
        const char* text;
    } cases[] = {
        {0, "0s"},          {45, "45s"},         {60, "1m"},           {1790, "29m 50s"},
        {3600, "1h"},       {3661, "1h 1m"},     {86400 + 7200, "1d 2h"},
        {604800, "1w"},     {604800 + 3 * 86400 + 5, "1w 3d"},
        {604800 + 3600, "1w"},  // a gap in the units ends the text
    };
    // 1790 is 29 times 60 plus 50. One week, three days and 5 seconds loses the seconds as a third
    // unit; a week and an hour loses the hour because the days between are zero.
    for (const Case& c : cases) EXPECT_EQ(formatDuration(c.seconds), c.text) << c.seconds;
}

TEST(UtcText, CalendarDatesAcrossLeapYearsAndCenturies) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "1970-01-01 00:00:00 UTC"},
        {-5, "1970-01-01 00:00:00 UTC"},
        {951782400, "2000-02-29 00:00:00 UTC"},
        {951868799, "2000-02-29 23:59:59 UTC"},
        {1798458907, "2026-12-28 11:55:07 UTC"},
        {4107542400, "2100-03-01 00:00:00 UTC"},  // 2100 is no leap year
        {253402300799, "9999-12-31 23:59:59 UTC"},
    };
    // Times before 1970 are written as the epoch itself. 2000 divides by 400 and so has a 29
    // February, unlike 2100.
    for (const Case& c : cases) EXPECT_EQ(utcText(c.seconds), c.text) << c.seconds;
}
