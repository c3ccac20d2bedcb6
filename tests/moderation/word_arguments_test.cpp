/*
 * Checks, from tables of argument strings, how a moderation command's text is split into a target,
 * a duration and a reason, and which message a bad one gets. Each row picks one of two readers:
 * one insists on a duration, the other takes a missing one as permanent. The last checks cover the
 * reader for commands that take exactly one word.
 */
#include <gtest/gtest.h>

#include "moderation/word_arguments.h"

using namespace moderation;

TEST(WordArguments, TargetDurationAndTheReasonWithItsSpace) {
    struct Case {
        const char* args;
        bool durationRequired;
        const char* target;
        bool permanent;
        // 0 in the permanent rows; otherwise the unit multiplied out, so 2w is 2 * 7 * 86400 =
        // 1209600.
        std::uint64_t seconds;
        // Keeps every space after the last word taken: "Bob perm  two spaces" leaves both in front
        // of "two".
        const char* reason;
    } cases[] = {
        {"7 30m spamming the room", true, "7", false, 1800, " spamming the room"},
        {"Bob 2w", true, "Bob", false, 1209600, ""},
        {"Bob perm  two spaces", true, "Bob", true, 0, "  two spaces"},
        {"Bob", false, "Bob", true, 0, ""},
        {"Bob 7d", false, "Bob", false, 604800, ""},
        {"Bob griefing again", false, "Bob", true, 0, " griefing again"},
        {"10.20.0.0/16 perm botnet", false, "10.20.0.0/16", true, 0, " botnet"},
        {"Bob  7d", false, "Bob", true, 0, "  7d"},  // an empty second word: the reason starts
    };
    for (const Case& c : cases) {
        TimedArguments out;
        std::string problem;
        const bool ok = c.durationRequired
                            ? readTargetDurationReason(c.args, "w T D [R]", out, problem)
                            : readTargetMaybeDurationReason(c.args, "w T [D] [R]", out, problem);
        // Ends the test at the first row refused, since the fields compared below count only after
        // a successful read.
        ASSERT_TRUE(ok) << c.args << ": " << problem;
        EXPECT_EQ(out.target, c.target) << c.args;
        EXPECT_EQ(out.duration.permanent, c.permanent) << c.args;
        EXPECT_EQ(out.duration.seconds, c.seconds) << c.args;
        EXPECT_EQ(out.reason, c.reason) << c.args;
    }
}

// With the optional duration, "griefing" may start a reason, but 30x, 0s and "permanent" are
// refused, so a mistyped duration doesn't silently become a permanent one.
TEST(WordArguments, MissingOrMalformedArgumentsSayWhatIsExpected) {
    struct Case {
        const char* args;
        bool durationRequired;
        const char* problemStart;
    } cases[] = {
        {"", true, "usage: w T D [R]"},
        {" 30m", true, "usage: w T D [R]"},
        {"Bob", true, "usage: w T D [R]; a duration is digits"},
        {"Bob spamming", true, "usage: w T D [R]; not a duration: spamming"},
        {"Bob 30x spam", true, "usage: w T D [R]; not a duration: 30x"},
        {"", false, "usage: w T [D] [R]"},
        {"Bob 30x spam", false, "usage: w T [D] [R]; not a duration: 30x"},
        {"Bob 0s", false, "usage: w T [D] [R]; a duration of 0"},
        {"Bob permanent", false, "usage: w T [D] [R]; not a duration: permanent"},
    };
    for (const Case& c : cases) {
        TimedArguments out;
        std::string problem;
        const bool ok = c.durationRequired
                            ? readTargetDurationReason(c.args, "w T D [R]", out, problem)
                            : readTargetMaybeDurationReason(c.args, "w T [D] [R]", out, problem);
        EXPECT_FALSE(ok) << c.args;
        // rfind from position 0 can match only at the start, so this is a prefix test and the rest
        // of the message may change freely.
        EXPECT_EQ(problem.rfind(c.problemStart, 0), 0u) << c.args << ": " << problem;
    }
    std::string word, problem;
    EXPECT_TRUE(readOneWord("Bob", "unmute NAME", word, problem));
    EXPECT_EQ(word, "Bob");
    // Nothing, a second word, and a leading space, which makes the first word empty.
    for (const char* bad : {"", "Bob extra", " Bob"}) {
        EXPECT_FALSE(readOneWord(bad, "unmute NAME", word, problem)) << bad;
        EXPECT_EQ(problem, "usage: unmute NAME");
    }
}
