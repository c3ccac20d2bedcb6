// SHA-256 against the standard's vectors, the token's form, and what the
// sign-in line is read as.
#include <gtest/gtest.h>

#include <set>

#include "staff/sha256.h"
#include "staff/sign_in_line.h"
#include "staff/token.h"

using namespace staff;

TEST(Sha256, StandardVectorsAcrossTheBlockEdges) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // This message is 56 bytes long. With the one padding byte and the 8 bytes of length it needs
    // 65, one more than a block, so the padding runs over into a second block.
    EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes are exactly 15625 blocks of 64, so the padding gets a block to itself after
    // many full ones.
    EXPECT_EQ(sha256Hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Token, NewTokensHaveTheFormAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string t = newToken();
        EXPECT_TRUE(isTokenForm(t)) << t;
        // insert() reports false for a value already in the set, so a repeated token fails here.
        EXPECT_TRUE(seen.insert(t).second);
    }
    const std::string good = *seen.begin();
    // Each of these breaks the form in one way: nothing at all, the first character missing, one
    // character too many, another prefix, and a capital G in the middle.
    for (const std::string& bad : {std::string(), good.substr(1), good + "0", "kvx_" + good.substr(4),
                                   good.substr(0, 10) + "G" + good.substr(11)})
        EXPECT_FALSE(isTokenForm(bad)) << bad;
    EXPECT_TRUE(hashesEqual(tokenHash(good), tokenHash(good)));
    // The set is sorted and holds distinct tokens, so its first and last are different ones.
    EXPECT_FALSE(hashesEqual(tokenHash(good), tokenHash(*seen.rbegin())));
    // Two empty hashes do not count as equal, or a missing hash would match another missing one.
    EXPECT_FALSE(hashesEqual("", ""));
}

TEST(SignInLine, PeopleTokensAndTheSharedPassword) {
    using K = SignInLine::Kind;
    const std::string token = newToken();
    struct Case {
        std::string line;
        K kind;
        const char* name;
        std::string secret;
    } cases[] = {
        {"user Alice my pass word", K::user, "Alice", "my pass word"},
        {"user Alice  lead", K::user, "Alice", " lead"},
        {"user Alice", K::malformed, "", ""},
        {"user Alice ", K::malformed, "", ""},
        {"user  Alice pw", K::malformed, "", ""},
        {"user ABCDEFGHIJKLMNOP pw", K::malformed, "", ""},
        {"token " + token, K::token, "", token},
        {"token nottoken", K::malformed, "", ""},
        {"s3cret pass", K::shared, "", "s3cret pass"},
        {"username", K::shared, "", "username"},
    };
    // Exactly one space ends the name, so a second one belongs to the password (" lead"), while
    // two spaces after "user" leave the name empty and spoil the line. A name of 16 letters is too
    // long. A line that starts like a sign-in but is malformed is not tried as the shared
    // password; "username" is, since no space follows "user".
    for (const Case& c : cases) {
        const SignInLine in = readSignInLine(c.line);
        EXPECT_EQ(in.kind, c.kind) << c.line;
        EXPECT_EQ(in.name, c.name) << c.line;
        EXPECT_EQ(in.secret, c.secret) << c.line;
    }
}
