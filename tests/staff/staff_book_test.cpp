// The book's changes: people found by their key, tokens by their hash, and
// the refusals that change nothing.
#include <gtest/gtest.h>

#include <cctype>

#include "staff/staff_book.h"
#include "staff/token.h"

using namespace staff;

namespace {

StaffBook folded() {
    return StaffBook([](const std::string& n) {
        std::string k = n;
        // The cast to unsigned char matters: std::tolower is undefined for a negative value, which
        // a plain char above 0x7F may be.
        for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return k;
    });
}

}  // namespace

TEST(StaffBook, PeopleByTheirKeyAndTheirRolesRightsAndLimits) {
    StaffBook b = folded();
    std::string problem;
    ASSERT_TRUE(b.add("Alice", "helper", 5, "console", problem)) << problem;
    // Lookup goes through the folded key, so any spelling finds her, while the entry keeps the
    // name as it was added.
    ASSERT_NE(b.member("ALICE"), nullptr);
    EXPECT_EQ(b.member("alice")->name, "Alice");
    EXPECT_TRUE(b.allows("helper", "kick"));
    EXPECT_FALSE(b.allows("helper", "ban"));
    EXPECT_EQ(b.limitOf("helper", "mute"), 3600u);
    // Zero stands for "no limit", not for "no time at all": an admin may ban without an end.
    EXPECT_EQ(b.limitOf("admin", "ban"), 0u);
    // An unknown role ranks -1, below the watcher's 0, so it is never level with a built-in role.
    EXPECT_EQ(b.rankOf("nosuch"), -1);

    // The generation tells others that the book has changed. The refusals below must leave it
    // alone; the successful change of role further down must raise it.
    const std::uint64_t g = b.generation();
    EXPECT_FALSE(b.add("alice", "admin", 6, "console", problem));  // already there
    EXPECT_FALSE(b.add("Bob", "nosuch", 6, "console", problem));
    // A name with a space is refused although the role is valid.
    EXPECT_FALSE(b.add("Bob Two", "helper", 6, "console", problem));
    EXPECT_FALSE(b.setRole("Bob", "helper", problem));
    EXPECT_FALSE(b.remove("Bob", problem));
    EXPECT_EQ(b.generation(), g);

    EXPECT_TRUE(b.setRole("ALICE", "moderator", problem));
    EXPECT_EQ(b.member("Alice")->role, "moderator");
    EXPECT_GT(b.generation(), g);
    EXPECT_TRUE(b.remove("alice", problem));
    EXPECT_EQ(b.member("Alice"), nullptr);
}

TEST(StaffBook, TokensFoundByTheirHashOnlyAndLabelsUnique) {
    StaffBook b;
    std::string problem;
    const std::string token = newToken();
    ASSERT_TRUE(isTokenForm(token));
    ASSERT_TRUE(b.addToken("bridge", "watcher", tokenHash(token), 1, "console", problem));
    // The hash is a new one, so it is the label alone that clashes.
    EXPECT_FALSE(b.addToken("bridge", "helper", tokenHash(newToken()), 1, "console", problem));
    EXPECT_NE(problem.find("already"), std::string::npos);
    EXPECT_FALSE(b.addToken("bad label", "helper", "x", 1, "console", problem));
    EXPECT_FALSE(b.addToken("other", "nosuch", "x", 1, "console", problem));

    // The token itself is not in the book: what is presented gets hashed and the hash is looked
    // up.
    const Token* t = b.tokenWithHash(tokenHash(token));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->label, "bridge");
    // The first four characters are the fixed prefix that tokens share, so the search is for the
    // part that differs from token to token.
    EXPECT_EQ(t->hash.find(token.substr(4)), std::string::npos);  // no part of it is kept
    EXPECT_EQ(b.tokenWithHash(tokenHash(newToken())), nullptr);
    // An empty hash must find nothing, or a caller whose hashing gave no result would be taken for
    // a token's holder.
    EXPECT_EQ(b.tokenWithHash(""), nullptr);

    // Revoking takes effect at once for lookups by hash, and a second revoke is refused because
    // the label is gone.
    EXPECT_TRUE(b.revokeToken("bridge", problem));
    EXPECT_EQ(b.tokenWithHash(tokenHash(token)), nullptr);
    EXPECT_FALSE(b.revokeToken("bridge", problem));
}
