/*
 * Drives duels from challenge to settlement against a running TestServer. The fixture joins two
 * players and drains their frames, so that each later received() returns just what the step under
 * test caused. Commands go straight to the server's handlers or, through say(), as chat; kills are
 * mostly reported by the victim's client through send(). Outcomes are read from the frames, the
 * duel list, the players' contexts, the console text and the chat log.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "game/game_players.h"

using namespace gametest;
using support::TestServer;
using Lines = std::vector<std::string>;

namespace {

// A kill report carries the next token of p.chain, so the server has handled it once its own
// authChain equals the client's copy again. On a timeout the ASSERT leaves this helper alone; the
// calling test goes on with a recorded failure.
void send(TestServer& ts, Player& p, const Bytes& payload) {
    p.client->sendPayload(payload);
    ASSERT_TRUE(ts.pumpUntil([&] { return p->authChain == p.chain; }));
}

// The chat text as the player's client sends it; returns once the server
// has handled it (every command is logged before it runs).
void say(TestServer& ts, Player& p, const std::string& text) {
    // Taken before sending, because the wait below looks for growth past this size.
    const std::size_t logged = ts.server().chatLog.size();
    p->chatClock = 0;  // the flood limit is not what these tests are about
    p.client->sendPayload(Msg().byte(3).str(text));
    ASSERT_TRUE(ts.pumpUntil([&] { return ts.server().chatLog.size() > logged; }));
}

// The challenger A (side 200, registered, language 0) and the challenged B
// (side 50, language 14).
class Duels : public ::testing::Test {
protected:
    // Admin is registered, so join() also gives it a player record, which the kill totals in
    // FullDuelToFive are read from. The differing languages show in the expected texts: lines to A
    // use T numbers, lines to B use H numbers.
    void SetUp() override {
        a = join(ts, {"Admin", 200, true});
        b = join(ts, {"Bob", 50, false, 14});
        settle();
    }
    void settle() {
        received(ts, a);
        received(ts, b);
    }
    // Leaves the duel running with A as the first player and B as the second. The final settle()
    // throws away the challenge and start frames, so tests that check those call the commands
    // themselves.
    void startDuel(const std::string& args = "Bob 5") {
        ts.server().challengeCommand(*a, args);
        ts.server().acceptCommand(*b, "");
        settle();
    }
    // B's client reports that A killed B, or the other way round.
    void aKillsB() { send(ts, b, killReport(b, a->id)); }
    void bKillsA() { send(ts, a, killReport(a, b->id)); }
    // Closes the player's connection and ticks until the server has let it go.
    void leave(Player& p) {
        const std::size_t before = ts.server().clients.size();
        p.client.reset();
        // The context belongs to the server, which drops it with the connection, so the pointer is
        // cleared before pumping. With the client gone too, received() returns an empty list for
        // this player.
        p.ctx = nullptr;
        ASSERT_TRUE(ts.pumpUntil([&] { return ts.server().clients.size() < before; }));
    }
    DuelList& duels() { return ts.server().duels; }

    // Declared before the players so that it is destroyed after them: members go in reverse order,
    // and the clients are closed while the server still exists.
    TestServer ts;
    Player a;
    Player b;
};

}  // namespace

TEST_F(Duels, ChallengeAndAcceptStartTheDuelInItsOwnRealm) {
    ts.server().challengeCommand(*a, "Bob 7");
    // Text numbers and values run together here: T38, the name, T39, the target 7, T40. In a
    // "duel" frame the name is followed by a status, 0 for a challenge, 1 for a start and 2 for an
    // end or a refusal, and then by a number that holds the target in a challenge.
    EXPECT_EQ(received(ts, a), Lines{"line T38BobT397T40"});
    EXPECT_EQ(received(ts, b), Lines{"duel Admin 0 7"});
    EXPECT_EQ(b->lastWhisperFrom, a->id);
    ASSERT_EQ(duels().size(), 1u);
    const DuelRecord& d = duels().front();
    EXPECT_EQ(d.firstName, "Admin");
    EXPECT_EQ(d.secondName, "Bob");
    EXPECT_EQ(d.state, DuelState::pending);
    EXPECT_EQ(d.targetScore, 7);
    EXPECT_FALSE(a->inDuel);

    // Non-zero counts beforehand prove that accepting resets both to 0.
    a->kills = 3;
    b->kills = 4;
    ts.server().acceptCommand(*b, "");
    EXPECT_EQ(received(ts, a), (Lines{"duel Bob 1 0", "line T427T40"}));
    EXPECT_EQ(received(ts, b), (Lines{"duel Admin 1 0", "line H427H40"}));
    EXPECT_EQ(d.state, DuelState::running);
    for (Player* p : {&a, &b}) {
        EXPECT_EQ((*p)->realm, "Admin_vs_Bob");
        EXPECT_TRUE((*p)->inDuel);
        EXPECT_EQ((*p)->kills, 0);
    }
    // duelRole tells the two apart: true for the challenger, false for the challenged.
    EXPECT_TRUE(a->duelRole);
    EXPECT_FALSE(b->duelRole);

    // Nothing is pending any more.
    ts.server().acceptCommand(*b, "");
    ts.server().refuseCommand(*b, "");
    EXPECT_EQ(received(ts, a), Lines{});
    EXPECT_EQ(received(ts, b), Lines{});
}

TEST_F(Duels, FullDuelToFive) {
    startDuel("Bob 5");
    const std::string aIn0 = "line T27" + C01 + C03 + "Bob" + C01 + "T28";
    const std::string bToldOfA = "line H29" + C01 + C03 + "Admin " + C01 + "H30";

    // Four kills to one leave the score at 4:1, one short of the target of 5, so the next kill by
    // A is the one that ends the duel.
    for (int i = 0; i < 4; ++i) aKillsB();
    bKillsA();
    settle();
    // Refers to the record inside the list. The next kill by A removes that record, so d must not
    // be read after it.
    const DuelRecord& d = duels().front();
    EXPECT_EQ(d.firstScore, 4);
    EXPECT_EQ(d.secondScore, 1);
    // In the realm: not counted.
    EXPECT_EQ(ts.server().kept.records().at(ts.config.translate("Admin")).totalKills, 0);

    aKillsB();
    // The result gives the loser's score first: Bob's 1, then Admin's 5. The end frame has an
    // empty name, hence the two spaces after "duel". The ordinary kill line comes last, after the
    // duel has been closed.
    EXPECT_EQ(received(ts, a), (Lines{"line T43Admin (1:5)", "duel  2 0", aIn0}));
    EXPECT_EQ(received(ts, b), (Lines{"line H43Admin (1:5)", "duel  2 0", bToldOfA}));
    // Nothing looks at a finished duel again: its record goes.
    EXPECT_TRUE(duels().empty());
    for (Player* p : {&a, &b}) {
        EXPECT_EQ((*p)->realm, "");
        EXPECT_FALSE((*p)->inDuel);
    }
    // Ending a duel does not reset the kill counts; they keep what was scored in it, the winning
    // kill included.
    EXPECT_EQ(a->kills, 5);
    EXPECT_EQ(b->kills, 1);
    // The winning kill fell outside the realm, so it counts.
    EXPECT_EQ(ts.server().kept.records().at(ts.config.translate("Admin")).totalKills, 1);
    EXPECT_NE(ts.console.text.find("nyertes:Admin\nvesztes:Bob\n1v1 v\xE9ge Admin nyert  (1:5)\n"),
              std::string::npos)
        << ts.console.text;
    EXPECT_NE(ts.server().chatLog.find(" - 1v1: Admin vs Bob (1:5)\r\n"), std::string::npos)
        << ts.server().chatLog;
}

TEST_F(Duels, ChallengedPlayerCanWinToo) {
    startDuel("Bob 5");
    for (int i = 0; i < 4; ++i) bKillsA();
    settle();
    bKillsA();
    // The score is again loser first: Admin's 0, then Bob's 5, although Admin is the first player
    // of the record.
    EXPECT_EQ(received(ts, a), (Lines{"line T43Bob (0:5)", "duel  2 0",
                                      "line T29" + C01 + C03 + "Bob " + C01 + "T30"}));
    EXPECT_NE(ts.console.text.find("nyertes:Bob\nvesztes:Admin\n1v1 v\xE9ge Bob nyert  (0:5)\n"),
              std::string::npos);
    EXPECT_TRUE(duels().empty());
}

TEST_F(Duels, FinishedDuelsLeaveNoRecordBehind) {
    // Handled directly, without the sockets: ten thousand duels of five kills.
    for (int duel = 0; duel < 10000; ++duel) {
        ts.server().challengeCommand(*a, "Bob 5");
        ts.server().acceptCommand(*b, "");
        ASSERT_EQ(duels().size(), 1u);
        for (int kill = 0; kill < 5; ++kill) {
            const Bytes report = killReport(b, a->id);
            // Skips the type byte, which dispatch has already read by the time the handler gets
            // its reader. The token still has to be the next one, so a new report is built for
            // each kill.
            PacketReader reader(report.data() + 1, report.size() - 1);
            ts.server().handleKillReport(*b, reader);
        }
        ASSERT_TRUE(duels().empty()) << "duel " << duel;
        ASSERT_FALSE(a->inDuel);
    }
}

TEST_F(Duels, EndWithTheLoserGoneWritesOnlyTheWinner) {
    startDuel("Bob 5");
    // Changing the name on the context alone leaves "Bob" in the duel record, so the lookup by
    // name fails while the connection stays up. Admin's kills go on scoring, and the kill line
    // shows the current name, Robert.
    b->name = "Robert";  // the loser's name no longer finds anybody
    b->inDuel = true;
    const std::string chatLogBefore = ts.server().chatLog;
    for (int i = 0; i < 4; ++i) aKillsB();
    settle();
    aKillsB();
    // No result line unless both are there.
    EXPECT_EQ(received(ts, a),
              (Lines{"duel  2 0", "line T27" + C01 + C03 + "Robert" + C01 + "T28"}));
    EXPECT_NE(ts.console.text.find("nyertes:Admin\n1v1 v\xE9ge Admin nyert  (0:5)\n"),
              std::string::npos);
    EXPECT_EQ(ts.console.text.find("vesztes:"), std::string::npos);
    EXPECT_EQ(ts.server().chatLog.find("1v1:"), std::string::npos);
    // The loser is released through the name in the record, so a player who no longer has that
    // name stays in the realm.
    EXPECT_EQ(b->realm, "Admin_vs_Bob");
}

TEST_F(Duels, ChallengeArgumentForms) {
    struct Case {
        std::string args;
        std::int32_t target;
    };
    // The target is held between 5 and 50: 3 becomes 5, 99 becomes 50, and numbers too large for
    // the type end at the nearer limit. A name alone gives 10, but a space with no number after it
    // gives 5, as does "x". Extra spaces before the number are skipped, and whatever follows its
    // digits is ignored.
    const std::vector<Case> cases = {
        {"Bob 3", 5},    {"Bob 99", 50},  {"Bob", 10},    {"Bob x", 5},
        {"Bob 99999999999999999999", 50}, {"Bob -2147483649", 5},
        {"Bob  20", 20}, {"Bob 20x", 20}, {"Bob 7 9", 7}, {"Bob ", 5},
        {"Bob 5", 5},    {"Bob 50", 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ts.server().challengeCommand(*a, c.args);
        EXPECT_EQ(received(ts, b), Lines{"duel Admin 0 " + std::to_string(c.target)});
        ASSERT_EQ(duels().size(), 1u);  // each replaces the one before
        EXPECT_EQ(duels().back().targetScore, c.target);
        received(ts, a);
    }
}

TEST_F(Duels, NobodyToChallenge) {
    struct Case {
        std::string args;
        std::string named;
    };
    // Has an empty name, so the arguments "" and " 9", which name nobody, would find this
    // connection if the lookup did not require a login. The other cases show that a player can't
    // challenge itself and that case matters: "bob" is not "Bob".
    Player lurker = join(ts, {""});
    lurker->loggedIn = false;  // connected, but no player yet
    for (const Case& c : {Case{"Zed", "Zed"}, Case{"Admin", "Admin"}, Case{"bob", "bob"},
                          Case{"", ""}, Case{" 9", ""}}) {
        SCOPED_TRACE(c.args);
        ts.server().challengeCommand(*a, c.args);
        EXPECT_EQ(received(ts, a), Lines{"line " + c.named + "T41"});
    }
    EXPECT_TRUE(duels().empty());
    EXPECT_EQ(received(ts, b), Lines{});
    EXPECT_EQ(received(ts, lurker), Lines{});
}

TEST_F(Duels, BothSidesNeeded) {
    struct Case {
        std::int32_t challenger;
        std::int32_t challenged;
        bool allowed;
    };
    // One player must be above 127 and the other below it, in either order. 128 against 126 is
    // enough, while 127 itself belongs to neither side and is refused even against another 127.
    const std::vector<Case> cases = {
        {200, 50, true},   {50, 200, true},   {128, 126, true},  {200, 201, false},
        {50, 60, false},   {127, 50, false},  {50, 127, false},  {127, 127, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.challenger) + " vs " + std::to_string(c.challenged));
        // An allowed case leaves its challenge pending, which would spoil the check for an empty
        // list in a refused one.
        duels().clear();
        a->side = c.challenger;
        b->side = c.challenged;
        ts.server().challengeCommand(*a, "Bob");
        if (c.allowed) {
            EXPECT_EQ(received(ts, a), Lines{"line T38BobT3910T40"});
            EXPECT_EQ(duels().size(), 1u);
        } else {
            // A refusal sends two lines: the reason, then the same T41 line that an unknown name
            // gets.
            EXPECT_EQ(received(ts, a), (Lines{"line T44", "line BobT41"}));
            EXPECT_TRUE(duels().empty());
        }
        received(ts, b);
    }
}

TEST_F(Duels, OpponentAlreadyInADuel) {
    // Only the flag is set and no record is added, so the refusal must come from inDuel and not
    // from a search of the duel list.
    b->inDuel = true;
    ts.server().challengeCommand(*a, "Bob");
    EXPECT_EQ(received(ts, a), (Lines{"line BobT49", "line BobT41"}));
    EXPECT_EQ(received(ts, b), Lines{});
    EXPECT_TRUE(duels().empty());
}

TEST_F(Duels, OnlyTheLatestChallengeToAPlayerStaysPending) {
    Player c = join(ts, {"Cat", 200});
    received(ts, c);
    Player d = join(ts, {"Dan", 40});
    received(ts, d);
    ts.server().challengeCommand(*a, "Bob");
    ts.server().challengeCommand(*a, "Dan");  // another player's challenge stays
    // Replaces Admin's challenge to Bob, since both are addressed to Bob, and goes to the back of
    // the list. The list therefore changes from Admin-Bob, Admin-Dan to Admin-Dan, Cat-Bob, and
    // Bob's accept below can only start the duel with Cat.
    ts.server().challengeCommand(*c, "Bob 20");
    ASSERT_EQ(duels().size(), 2u);
    EXPECT_EQ(duels().front().secondName, "Dan");
    EXPECT_EQ(duels().back().firstName, "Cat");
    EXPECT_EQ(b->lastWhisperFrom, c->id);
    settle();
    received(ts, c);

    ts.server().acceptCommand(*b, "");
    EXPECT_EQ(received(ts, c), (Lines{"duel Bob 1 0", "line T4220T40"}));
    EXPECT_EQ(received(ts, a), Lines{});
    EXPECT_EQ(b->realm, "Cat_vs_Bob");
    EXPECT_FALSE(a->inDuel);
}

TEST_F(Duels, RefuseTellsTheChallengerButTheChallengeStaysAcceptable) {
    ts.server().challengeCommand(*a, "Bob");
    settle();
    // Refusing sends the challenger a line and closes the challenge on B's client with status 2,
    // but leaves the record as it is, so the accept further down still finds it.
    ts.server().refuseCommand(*b, "");
    EXPECT_EQ(received(ts, a), Lines{"line BobT46"});
    EXPECT_EQ(received(ts, b), Lines{"duel  2 0"});
    EXPECT_EQ(duels().front().state, DuelState::pending);

    ts.server().acceptCommand(*b, "");
    EXPECT_EQ(received(ts, a), (Lines{"duel Bob 1 0", "line T4210T40"}));
    EXPECT_TRUE(b->inDuel);
}

TEST_F(Duels, AcceptWithTheChallengerGoneLeavesARunningRecordOnly) {
    ts.server().challengeCommand(*a, "Bob");
    leave(a);
    settle();
    ts.server().refuseCommand(*b, "");  // nobody to tell, but B is answered
    EXPECT_EQ(received(ts, b), Lines{"duel  2 0"});
    // The record turns running even though no challenger is found, while B gets no frame and its
    // own context stays unchanged.
    ts.server().acceptCommand(*b, "");
    EXPECT_EQ(received(ts, b), Lines{});
    EXPECT_EQ(duels().front().state, DuelState::running);
    EXPECT_FALSE(b->inDuel);
    EXPECT_EQ(b->realm, "");

    // It goes when B leaves.
    leave(b);
    EXPECT_TRUE(duels().empty());
}

TEST_F(Duels, KillScoresTheFirstRunningRecordOnly) {
    // A duellist's kill scores its first running record only; a finished
    // or pending one naming it is passed over.
    Player c = join(ts, {"Cat", 40});
    received(ts, c);
    // The values are the two names, their two scores, the state and the target. Both records go in
    // before startDuel(), so the running Admin-Bob record comes third and a search that ignored
    // the state would score one of these instead.
    duels().add({"Admin", "Cat", 0, 0, DuelState::finished, 5});
    duels().add({"Cat", "Admin", 0, 0, DuelState::pending, 5});
    startDuel("Bob 5");
    // The victim is Cat, who is not in the running duel. The point still goes to Admin in the
    // Admin-Bob record, because the killer decides which record is scored.
    send(ts, c, killReport(c, a->id));
    auto it = duels().begin();
    EXPECT_EQ(it++->firstScore, 0);
    EXPECT_EQ(it++->firstScore, 0);
    EXPECT_EQ(it->firstScore, 1);
}

TEST(DuelSettlement, OpponentReleasedRecordGoneWonOnlyWhenClearlyAhead) {
    struct Case {
        bool firstLeaves;
        std::int32_t firstScore;
        std::int32_t secondScore;
        bool won;  // a result for the stayer; otherwise the duel is dropped
    };
    // The scores are in record order, so the stayer's is the second one when the first player
    // leaves. The cases fit a rule of at least 5 points and at least one and a half times the
    // leaver's: 6:4 and 9:6 win, while 8:6 does not, though it leads by 2 just like 6:4. 4:0 has
    // too few points.
    const std::vector<Case> cases = {
        {true, 10, 4, false}, {true, 4, 6, true},  {true, 0, 4, false}, {true, 0, 5, true},
        {true, 4, 5, false},  {false, 6, 4, true}, {false, 4, 10, false}, {false, 5, 0, true},
        {false, 4, 0, false}, {false, 9, 6, true}, {false, 8, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.firstLeaves) + " " + std::to_string(c.firstScore) + ":" +
                     std::to_string(c.secondScore));
        TestServer ts;
        std::vector<std::string> results;
        ts.server().events.subscribe([&](const events::Event& e) {
            if (const auto* r = std::get_if<events::DuelResult>(&e))
                results.push_back(std::string(r->winner) + ">" + std::string(r->loser) + " " +
                                  std::to_string(r->winnerScore) + ":" +
                                  std::to_string(r->loserScore));
        });
        Player first = join(ts, {"Admin", 200, true});
        Player second = join(ts, {"Bob", 50});
        ts.server().challengeCommand(*first, "Bob");
        ts.server().acceptCommand(*second, "");
        // Writing the scores straight into the record saves playing out the kills. The reference
        // is good only until the leaver is gone, because settling removes the record.
        DuelRecord& d = ts.server().duels.front();
        d.firstScore = c.firstScore;
        d.secondScore = c.secondScore;
        Player& leaver = c.firstLeaves ? first : second;
        Player& stayer = c.firstLeaves ? second : first;
        // Set for either stayer, so that the check below can tell rights that were taken away from
        // rights that were never there.
        stayer->isRealmAdmin = true;
        received(ts, stayer);

        const std::size_t before = ts.server().clients.size();
        leaver.client.reset();
        leaver.ctx = nullptr;
        ASSERT_TRUE(ts.pumpUntil([&] { return ts.server().clients.size() < before; }));

        EXPECT_EQ(received(ts, stayer), (Lines{"line T45", "duel  2 0"}));
        EXPECT_EQ(stayer->realm, "");
        EXPECT_FALSE(stayer->inDuel);
        // A challenger left behind loses its realm rights; a challenged one keeps them.
        EXPECT_EQ(stayer->isRealmAdmin, c.firstLeaves);
        EXPECT_TRUE(ts.server().duels.empty());
        const std::string stayerName = c.firstLeaves ? "Bob" : "Admin";
        const std::string leaverName = c.firstLeaves ? "Admin" : "Bob";
        const std::int32_t stayerScore = c.firstLeaves ? c.secondScore : c.firstScore;
        const std::int32_t leaverScore = c.firstLeaves ? c.firstScore : c.secondScore;
        // No event is expected when the duel is dropped, though the stayer is released and told in
        // the same way in both outcomes.
        EXPECT_EQ(results, c.won ? Lines{stayerName + ">" + leaverName + " " +
                                         std::to_string(stayerScore) + ":" +
                                         std::to_string(leaverScore)}
                                 : Lines{});
    }
}

TEST_F(Duels, SettlementExaminesEveryRecordOnceAndLeavesOthersAlone) {
    // Cat, Dan and Bob get the flag and a realm by hand, because the records below are added
    // directly and no accept has set them.
    Player c = join(ts, {"Cat", 40});
    Player d = join(ts, {"Dan", 40});
    for (Player* p : {&c, &d}) {
        (*p)->inDuel = true;
        (*p)->realm = "r";
        received(ts, *p);
    }
    b->inDuel = true;
    b->realm = "r";
    // Of the seven records, the four running ones that name Admin go. Two of them are neighbours,
    // so a loop that steps on after removing one would miss the next. The pending one stays
    // because Bob is still connected.
    for (const DuelRecord& r : std::vector<DuelRecord>{
             {"Admin", "Bob", 0, 0, DuelState::pending, 10},   // pending: left alone
             {"Admin", "Cat", 0, 0, DuelState::running, 10},   // removed
             {"Admin", "Dan", 0, 0, DuelState::running, 10},   // removed right after
             {"Cat", "Dan", 3, 3, DuelState::running, 10},     // not Admin's
             {"Bob", "Admin", 7, 2, DuelState::running, 10},   // Bob has won: removed
             {"Admin", "Bob", 7, 2, DuelState::finished, 10},  // finished (an older process's): left alone
             {"Dan", "Admin", 1, 0, DuelState::running, 10},   // removed
         })
        duels().add(r);
    leave(a);

    ASSERT_EQ(duels().size(), 3u);
    auto it = duels().begin();
    EXPECT_EQ(it->state, DuelState::pending);
    ++it;
    EXPECT_EQ(it->firstName + it->secondName, "CatDan");
    EXPECT_EQ(it->state, DuelState::running);
    ++it;
    EXPECT_EQ(it->state, DuelState::finished);
    EXPECT_EQ(received(ts, c), (Lines{"line T45", "duel  2 0"}));
    // Dan is told twice because two of the removed records pair him with Admin, once as second and
    // once as first player.
    EXPECT_EQ(received(ts, d), (Lines{"line T45", "duel  2 0", "line T45", "duel  2 0"}));
    EXPECT_EQ(received(ts, b), (Lines{"line H45", "duel  2 0"}));
}

TEST_F(Duels, PendingChallengeSurvivesEitherPlayerLeaving) {
    Player c = join(ts, {"Cat", 200});
    ts.server().challengeCommand(*a, "Bob");
    ts.server().challengeCommand(*b, "Cat");
    leave(a);
    leave(c);
    // Both records name Bob, who is still connected, and one connected player is enough to keep a
    // pending challenge.
    ASSERT_EQ(duels().size(), 2u);
    for (const DuelRecord& d : duels()) EXPECT_EQ(d.state, DuelState::pending);
    EXPECT_EQ(received(ts, b), (Lines{"duel Admin 0 10", "line H38CatH3910H40"}));
}

// Records are matched by name, so a player who comes back may still accept;
// once neither player is connected the challenge goes, or every name ever
// challenged would keep one.
TEST_F(Duels, APendingChallengeGoesOnceNeitherPlayerIsConnected) {
    struct Case {
        const char* what;
        bool challengerFirst;  // who leaves first
        bool twin;             // the challenger's name has a second connection
    };
    for (const Case& k : {Case{"challenger first", true, false},
                          Case{"challenged first", false, false},
                          Case{"a connection of the name stays", true, true}}) {
        SCOPED_TRACE(k.what);
        duels().clear();
        Player first = join(ts, {"Cat", 200});
        Player second = join(ts, {"Dan", 40});
        ts.server().challengeCommand(*first, "Dan");
        ASSERT_EQ(duels().size(), 1u);
        Player twin;
        // Keeps the name Cat in use after the first Cat has left. The record is matched by name,
        // so it outlives both original connections and goes when the twin leaves too.
        if (k.twin) twin = join(ts, {"Cat", 210});
        leave(k.challengerFirst ? first : second);
        EXPECT_EQ(duels().size(), 1u);
        leave(k.challengerFirst ? second : first);
        EXPECT_EQ(duels().size(), k.twin ? 1u : 0u);
        if (k.twin) leave(twin);
        EXPECT_TRUE(duels().empty());
    }
}

TEST_F(Duels, AChallengedPlayerWhoComesBackMayStillAccept) {
    ts.server().challengeCommand(*a, "Bob");
    leave(b);
    // A new connection with a new context; the name is all that links it to the pending record.
    b = join(ts, {"Bob", 50});
    leave(a);  // Bob is connected again: the challenge stays
    ASSERT_EQ(duels().size(), 1u);
    a = join(ts, {"Admin", 200, true});
    ts.server().acceptCommand(*b, "");
    EXPECT_EQ(a->realm, "Admin_vs_Bob");
    EXPECT_EQ(b->realm, "Admin_vs_Bob");
}

// A player in a running duel who could start another would leave the first
// opponent in the old duel's realm, where "realm" and "norealm" do nothing.
TEST_F(Duels, NobodyFightsTwoDuelsAtOnce) {
    Player c = join(ts, {"Cat", 40});
    Player d = join(ts, {"Dan", 210});
    say(ts, c, "/1v1 Admin");  // waits for Admin, who will be busy
    say(ts, b, "/1v1 Dan");    // Dan's to accept, but Bob will be busy
    // The list is now Cat-Admin, Bob-Dan, Admin-Bob. The accept below starts the third, which
    // makes Admin busy as the challenged player of the first record and Bob busy as the challenger
    // of the second.
    say(ts, a, "/1v1 Bob 5");
    say(ts, b, "/accept");
    settle();
    received(ts, c);
    received(ts, d);

    say(ts, a, "/1v1 Cat");
    // The T49 line names whoever is busy, here the challenger itself; when the opponent is busy it
    // carries the opponent's name.
    EXPECT_EQ(received(ts, a), (Lines{"line AdminT49", "line CatT41"}));
    // Both accepts are refused without a frame: here the accepting player is busy, in the next
    // line the challenger is.
    say(ts, a, "/accept");
    say(ts, d, "/accept");
    for (Player* p : {&a, &b, &c, &d}) EXPECT_EQ(received(ts, *p), Lines{});
    EXPECT_EQ(a->realm, "Admin_vs_Bob");
    EXPECT_EQ(b->realm, "Admin_vs_Bob");
    EXPECT_FALSE(c->inDuel);
    EXPECT_FALSE(d->inDuel);
    ASSERT_EQ(duels().size(), 3u);
    EXPECT_EQ(duels().front().state, DuelState::pending);
    EXPECT_EQ((++duels().begin())->state, DuelState::pending);

    // Once the duel is over, both waiting challenges can start.
    for (int i = 0; i < 5; ++i) aKillsB();
    EXPECT_FALSE(a->inDuel);
    say(ts, a, "/accept");
    EXPECT_EQ(a->realm, "Cat_vs_Admin");
    EXPECT_EQ(c->realm, "Cat_vs_Admin");
    say(ts, d, "/accept");
    EXPECT_EQ(b->realm, "Bob_vs_Dan");
    EXPECT_EQ(d->realm, "Bob_vs_Dan");
}

// Guests may share a name, but duel records name their players: while two
// logged-in connections use a name, it can neither be challenged nor
// challenge.
TEST_F(Duels, ANameInUseTwiceHasNoDuels) {
    Player twin = join(ts, {"Bob", 60});
    received(ts, twin);
    say(ts, a, "/1v1 Bob");
    EXPECT_EQ(received(ts, a), Lines{"line BobT41"});
    // The doubled name is the challenger's own here, yet the reply carries the name that was
    // challenged.
    say(ts, twin, "/1v1 Admin");
    EXPECT_EQ(received(ts, twin), Lines{"line AdminT41"});
    EXPECT_TRUE(duels().empty());
    EXPECT_EQ(received(ts, b), Lines{});

    // A connection that has not logged in under the name does not count.
    twin->loggedIn = false;
    say(ts, a, "/1v1 Bob");
    EXPECT_EQ(received(ts, b), Lines{"duel Admin 0 10"});
}
