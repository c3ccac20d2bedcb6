/*
 * Runs a test server with connected clients and checks how medals are loaded from a text file,
 * awarded and announced. Each claim test first joins its players and drains what they have
 * received, so that the next read holds only the answers to the step under test. Claims go over
 * the wire with a token, and the test waits until the server's chain matches the player's; world
 * events and clan medals are called on the server directly. Results are read from the frames the
 * client got and, in most claim tests, from the medals in the kept records.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "protocol/message_types.h"
#include "game/game_players.h"

using namespace gametest;
using support::TestServer;
using Lines = std::vector<std::string>;

namespace {

// The announcement of a medal whose medals.cfg text is given, in language 0.
std::string medalLine(const std::string& medalText) {
    // An empty medal text still leaves the space after it, which is the line expected for codes
    // that have no text.
    return "line T47" + C6C + C03 + medalText + " " + C01 + "T48";
}

// Sends a claim or kill report over the wire and ticks until the server has
// checked its token (the two chains are then in step again).
void send(TestServer& ts, Player& p, const Bytes& payload) {
    // The payload was built before this call, which already moved the player's chain on, so the
    // wait ends only when the server has advanced its own. That happens for a wrong token too.
    p.client->sendPayload(payload);
    ASSERT_TRUE(ts.pumpUntil([&] { return p->authChain == p.chain; }));
}

}  // namespace

TEST(MedalsFile, LinePairsGiveCodesAndTexts) {
    struct Case {
        const char* what;
        std::string content;
        std::map<std::uint16_t, std::string> expected;
    };
    const std::string longText(1023, 'x');
    // A code is the first two bytes of its line, low byte first: 'S' is 0x53 and 'P' is 0x50, so
    // "SP" gives 0x5053. A missing second byte counts as 0. Only a text line closed by a line feed
    // completes a pair.
    const std::vector<Case> cases = {
        {"two pairs", "SP\nfirst\nK1\nsecond\n", {{0x5053, "first"}, {0x314B, "second"}}},
        {"last text line without line feed", "SP\nfirst\nK1\nsecond", {{0x5053, "first"}}},
        {"code line without its text line", "SP\nfirst\nK1\n", {{0x5053, "first"}}},
        {"one-byte code line", "\xE9\nacute\n", {{0x00E9, "acute"}}},
        {"two bytes, low first", "\xE9\x41\nboth\n", {{0x41E9, "both"}}},
        {"rest of a long code line ignored", "SPQR\nspace\n", {{0x5053, "space"}}},
        {"empty code line", "\nzero\n", {{0x0000, "zero"}}},
        {"carriage return before line feed", "SP\r\nfirst\r\nK1\r\nsecond\r\n",
         {{0x5053, "first"}, {0x314B, "second"}}},
        {"carriage return inside a line kept", "SP\na\rb\n", {{0x5053, "a\rb"}}},
        {"empty text line", "SP\n\n", {{0x5053, ""}}},
        {"later text for a code replaces", "SP\nold\nSP\nnew\n", {{0x5053, "new"}}},
        {"1023 characters fit", "SP\n" + longText + "\n", {{0x5053, longText}}},
        {"1023 characters and CR fit", "SP\n" + longText + "\r\n", {{0x5053, longText}}},
        {"1024 characters end the file", "SP\nfirst\nK1\n" + longText + "y\nK2\nthird\n",
         {{0x5053, "first"}}},
        {"empty file", "", {}},
    };
    TestServer ts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ts.dir.write("m.cfg", c.content);
        // The server has already loaded its own medals.cfg at start, and earlier cases leave
        // entries too; either would upset the comparison of the whole map.
        ts.server().medals.clear();
        ts.server().loadMedals(ts.dir.path + "m.cfg");
        EXPECT_EQ(ts.server().medals, c.expected);
    }
}

TEST(MedalsFile, ReadFromTheServersFolderAtStartMissingLeavesNone) {
    TestServer withFile;
    EXPECT_EQ(withFile.server().medals,
              (std::map<std::uint16_t, std::string>{
                  {0x5053, "Space medal"}, {0x314B, "Killer I"}, {0x324B, "Killer II"}}));

    auto files = support::defaultFiles();
    files.erase("medals.cfg");
    TestServer without(files);
    // A missing file is no error: the map stays empty and the console says nothing about it.
    EXPECT_TRUE(without.server().medals.empty());
    EXPECT_EQ(without.console.text.find("medals"), std::string::npos);
}

TEST(MedalClaim, AwardedOnceWithTextLineAndNotice) {
    TestServer ts;
    Lines heard;  // the medal events, named as the other events name players
    ts.server().events.subscribe([&](const events::Event& e) {
        if (const auto* m = std::get_if<events::Medal>(&e))
            heard.push_back(std::string(m->name) + ": " + std::string(m->text));
    });
    Player bob = join(ts, {"Bob", 200, true});
    received(ts, bob);

    send(ts, bob, medalClaim(bob, 0x5053));
    EXPECT_EQ(received(ts, bob), (Lines{medalLine("Space medal"), "medal 00005053"}));
    // The repeated claim passes the token check like the first, yet gives no line, no notice and
    // no second event.
    send(ts, bob, medalClaim(bob, 0x5053));
    EXPECT_EQ(received(ts, bob), Lines{});
    // Records are keyed by the translated name, so the lookup must translate it as well.
    EXPECT_EQ(ts.server().kept.records().at(ts.config.translate("Bob")).earnedMedals,
              (std::set<std::uint16_t>{0x5053}));
    EXPECT_EQ(heard, Lines{"Bob: Space medal"});
}

TEST(MedalClaim, LowBitsAreTheMedalTheNoticeEchoesAllBits) {
    TestServer ts;
    Player bob = join(ts, {"Bob", 200, true});
    received(ts, bob);

    // The low 16 bits of 0x00015053 are 0x5053, which picks the text and is what the record keeps;
    // the notice prints all 32 bits.
    send(ts, bob, medalClaim(bob, 0x00015053));
    EXPECT_EQ(received(ts, bob), (Lines{medalLine("Space medal"), "medal 00015053"}));
    // A code without a medals.cfg text is still awarded, with an empty text.
    send(ts, bob, medalClaim(bob, 0x7A7A));
    EXPECT_EQ(received(ts, bob), (Lines{medalLine(""), "medal 00007A7A"}));
    EXPECT_EQ(ts.server().kept.records().at(ts.config.translate("Bob")).earnedMedals,
              (std::set<std::uint16_t>{0x5053, 0x7A7A}));
}

TEST(MedalClaim, InRealmIgnoredButWrongLengthKicked) {
    TestServer ts;
    Player bob = join(ts, {"Bob", 200, true});
    bob->realm = "x";
    received(ts, bob);

    send(ts, bob, medalClaim(bob, 0x5053));
    EXPECT_EQ(received(ts, bob), Lines{});
    EXPECT_TRUE(ts.server().kept.records().at(ts.config.translate("Bob")).earnedMedals.empty());

    // Bob is still in the realm, so the length is checked before the realm. The token is right
    // here; with a wrong one the claim would be dropped without a kick.
    send(ts, bob, Msg().raw(medalClaim(bob, 0x5053)).i32(0));  // 29 bytes
    EXPECT_EQ(received(ts, bob), Lines{"kick 1 T26"});
    EXPECT_TRUE(ts.server().kept.records().at(ts.config.translate("Bob")).earnedMedals.empty());
}

TEST(MedalClaim, GuestGetsNothingAndNoRecord) {
    TestServer ts;
    Player guest = join(ts, {"Guest"});
    received(ts, guest);

    // The token is valid, but a guest has no record to hold the medal, and the claim must not
    // create one.
    send(ts, guest, medalClaim(guest, 0x5053));
    EXPECT_EQ(received(ts, guest), Lines{});
    EXPECT_TRUE(ts.server().kept.records().empty());
}

TEST(MedalClaim, TokenResultNeverStoredWrongTokenIgnoredEvenWithBadLength) {
    // Both start values are needed: from false, a stored result would show after the right token;
    // from true, after a wrong one.
    for (bool before : {false, true}) {
        SCOPED_TRACE(before);
        TestServer ts;
        Player bob = join(ts, {"Bob", 200, true});
        bob->authOk = before;
        received(ts, bob);

        Bytes wrong = medalClaim(bob, 0x5053);
        // The token fills bytes 5 to 24, after the type byte and the four-byte code. This spoils
        // its first byte, the longer message below its last.
        wrong[5] ^= 0xFF;
        send(ts, bob, wrong);
        Bytes wrongAndLong = Msg().raw(medalClaim(bob, 0x5053)).i32(0);
        wrongAndLong[24] ^= 0xFF;
        send(ts, bob, wrongAndLong);
        EXPECT_EQ(received(ts, bob), Lines{});
        EXPECT_EQ(bob->authOk, before);

        // Accepted after two wrong tokens, because each failed check still moved both chains one
        // step on.
        send(ts, bob, medalClaim(bob, 0x5053));
        EXPECT_EQ(received(ts, bob), (Lines{medalLine("Space medal"), "medal 00005053"}));
        EXPECT_EQ(bob->authOk, before);
    }
}

TEST(MedalClaim, ClaimCutInsideTheTokenIsDropped) {
    TestServer ts;
    Player bob = join(ts, {"Bob", 200, true});
    received(ts, bob);
    // The missing token bytes compare as 0, so the check fails and the claim
    // is dropped before its length is looked at.
    Bytes token = bob.nextToken();
    // Ten bytes instead of 25: type, code and only the first five bytes of the token.
    send(ts, bob, Msg().byte(5).i32(0x5053).raw(Bytes(token.begin(), token.begin() + 5)));
    EXPECT_EQ(received(ts, bob), Lines{});
    EXPECT_TRUE(ts.server().kept.records().at(ts.config.translate("Bob")).earnedMedals.empty());
}

TEST(WorldEvent, EveryLoggedInClientGetsTheEventOnlyRegisteredTheMedal) {
    TestServer ts;
    Player bob = join(ts, {"Bob", 200, true});
    Player guest = join(ts, {"Guest"});
    Player lurker = join(ts, {""});
    // Cleared after joining, so the connection stays open and only the login flag can keep events
    // from it.
    lurker->loggedIn = false;
    for (Player* p : {&bob, &guest, &lurker}) received(ts, *p);

    ts.server().worldEvent("spaceship");
    // The medal's line and notice come before the event itself, and only the player who earned the
    // medal sees them.
    EXPECT_EQ(received(ts, bob),
              (Lines{medalLine("Space medal"), "medal 00005053", "event spaceship"}));
    EXPECT_EQ(received(ts, guest), Lines{"event spaceship"});
    EXPECT_EQ(received(ts, lurker), Lines{});

    ts.server().worldEvent("disablekill");
    EXPECT_EQ(received(ts, bob), Lines{"event disablekill"});
    EXPECT_EQ(received(ts, guest), Lines{"event disablekill"});
    EXPECT_EQ(received(ts, lurker), Lines{});
}

TEST(ClanMedal, FiveConnectedMembersEachRegisteredOneGetsIt) {
    TestServer ts;
    std::vector<Player> members;
    for (const char* name : {"Bob", "Admin", "Cat", "Dan"}) {
        members.push_back(join(ts, {name, 200, true}));
        // Set directly on the server's side of the connection, as the tests do with the realm.
        members.back()->clanTag = "ZZ";
    }
    Player outsider = join(ts, {"Eve", 200, true});
    outsider->clanTag = "YY";
    for (Player& p : members) received(ts, p);
    received(ts, outsider);

    // Four members are not enough.
    ts.server().awardClanMedal(*members[0]);
    for (Player& p : members) EXPECT_EQ(received(ts, p), Lines{});

    // The guest is the fifth member: it counts towards the five and can be the one the award is
    // called for, though it earns nothing itself.
    Player guest = join(ts, {"Guest"});
    guest->clanTag = "ZZ";
    received(ts, guest);
    ts.server().awardClanMedal(*guest);
    // The default medals.cfg has no text for 0x4D54, hence the empty medal text.
    for (Player& p : members) EXPECT_EQ(received(ts, p), (Lines{medalLine(""), "medal 00004D54"}));
    EXPECT_EQ(received(ts, guest), Lines{});  // no record, no medal
    EXPECT_EQ(received(ts, outsider), Lines{});

    // Without a clan tag nothing is counted or awarded.
    ts.server().awardClanMedal(*outsider);
    // The call above was for a clan with one member; from here on the player has no clan at all.
    outsider->clanTag.clear();
    ts.server().awardClanMedal(*outsider);
    EXPECT_EQ(received(ts, outsider), Lines{});
}
