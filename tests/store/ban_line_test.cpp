/*
 * Checks the text form of a single ban without a file: appendBanLine adds one line to a string,
 * and parseBanLine reads one back, returning an empty string on success or the words that describe
 * the problem. Times here are in seconds, and 0 stands for an unknown time or for no end.
 */
#include <gtest/gtest.h>

#include "store/ban_line.h"

TEST(BanLine, EveryFieldRoundTripsEscaped) {
    const BanLine bans[] = {
        {"griefer", " tab\there, 100%", 1798458907, "Adm\tin", 1799063707},
        {"10.20.0.0/16", " botnet", 1798458907, "Server", 0},
        {"-1062731519", "", 0, "", 0},
    };
    std::string text;
    for (const BanLine& b : bans) appendBanLine(text, b);
    EXPECT_EQ(text,
              "griefer\t tab%09here, 100%25\t1798458907\tAdm%09in\t1799063707\n"
              "10.20.0.0/16\t botnet\t1798458907\tServer\t\n"
              "-1062731519\t\n");
    std::size_t start = 0;
    for (const BanLine& b : bans) {
        // Searching for the next line feed finds the true end of the line, because one inside a
        // field would have been escaped. parseBanLine gets the line without it.
        const std::size_t end = text.find('\n', start);
        BanLine back;
        EXPECT_EQ(parseBanLine(std::string_view(text).substr(start, end - start), back), "");
        EXPECT_EQ(back, b);
        start = end + 1;
    }
}

TEST(BanLine, OlderAndNewerLinesLoadBadTimesAreRefused) {
    struct Case {
        const char* line;
        BanLine ban;
        const char* problem;
    } cases[] = {
        // As older servers wrote them: a permanent ban of unknown origin.
        {"bob\t spam", {"bob", " spam", 0, "", 0}, ""},
        {"loner", {"loner", "", 0, "", 0}, ""},
        {"bob\t spam\t100", {"bob", " spam", 100, "", 0}, ""},
        // Fields a later server adds are ignored.
        {"bob\tr\t100\tAdmin\t200\tmore\t%zz", {"bob", "r", 100, "Admin", 200}, ""},
        {"bob\tr\tyesterday\tAdmin\t200", {}, "the time it was made (yesterday) is not a number of seconds"},
        {"bob\tr\t100\tAdmin\t-5", {}, "its end (-5) is not a number of seconds"},
        {"bob\tr\t100\tAdmin\t 200", {}, "its end ( 200) is not a number of seconds"},
        {"bob\tr\t1\tA\t99999999999999999999", {}, "its end (99999999999999999999) is not a number of seconds"},
        {"bob\tr\t1\tA\t\x01xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
         {},
         "its end (%01xxxxxxxxxxxxxxxxxxxxxxx...) is not a number of seconds"},
    };
    for (const Case& c : cases) {
        BanLine back;
        EXPECT_EQ(parseBanLine(c.line, back), c.problem) << c.line;
        // Only a line that loads has its fields compared; after a problem the returned text is all
        // that is checked, and what back holds then is left open.
        if (!*c.problem) {
            EXPECT_EQ(back, c.ban) << c.line;
        }
    }
}
