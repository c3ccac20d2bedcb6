/*
 * Checks two text edits on a whitelist held as one string: setting a password under a name and
 * removing a name's entries. A name line and the password line after it make an entry, and both
 * must end in a newline to count. Names are matched through the key function the caller passes in,
 * here lower.
 */
#include "accounts/whitelist_text.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

// Filing keys as a configuration with lower-casing would.
std::string lower(const std::string& s) {
    std::string out = s;
    // A plain char may be negative, and std::tolower is undefined for negative values other than
    // EOF, hence the step through unsigned char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct PasswordCase {
    const char* what;
    std::string before;
    const char* name;
    std::string after;
};

TEST(WhitelistText, SettingAPasswordTouchesOnlyThatEntry) {
    const PasswordCase cases[] = {
        {"changes the first entry of the key, keeps its CR LF and every other byte",
         "Ann\r\nold\r\nbob\nx\nBOB\ny\n", "Bob", "Ann\r\nold\r\nbob\nnew\nBOB\ny\n"},
        {"adds a new pair at the end", "ann\npw\n", "Cid", "ann\npw\nCid\nnew\n"},
        {"adds to an empty file", "", "Cid", "Cid\nnew\n"},
        {"adds ahead of a dangling name line, which stays unpaired",
         "ann\npw\nstray\n", "Cid", "ann\npw\nCid\nnew\nstray\n"},
        {"adds ahead of an unfinished last line, which stays unfinished",
         "ann\npw\nstray", "Cid", "ann\npw\nCid\nnew\nstray"},
        {"adds ahead of a pair whose password line is unfinished, which stays unread",
         "Admin\nsecret", "Bob", "Bob\nnew\nAdmin\nsecret"},
        {"skips an entry the loader drops for its long line",
         "bob\n" + std::string(255, 'p') + "\n", "bob",
         "bob\n" + std::string(255, 'p') + "\nbob\nnew\n"},
    };
    for (const auto& c : cases) {
        // Matching goes by key but the stored spelling stays: Bob changes the password under the
        // line bob, and that line is not rewritten.
        EXPECT_EQ(whitelistWithPassword(c.before, c.name, "new", lower), c.after) << c.what;
    }
}

TEST(WhitelistText, RemovingTakesEveryPairOfTheKeyAndNothingElse) {
    // Starts at -1 so that a count the call never writes cannot pass for 0.
    int removed = -1;
    // Bob and bob share the key bob, so the pairs with 2 and 4 go and the count is 2.
    EXPECT_EQ(whitelistWithout("a\n1\nBob\n2\nc\r\n3\r\nbob\n4\n", "BOB", lower, removed),
              "a\n1\nc\r\n3\r\n");
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(whitelistWithout("a\n1\nbob", "bob", lower, removed), "a\n1\nbob")
        << "an unfinished line is no entry";
    // The count falls from 2 to 0 here, so it is set per call and not added up.
    EXPECT_EQ(removed, 0);
    // Nor is a pair whose password line is unfinished: it stays unread.
    EXPECT_EQ(whitelistWithout("a\n1\nAdmin\nsecret", "a", lower, removed), "Admin\nsecret");
    EXPECT_EQ(removed, 1);
    // A password line that reads like the name is not an entry's name.
    EXPECT_EQ(whitelistWithout("a\nbob\n", "bob", lower, removed), "a\nbob\n");
    EXPECT_EQ(removed, 0);
}

}  // namespace
