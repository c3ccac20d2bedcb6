/*
 * Writes small whitelist files, loads them and compares the names, the hashes and the console text
 * that come out. Most tests go through one helper that returns the loaded list together with what
 * was printed, so a wrong message fails as surely as a wrong entry. Names are stored as translated
 * keys and passwords as salted hashes, in two lists that share an index. Lookups expect a key that
 * is already translated, and without valid salts an entry keeps its name but has an empty hash.
 */
#include <gtest/gtest.h>

#include "settings/auth_settings.h"
#include "accounts/whitelist.h"
#include "settings/server_config.h"
#include "support/test_server.h"

using namespace support;

namespace {

struct Loaded {
    Whitelist list;
    std::string console;
};

// Loads whitelist.txt (absent when content is null) with the test salts and
// a config that folds upper case to lower case.
Loaded loadWhitelist(const std::string* content, bool validAuth = true) {
    // A directory for each load, so no test sees the file of another.
    TempDir dir;
    if (content) dir.write("whitelist.txt", *content);
    ServerConfig config;
    // Only a, b and c are folded, so tests that compare names or look them up keep to these
    // letters: "Ab" becomes "ab".
    config.nameChars = "abcABC";
    config.nameCharsTo = "abcabc";
    AuthSettings auth;
    auth.hashPrefix = kTestHashPrefix;
    auth.hashSuffix = kTestHashSuffix;
    auth.valid = validAuth;
    // The list gets the full path, which is why the expected messages use its fileName and not the
    // bare "whitelist.txt".
    Loaded out{Whitelist(dir.path + "whitelist.txt"), ""};
    platform::CapturingConsole console;
    out.list.load(config, auth, console);
    out.console = console.text;
    return out;
}

}  // namespace

TEST(Whitelist, PasswordHashIsSaltedSha1InLowerCaseHex) {
    AuthSettings auth;
    auth.hashPrefix = kTestHashPrefix;
    auth.hashSuffix = kTestHashSuffix;
    auth.valid = true;
    // Prefix and suffix with nothing between, as an empty password gives.
    EXPECT_EQ(passwordHash("", auth), "09b837ab7bf46c3f77f66dd3b81415d1ba242116");
    EXPECT_EQ(passwordHash("pw", auth), testPasswordHash("pw"));
    auth.valid = false;
    // An empty string stands for no hash; it can't be mistaken for the hash of an empty password,
    // which has 40 digits.
    EXPECT_EQ(passwordHash("pw", auth), "");
}

