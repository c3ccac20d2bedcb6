// Argon2id through libsodium where the build has it; the checks off the loop.
#include <gtest/gtest.h>

#include "staff/password_checks.h"
#include "staff/password_hash.h"

using namespace staff;

TEST(PasswordHash, SaltedSlowHashThatHoldsNoPassword) {
    // Without libsodium there is no weaker fallback: hashing gives an empty string and no password
    // matches. The rest needs real hashes, so the test ends here.
    if (!KORVAK_HAVE_SODIUM) {
        EXPECT_FALSE(passwordHashingAvailable());
        EXPECT_EQ(hashPassword("pw", HashCost::fast), "");
        EXPECT_FALSE(passwordMatchesHash("pw", "anything"));
        return;
    }
    const std::string a = hashPassword("correct horse", HashCost::fast);
    const std::string b = hashPassword("correct horse", HashCost::fast);
    // rfind with position 0 can match at the very start and nowhere else, which makes it a prefix
    // test.
    EXPECT_EQ(a.rfind("$argon2id$", 0), 0u);
    EXPECT_NE(a, b);  // salted
    EXPECT_EQ(a.find("correct"), std::string::npos);
    EXPECT_TRUE(passwordMatchesHash("correct horse", a));
    EXPECT_TRUE(passwordMatchesHash("correct horse", b));
    for (const char* wrong : {"correct horsE", "correct horse ", "", "c"})
        EXPECT_FALSE(passwordMatchesHash(wrong, a)) << wrong;
    // A hash that cannot be parsed, here empty, cut short or plain text, has to count as a
    // mismatch and not as an error or a match.
    for (const std::string& notHash : {std::string(), std::string("$argon2id$"), a.substr(0, 20), std::string("plain")})
        EXPECT_FALSE(passwordMatchesHash("correct horse", notHash));
}

TEST(PasswordChecks, AnswersEveryCheckOffTheCallersThread) {
    PasswordChecks checks;
    const std::string hash = hashPassword("pw", HashCost::fast);
    // Each check gets a string of its own because the call empties the one it is given; a shared
    // one would be blank by the second check.
    std::string right = "pw", wrong = "px", none = "pw";
    ASSERT_TRUE(checks.check(1, right, hash));
    ASSERT_TRUE(checks.check(2, wrong, hash));
    // A person with no stored hash is still queued and answered with "no match", so the caller
    // waits for an answer in the same way in each case.
    ASSERT_TRUE(checks.check(3, none, ""));
    EXPECT_TRUE(right.empty());  // the caller keeps no copy
    // drain() waits for the queued checks; without it answers() could come back with fewer than
    // three.
    checks.drain();
    auto answers = checks.answers();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].id, 1u);
    // In a build without libsodium the hash above is empty, so even the right password is answered
    // with false.
    EXPECT_EQ(answers[0].match, KORVAK_HAVE_SODIUM != 0);
    EXPECT_FALSE(answers[1].match);
    EXPECT_FALSE(answers[2].match);
    // Taking the answers removes them, so no check is answered twice.
    EXPECT_TRUE(checks.answers().empty());
}
