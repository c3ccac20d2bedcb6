/*
 * Sends player commands as real chat frames and checks the lines that come back, the state of the
 * clients and the chat log. Players owns the server and the sockets and supplies the cycle used
 * throughout: drain old lines, send a command, wait until the server has handled it, collect the
 * answer. That wait rests on a second, unknown command whose log line marks the end, so silence
 * afterwards really means no reply. Lines are compared with their number, which is 0 for server
 * replies and a name hash for whispers and clan lines.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chat/chat_players.h"
#include "support/test_server.h"

using namespace support;
using chat_test::Line;

namespace {

// Players set up directly as logged in; commands come as real chat frames.
class Players {
public:
    // The tests hold on to the returned reference while adding more players, so a client must stay
    // in place when others join. Indexes follow the order of the calls.
    Client& add(const std::string& name, const std::string& realm = "",
                        std::int32_t language = 0) {
        Client& c = chat_test::addLoggedIn(ts, sockets, name);
        c.realm = realm;
        c.language = language;
        return c;
    }
    Client& ctx(std::size_t i) { return ts.context(i); }

    // Sends the text as client i and waits until the server has taken it:
    // an unknown command follows, and its log line marks the end.
    void say(std::size_t i, const std::string& text) {
        sockets.at(i)->sendPayload(Msg().byte(3).str(text));
        sockets.at(i)->sendPayload(Msg().byte(3).str("/probe"));
        // Counts over all players, because the log is shared and the search below finds everyone's
        // probes.
        ++probes;
        // A command without arguments is logged with a space after its word, so the text looked
        // for has one too.
        ts.pumpUntil([&] { return countIn(ts.server().chatLog, ": /probe \r\n") == probes; });
        // The flood limit is not what these tests are about.
        for (auto& c : ts.server().clients) c->chatClock = 0;
    }

    // Text lines (type 4, kind 0) client i received since the last call.
    std::vector<Line> lines(std::size_t i) {
        // Runs some ticks before collecting, so that replies still on their way are included.
        return chat_test::textLines(ts.framesAfterTicks(*sockets.at(i), 8));
    }
    std::vector<Line> replyOf(std::size_t i, const std::string& text) {
        // Discards what client i received earlier. Lines of other players stay queued until lines
        // is called for them, which is how the tests look at the receiving side afterwards.
        lines(i);
        say(i, text);
        return lines(i);
    }

    static std::size_t countIn(const std::string& hay, const std::string& needle) {
        std::size_t n = 0;
        // Moves on by one character after a hit, so overlapping matches count: "aa" is found twice
        // in "aaa".
        for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
        return n;
    }

    TestServer ts;
    std::vector<std::unique_ptr<TestClient>> sockets;
    std::size_t probes = 0;
};

using Lines = std::vector<Line>;

TEST(ChatCommands, EveryCommandIsLoggedWithItsSpace) {
    Players p;
    p.add("Bob");
    // The list mixes valid, unknown, refused and incomplete commands; the log takes them before it
    // is known whether they do anything.
    for (const char* text : {"/realm my room", "/norealm", "/W Bob hi", "/nosuch a b", "/ban Ann",
                             "/realmkick", "/w"}) {
        p.say(0, text);
        std::string expected = std::string(text);
        if (expected.find(' ') == std::string::npos) expected += " ";
        // The sender's name in front and the line end behind pin the whole entry, so a longer
        // command with the same start is not counted.
        EXPECT_EQ(Players::countIn(p.ts.server().chatLog, "Bob: " + expected + "\r\n"), 1u) << text;
    }
}

// Just one space parts the word from the argument, so "/realm  lead" gives a realm name that
// starts with a space. An empty argument leaves the realm. During a duel nothing changes and no
// reply comes, while other spellings of the word are unknown commands.
TEST(ChatCommands, RealmAndNorealm) {
    struct Case {
        const char* text;
        std::string realmBefore;
        bool inDuel;
        std::string realmAfter;
        Lines replies;
    };
    const std::vector<Case> cases = {
        {"/realm my room", "", false, "my room", {{"T16my roomT17", 0}}},
        {"/realm other", "first", false, "other", {{"T16otherT17", 0}}},
        {"/realm  lead", "", false, " lead", {{"T16 leadT17", 0}}},
        {"/realm", "x", false, "", {{"T18", 0}}},
        {"/realm ", "x", false, "", {{"T18", 0}}},
        {"/norealm", "x", false, "", {{"T18", 0}}},
        {"/norealm anything", "x", false, "", {{"T18", 0}}},
        {"/Realm x", "", false, "", {}},
        {"/realms x", "", false, "", {}},
        {"/realm x", "duel", true, "duel", {}},
        {"/norealm", "duel", true, "duel", {}},
        {"/realm", "duel", true, "duel", {}},
    };
    for (const auto& c : cases) {
        // A new server for each case, so no realm or queued line carries over to the next.
        Players p;
        Client& bob = p.add("Bob", c.realmBefore);
        bob.inDuel = c.inDuel;
        EXPECT_EQ(p.replyOf(0, c.text), c.replies) << c.text;
        EXPECT_EQ(bob.realm, c.realmAfter) << c.text;
    }
}

TEST(ChatCommands, RepliesUseTheSendersLanguage) {
    Players p;
    p.add("Bob", "", 14);
    // Language 14 turns the letter T into H; the text numbers stay the same.
    EXPECT_EQ(p.replyOf(0, "/realm r"), (Lines{{"H16rH17", 0}}));
    EXPECT_EQ(p.replyOf(0, "/norealm"), (Lines{{"H18", 0}}));
}

TEST(ChatCommands, WhisperAndReply) {
    Players p;
    Client& al = p.add("Al");
    Client& bob = p.add("Bob", "elsewhere");
    // Bob differs from Al in realm and client variant, and the whisper must reach him all the
    // same.
    bob.clientVariant = 3;  // rooms play no part
    EXPECT_EQ(p.replyOf(0, "/w Bob hi DARN you"),
              (Lines{{"\x11\xE3[To] Bob: hi **** you", al.nameHash}}));
    // Each copy carries the name hash of the player who receives it, not that of the speaker. The
    // masking of DARN ignores case and applies to both copies.
    EXPECT_EQ(p.lines(1), (Lines{{"\x11\xE3[From] Al: hi **** you", bob.nameHash}}));
    // The target remembers who whispered last, and /r looks up that id. The reply in turn sets it
    // for Al, which is what lets his /reply below find Bob.
    EXPECT_EQ(bob.lastWhisperFrom, al.id);

    EXPECT_EQ(p.replyOf(1, "/r fine"), (Lines{{"\x11\xE3[To] Al: fine", bob.nameHash}}));
    EXPECT_EQ(p.lines(0), (Lines{{"\x11\xE3[From] Bob: fine", al.nameHash}}));
    EXPECT_EQ(al.lastWhisperFrom, bob.id);

    // Both long forms; an empty reply is still sent.
    EXPECT_EQ(p.replyOf(0, "/reply"), (Lines{{"\x11\xE3[To] Bob: ", al.nameHash}}));
    // The name ends at the first space after it; the further spaces belong to the text and are
    // kept.
    EXPECT_EQ(p.replyOf(1, "/whisper Al  two  spaces"),
              (Lines{{"\x11\xE3[To] Al:  two  spaces", bob.nameHash}}));
}

TEST(ChatCommands, WhisperFindsTheFirstOfTheNameExactly) {
    Players p;
    p.add("Al");
    // Two players share this exact name, and the one who joined first gets the whisper. The
    // lower-case bob is no match, since whispers compare names without translation.
    Client& first = p.add("Bob");
    p.add("Bob");
    p.add("bob");
    p.replyOf(0, "/w Bob x");
    EXPECT_EQ(p.lines(1).size(), 1u);
    EXPECT_TRUE(p.lines(2).empty());
    EXPECT_TRUE(p.lines(3).empty());
    EXPECT_EQ(first.lastWhisperFrom, p.ctx(0).id);
}

TEST(ChatCommands, WhisperToOneselfGivesBothLines) {
    Players p;
    Client& al = p.add("Al");
    // The order shows that the target's line is sent before the sender's copy.
    EXPECT_EQ(p.replyOf(0, "/w Al me"), (Lines{{"\x11\xE3[From] Al: me", al.nameHash},
                                                {"\x11\xE3[To] Al: me", al.nameHash}}));
}

TEST(ChatCommands, WhispersThatFindNobodyDoNothing) {
    Players p;
    p.add("Al");
    p.add("Bob");
    auto fresh = p.ts.connect();  // connected, not logged in, no name yet
    // "/w Bob" has a target but no text and is dropped, whereas a reply may be empty. "/w  hi" has
    // an empty name, which must not match the unnamed connection. The two replies fail because
    // nobody has whispered to Al yet.
    for (const char* text : {"/w Nobody hi", "/w Bob", "/w bob hi", "/W Bob hi", "/w  hi",
                             "/r hi", "/reply"}) {
        EXPECT_TRUE(p.replyOf(0, text).empty()) << text;
        EXPECT_TRUE(p.lines(1).empty()) << text;
        EXPECT_TRUE(p.ts.framesAfterTicks(*fresh).empty()) << text;
    }
    // Still 0, so a failed whisper does not leave a sender for /r either.
    EXPECT_EQ(p.ctx(1).lastWhisperFrom, 0);
}

TEST(ChatCommands, ReplyToAPartnerWhoLeftFindsNobody) {
    Players p;
    p.add("Al");
    p.add("Bob");
    p.say(1, "/w Al hi");
    p.lines(0);
    // Destroying the socket closes the connection. Al keeps Bob's id as his last whisperer, but no
    // client has it any more.
    p.sockets[1].reset();
    ASSERT_TRUE(p.ts.pumpUntil([&] { return p.ts.server().clients.size() == 1; }));
    EXPECT_TRUE(p.replyOf(0, "/r anyone").empty());
}

TEST(ChatCommands, AdminClaimsTheRealm) {
    Players p;
    Client& al = p.add("Al");
    Client& bob = p.add("Bob", "x");
    p.add("Cy", "y");
    // The common room cannot be claimed: without a realm the answer is T51 and no right is given.
    EXPECT_EQ(p.replyOf(0, "/admin"), (Lines{{"T51", 0}}));
    EXPECT_FALSE(al.isRealmAdmin);

    al.realm = "x";
    EXPECT_EQ(p.replyOf(0, "/admin ignored"), (Lines{{"T53", 0}}));
    EXPECT_TRUE(al.isRealmAdmin);
    // The right goes to the first who asks; later ones get T52 with the holder's name, and so does
    // the holder.
    EXPECT_EQ(p.replyOf(1, "/admin"), (Lines{{"T52Al", 0}}));
    EXPECT_FALSE(bob.isRealmAdmin);
    EXPECT_EQ(p.replyOf(0, "/admin"), (Lines{{"T52Al", 0}}));
    // Another realm has its own administrator.
    EXPECT_EQ(p.replyOf(2, "/admin"), (Lines{{"T53", 0}}));
}

TEST(ChatCommands, ZeroResetsKills) {
    struct Case {
        const char* what;
        bool admin;
        bool realmAdmin;
        std::string senderRealm;
        // The comparison is by position, so the order here must match the order in which the
        // players are added below.
        std::vector<std::int32_t> killsAfter;  // Al (common room), sender, Cy (x), Di (y)
    };
    // The server right reaches the common room wherever the sender stands, so Bob in realm x keeps
    // his own 5 kills. The realm right reaches the sender's realm, and with an empty realm it does
    // nothing instead of falling back to the common room.
    const std::vector<Case> cases = {
        {"administrator in a realm resets only the common room", true, false, "x", {0, 5, 5, 5}},
        {"administrator in the common room", true, true, "", {0, 0, 5, 5}},
        {"realm administrator resets the realm", false, true, "x", {5, 0, 0, 5}},
        {"realm administrator outside any realm", false, true, "", {5, 5, 5, 5}},
        {"anyone else", false, false, "x", {5, 5, 5, 5}},
    };
    for (const auto& c : cases) {
        Players p;
        p.add("Al");
        Client& sender = p.add("Bob", c.senderRealm);
        p.add("Cy", "x");
        p.add("Di", "y");
        sender.isAdmin = c.admin;
        sender.isRealmAdmin = c.realmAdmin;
        // A start value other than 0 makes a reset visible.
        for (std::size_t i = 0; i < 4; ++i) p.ctx(i).kills = 5;
        EXPECT_TRUE(p.replyOf(1, "/zero").empty()) << c.what;
        std::vector<std::int32_t> kills;
        for (std::size_t i = 0; i < 4; ++i) kills.push_back(p.ctx(i).kills);
        EXPECT_EQ(kills, c.killsAfter) << c.what;
    }
}

TEST(ChatCommands, RealmkickRemovesByCanonicalNameWithinTheRealm) {
    Players p;
    Client& al = p.add("Al", "x");
    Client& bob = p.add("Bob", "x", 14);
    // Shares the translated name with Bob but is in another realm, so only the realm check
    // protects this player.
    Client& otherBob = p.add("bob", "y");
    Client& cy = p.add("Cy", "x");
    al.isRealmAdmin = true;

    // Upper case folds to lower case in this installation's names.
    EXPECT_TRUE(p.replyOf(0, "/realmkick BOB").empty());
    EXPECT_EQ(bob.realm, "");
    // Differs from the server-wide kick, whose texts follow the sender's language.
    EXPECT_EQ(p.lines(1), (Lines{{"H54", 0}}));  // in the removed player's language
    EXPECT_EQ(otherBob.realm, "y");
    EXPECT_TRUE(p.lines(2).empty());
    EXPECT_EQ(cy.realm, "x");

    // A realm administrator may remove itself, and keeps the right.
    EXPECT_EQ(p.replyOf(0, "/realmkick al"), (Lines{{"T54", 0}}));
    EXPECT_EQ(al.realm, "");
    EXPECT_TRUE(al.isRealmAdmin);
}

// Three conditions must hold together: the realm right, a realm to act in, and a target in that
// same realm. Each case breaks one of them, and the server right does not make up for a missing
// realm right.
TEST(ChatCommands, RealmkickNeedsARealmAndTheRight) {
    struct Case {
        const char* what;
        std::string senderRealm;
        bool realmAdmin;
        bool admin;
    };
    const std::vector<Case> cases = {
        {"no right", "x", false, false},
        {"server administrator without the realm right", "x", false, true},
        {"realm administrator outside any realm", "", true, false},
        {"target in another realm", "z", true, false},
    };
    for (const auto& c : cases) {
        Players p;
        Client& al = p.add("Al", c.senderRealm);
        al.isRealmAdmin = c.realmAdmin;
        al.isAdmin = c.admin;
        Client& bob = p.add("Bob", "x");
        EXPECT_TRUE(p.replyOf(0, "/realmkick Bob").empty()) << c.what;
        EXPECT_EQ(bob.realm, "x") << c.what;
        // The target hears nothing of a failed attempt.
        EXPECT_TRUE(p.lines(1).empty()) << c.what;
    }
}

TEST(ChatCommands, ClanMessagesNeedAClanTag) {
    Players p;
    Client& al = p.add("Al");
    p.add("Bob", "far");
    p.add("Cy");
    // Neither Al nor Cy has a tag, and two empty tags do not make a clan, although they share the
    // common room.
    EXPECT_TRUE(p.replyOf(0, "/c hello").empty());
    EXPECT_TRUE(p.lines(2).empty());

    // With tags set by hand, the clan hears it in every room.
    al.clanTag = "KV";
    p.ctx(1).clanTag = "KV";
    p.ctx(1).clientVariant = 2;
    // Unlike a whisper, a clan line carries the speaker's name hash in every copy.
    EXPECT_EQ(p.replyOf(0, "/clan darn heck"), (Lines{{"\x11\x10KV Al: **** ****", al.nameHash}}));
    EXPECT_EQ(p.lines(1), (Lines{{"\x11\x10KV Al: **** ****", al.nameHash}}));
    EXPECT_TRUE(p.lines(2).empty());
    // Only the command itself is logged.
    EXPECT_EQ(Players::countIn(p.ts.server().chatLog, "KV Al"), 0u);
}

TEST(ChatCommands, AdministratorCommandsOnlyForAdministrators) {
    Players p;
    Client& al = p.add("Al");
    Client& bob = p.add("Bob");
    const Lines found{{std::to_string(bob.id) + " : Bob", 0}};
    // The same command without the right gives no reply, not even a refusal; the flag is checked
    // each time, so setting it below is enough.
    EXPECT_TRUE(p.replyOf(0, "/uid Bob").empty());
    al.isAdmin = true;
    EXPECT_EQ(p.replyOf(0, "/uid Bob"), found);
    // After a player command the administrator commands are still tried;
    // none shares its word, so only the player command acts.
    EXPECT_EQ(p.replyOf(0, "/realm uid"), (Lines{{"T16uidT17", 0}}));
}

}  // namespace