TEST(Whitelist, EntriesTakenFromLinePairs) {
    struct Case {
        const char* what;
        std::string content;
        std::vector<std::string> names;
    };
    // The shortest line that is too long: 254 characters still pass. A CR before the line feed
    // does not count, as the case with 254 characters and a CR shows.
    const std::string longLine(255, 'x');
    // Lines are taken two at a time, and a line counts only once its line feed is there.
    // "\n\nb\n\n" is four lines, so it gives an entry with an empty name and then b, both with
    // empty passwords.
    const Case cases[] = {
        {"two entries", "Ab\none\nc\ntwo\n", {"ab", "c"}},
        {"no final line feed", "Ab\none\nc\ntwo", {"ab"}},
        {"empty file", "", {}},
        {"name without password", "Ab\none\nc\n", {"ab"}},
        {"CR LF line ends", "Ab\r\none\r\nc\r\ntwo\r\n", {"ab", "c"}},
        {"empty lines count", "\n\nb\n\n", {"", "b"}},
        // An overlong line drops its entry; the pairing of later lines holds.
        {"overlong password", "a\n" + longLine + "\nb\ntwo\n", {"b"}},
        {"overlong name", "a\none\n" + longLine + "\nx\nb\ntwo\n", {"a", "b"}},
        {"254 characters pass", std::string(254, 'b') + "\n" + std::string(254, 'c') + "\n",
         {std::string(254, 'b')}},
        {"254 characters and a CR", std::string(254, 'b') + "\r\np\n", {std::string(254, 'b')}},
        {"huge last line", "a\none\n" + std::string(1 << 20, 'z'), {"a"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Loaded l = loadWhitelist(&k.content);
        EXPECT_EQ(l.list.names, k.names);
        // A dropped entry must leave both lists, or every later name would get its neighbour's
        // hash.
        EXPECT_EQ(l.list.passwordHashes.size(), k.names.size());
        // Compared whole, so an unexpected warning fails too. The wording stays "1 players" for a
        // single entry.
        EXPECT_EQ(l.console, "loaded " + std::to_string(k.names.size()) + " players from whitelist\n");
    }
}

TEST(Whitelist, StoresTheHashOfEachPassword) {
    // B's password line is empty but has its line feed, so B is an entry with the hash of an empty
    // password.
    const std::string content = "A\none\r\nB\n\n";
    Loaded l = loadWhitelist(&content);
    // Stops the test here if the count is wrong, as the lines below index both entries.
    ASSERT_EQ(l.list.passwordHashes.size(), 2u);
    EXPECT_EQ(l.list.passwordHashes[0], testPasswordHash("one"));  // CR not hashed
    EXPECT_EQ(l.list.passwordHashes[1], testPasswordHash(""));
}

TEST(Whitelist, MissingFile) {
    Loaded l = loadWhitelist(nullptr);
    EXPECT_TRUE(l.list.names.empty());
    EXPECT_EQ(l.console, "Cannot open " + l.list.fileName + "!\n");
    EXPECT_EQ(Whitelist().fileName, "whitelist.txt");
}

TEST(Whitelist, FindReturnsTheFirstEntryOfATranslatedName) {
    // The first two names both become "ab". Loading keeps both entries, and the search stops at
    // the first, so "two" is never the answer.
    const std::string content = "ab\none\nAB\ntwo\nc\nthree\n";
    Loaded l = loadWhitelist(&content);
    // A marker: after a search that finds nothing it must still be there, which shows that find
    // writes the hash only on a match.
    std::string hash = "untouched";
    EXPECT_TRUE(l.list.find("ab", hash));
    EXPECT_EQ(hash, testPasswordHash("one"));
    EXPECT_TRUE(l.list.find("c", hash));
    EXPECT_EQ(hash, testPasswordHash("three"));
    hash = "untouched";
    EXPECT_FALSE(l.list.find("AB", hash));  // keys are already translated
    EXPECT_FALSE(l.list.find("a", hash));
    // Names match whole: neither a shorter nor a longer one finds "ab".
    EXPECT_FALSE(l.list.find("abc", hash));
    EXPECT_EQ(hash, "untouched");
}

TEST(Whitelist, WithoutValidSaltsNoHashIsStored) {
    const std::string content = "ab\none\n";
    Loaded l = loadWhitelist(&content, false);
    ASSERT_EQ(l.list.passwordHashes.size(), 1u);
    EXPECT_EQ(l.list.passwordHashes[0], "");
}

// The shipped sample's passwords are public: every entry still using one is
// named at load, in file order and as typed, under whatever name it is.
TEST(Whitelist, EntriesWithASamplePasswordAreNamed) {
    // Carol has a password of her own, and Dan's differs from the sample by a trailing space, so
    // neither is named. Bence's line ends in CR LF and still matches, and Eve is named although
    // the password she uses is Admin's.
    const std::string content =
        "Admin\nadmin-change-me\nCarol\nmine\nBence\nbence-change-me\r\n"
        "Dan\nadmin-change-me \nEve\nadmin-change-me\n";
    Loaded l = loadWhitelist(&content);
    const std::string tail = " still has the sample password; change it before the server is "
                             "reachable from outside\n";
    const std::string file = l.list.fileName;
    EXPECT_EQ(l.console, "loaded 5 players from whitelist\n"
                         "Warning: Admin in " + file + tail +
                         "Warning: Bence in " + file + tail +
                         "Warning: Eve in " + file + tail);
}
