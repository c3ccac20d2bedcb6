/*
 * Runs account commands against an AccountBook and compares three things: the reply lines, the
 * exact bytes of whitelist.txt, and what the Whitelist finds afterwards. Each test builds its own
 * Book, so it starts from the same two entries. The whitelist is loaded once and then handed to
 * the account book, so a look-up after a command shows whether the edit reached the loaded
 * accounts as well as the file.
 */
#include "accounts/account_book.h"

#include <gtest/gtest.h>

#include "settings/auth_settings.h"
#include "accounts/whitelist.h"
#include "settings/server_config.h"
#include "support/test_files.h"
#include "support/test_server.h"

using namespace support;
using Lines = std::vector<std::string>;

namespace {

// Members are built in the order declared: dir must stay ahead of config and whitelist, which take
// its path, and book stays last because it is handed the others.
struct Book {
    Book() : config(dir.path + "config.cfg"), whitelist(dir.path + "whitelist.txt") {
        // The two strings pair up by position and differ only in their second half, where capitals
        // stand opposite small letters: ANN, Ann and ann are one name.
        config.nameChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        config.nameCharsTo = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz";
        auth.valid = true;
        auth.hashPrefix = "pre";
        auth.hashSuffix = "suf";
        dir.write("whitelist.txt", kFile);
        platform::CapturingConsole console;
        whitelist.load(config, auth, console);
    }
    std::string hashOf(const std::string& name) {
        std::string hash;
        return whitelist.find(config.translate(name), hash) ? hash : "(none)";
    }
    // One entry ends its lines with CR LF and the other with LF alone, so an edit that rewrote the
    // line ends of an entry would fail the byte comparisons.
    static constexpr const char* kFile = "Ann\r\nann-pw\r\nBob\nbob-pw\n";
    TempDir dir;
    TestFiles files;
    ServerConfig config;
    AuthSettings auth;
    Whitelist whitelist;
    AccountBook book{files, dir.path, config, auth, whitelist};
};

TEST(AccountBook, RegisterChangeAndUnregisterEditOnlyTheirEntry) {
    Book b;
    EXPECT_EQ(b.book.registerPlayer("Cid two words"), Lines{"Registered Cid"});
    EXPECT_EQ(b.dir.read("whitelist.txt"), "Ann\r\nann-pw\r\nBob\nbob-pw\nCid\ntwo words\n");
    EXPECT_EQ(b.hashOf("cid"), passwordHash("two words", b.auth)) << "taken at once";

    // The refusal repeats the name as typed, although the entry it collides with is Ann.
    EXPECT_EQ(b.book.registerPlayer("ANN x"),
              Lines{"Refused: ANN is registered already (password changes it)"});
    EXPECT_EQ(b.book.changePassword("ANN fresh"),
              Lines{"Password of ANN changed; it holds from the next login"});
    // The new password line keeps the CR LF of the line it replaces.
    EXPECT_EQ(b.dir.read("whitelist.txt"), "Ann\r\nfresh\r\nBob\nbob-pw\nCid\ntwo words\n");
    EXPECT_EQ(b.hashOf("Ann"), passwordHash("fresh", b.auth));

    EXPECT_EQ(b.book.unregisterPlayer("bob"),
              Lines{"Unregistered bob; a connected player stays until they leave"});
    EXPECT_EQ(b.dir.read("whitelist.txt"), "Ann\r\nfresh\r\nCid\ntwo words\n");
    EXPECT_EQ(b.hashOf("Bob"), "(none)");
    EXPECT_EQ(b.book.list("i"), (Lines{"Cid", "1 registered player"}));
    EXPECT_EQ(b.book.list(""), (Lines{"Ann", "Cid", "2 registered players"}));

    EXPECT_EQ(b.book.unregisterPlayer("bob"), Lines{"Refused: bob is not registered"});
    EXPECT_EQ(b.book.changePassword("Dan pw"), Lines{"Refused: Dan is not registered"});
}

// The part is matched as a name is, in its translated form; the names are
// listed as registered. The shared accounts keep only the translated name.
TEST(AccountBook, AccountsMatchesThePartAsANameIsMatched) {
    Book b;
    b.book.registerPlayer("Frank pw");
    AccountList accounts{{"frank", Account{}}, {"ann", Account{}}};
    const SharedAccounts shared{accounts, [](store::StoreChange) {}, "here", [] { return 0; }};
    AccountBook sharedBook{b.files, b.dir.path, b.config, b.auth, b.whitelist, &shared};
    struct Case {
        std::string part;
        Lines fromFile;
        Lines shared;
    };
    const std::vector<Case> cases = {
        {"Fr", {"Frank", "1 registered player"}, {"frank", "1 registered player"}},
        {"fRANK", {"Frank", "1 registered player"}, {"frank", "1 registered player"}},
        {"n", {"Ann", "Frank", "2 registered players"}, {"ann", "frank", "2 registered players"}},
        {"", {"Ann", "Bob", "Frank", "3 registered players"}, {"ann", "frank", "2 registered players"}},
        {"x", {"0 registered players"}, {"0 registered players"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE('"' + k.part + '"');
        EXPECT_EQ(b.book.list(k.part), k.fromFile);
        EXPECT_EQ(sharedBook.list(k.part), k.shared);
    }
}

TEST(AccountBook, AFileThatCannotBeWrittenChangesNothing) {
    Book b;
    b.files.failWrites = true;
    for (const Lines& reply : {b.book.registerPlayer("Cid pw"), b.book.changePassword("Ann pw"),
                               b.book.unregisterPlayer("Ann")}) {
        // An ASSERT, since reply[0] below must not be read from an empty reply.
        ASSERT_EQ(reply.size(), 1u);
        EXPECT_NE(reply[0].find("not written"), std::string::npos) << reply[0];
        // Both the typed passwords and the stored ann-pw contain "pw", so one search covers all
        // three replies.
        EXPECT_EQ(reply[0].find("pw"), std::string::npos) << "no password in a reply";
    }
    EXPECT_EQ(b.dir.read("whitelist.txt"), Book::kFile);
    EXPECT_EQ(b.hashOf("Cid"), "(none)");
    EXPECT_EQ(b.hashOf("Ann"), passwordHash("ann-pw", b.auth));
}

}  // namespace
