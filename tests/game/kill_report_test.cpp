/*
 * Checks what the server does with a victim's kill report: the token check, the count, the lines
 * to both players, the kept total and the medals. The fixture joins Bob, a registered killer, and
 * Vic, a guest victim, and drains their frames. Every report is sent by Vic, and each uses up the
 * next token of Vic's chain, so reports must be sent in the order they are built.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/game_players.h"

using namespace gametest;
using support::TestServer;
using Lines = std::vector<std::string>;

namespace {

// What the killer and the victim are told of one kill, in language 0.
std::string killerLine(const std::string& victim) {
    return "line T27" + C01 + C03 + victim + C01 + "T28";
}
std::string victimLine(const std::string& killer) {
    return "line T29" + C01 + C03 + killer + " " + C01 + "T30";
}

void send(TestServer& ts, Player& p, const Bytes& payload) {
    p.client->sendPayload(payload);
    // The server's chain moves on for a rejected report as well, so this wait also ends in the
    // tests where the report is ignored or the sender is kicked.
    ASSERT_TRUE(ts.pumpUntil([&] { return p->authChain == p.chain; }));
}

class Kills : public ::testing::Test {
protected:
    void SetUp() override {
        killer = join(ts, {"Bob", 200, true});
        victim = join(ts, {"Vic", 50});
        settle();
    }
    void settle() {
        received(ts, killer);
        received(ts, victim);
    }
    const PlayerRecord& record() { return ts.server().kept.records().at(bobKey()); }
    // Bob's record as if kept from before.
    void holdRecord(PlayerRecord r) { support::loadRecord(ts.server(), bobKey(), std::move(r)); }
    std::string bobKey() { return ts.config.translate("Bob"); }

    TestServer ts;
    Player killer;
    Player victim;
};

}  // namespace

TEST_F(Kills, CountedKillTellsBothAndRaisesTheTotal) {
    send(ts, victim, killReport(victim, killer->id));
    EXPECT_EQ(received(ts, killer), Lines{killerLine("Vic")});
    EXPECT_EQ(received(ts, victim), Lines{victimLine("Bob")});
    EXPECT_EQ(killer->kills, 1);
    EXPECT_EQ(victim->kills, 0);
    EXPECT_EQ(record().totalKills, 1);
    EXPECT_TRUE(victim->authOk);
}

TEST_F(Kills, OnlyRegisteredMainVariantKillsInTheCommonRoomCountForTheRecord) {
    struct Case {
        const char* what;
        bool registered;
        std::string realm;
        std::int32_t variantOffset;
    };
    // Each case breaks one of the three conditions and puts the other two back, so none depends on
    // the case before it.
    for (const Case& c : {Case{"guest", false, "", 0}, Case{"in a realm", true, "x", 0},
                          Case{"other variant", true, "", 1}}) {
        SCOPED_TRACE(c.what);
        killer->registered = c.registered;
        killer->realm = c.realm;
        killer->clientVariant = static_cast<std::int32_t>(ts.config.mainVariant) + c.variantOffset;
        // The session count rises in every case and is not reset between them, so it is compared
        // with its value just before the report.
        const std::int32_t before = killer->kills;
        send(ts, victim, killReport(victim, killer->id));
        EXPECT_EQ(received(ts, killer), Lines{killerLine("Vic")});
        EXPECT_EQ(received(ts, victim), Lines{victimLine("Bob")});
        EXPECT_EQ(killer->kills, before + 1);
        EXPECT_EQ(record().totalKills, 0);
        EXPECT_TRUE(record().earnedMedals.empty());
    }
}

TEST_F(Kills, GuestKillMakesNoRecord) {
    const RecordList before = ts.server().kept.records();
    killer->registered = false;
    send(ts, victim, killReport(victim, killer->id));
    EXPECT_EQ(killer->kills, 1);
    EXPECT_EQ(ts.server().kept.records(), before);
}

TEST_F(Kills, TenthCountedKillAwardsK1Once) {
    const std::string k1 = "line T47" + C6C + C03 + "Killer I " + C01 + "T48";
    // Starting at 8, the first kill makes 9 and earns nothing, the second makes 10 and earns the
    // medal, and the third makes 11 without a second award.
    holdRecord(PlayerRecord{8, {}});
    send(ts, victim, killReport(victim, killer->id));
    EXPECT_EQ(received(ts, killer), Lines{killerLine("Vic")});
    received(ts, victim);

    send(ts, victim, killReport(victim, killer->id));
    EXPECT_EQ(received(ts, killer), (Lines{k1, "medal 0000314B", killerLine("Vic")}));
    EXPECT_EQ(received(ts, victim), Lines{victimLine("Bob")});

    send(ts, victim, killReport(victim, killer->id));
    EXPECT_EQ(received(ts, killer), Lines{killerLine("Vic")});
    EXPECT_EQ(record().totalKills, 11);
    EXPECT_EQ(record().earnedMedals, (std::set<std::uint16_t>{0x314B}));
}

TEST_F(Kills, EveryThresholdReachedAndNotHeldIsAwardedInOrder) {
    // One more kill makes 30000, which reaches all nine thresholds. Seven medals are awarded, the
    // two already held are skipped, and the set ends up with nine.
    holdRecord(PlayerRecord{29999, {0x324B, 0x364B}});  // K2 and K6 held already
    send(ts, victim, killReport(victim, killer->id));
    const Lines expected = {
        "line T47" + C6C + C03 + "Killer I " + C01 + "T48", "medal 0000314B",
        "line T47" + C6C + C03 + " " + C01 + "T48",          "medal 0000334B",
        "line T47" + C6C + C03 + " " + C01 + "T48",          "medal 0000344B",
        "line T47" + C6C + C03 + " " + C01 + "T48",          "medal 0000354B",
        "line T47" + C6C + C03 + " " + C01 + "T48",          "medal 0000374B",
        "line T47" + C6C + C03 + " " + C01 + "T48",          "medal 0000384B",
        "line T47" + C6C + C03 + " " + C01 + "T48",          "medal 0000394B",
        killerLine("Vic")};
    EXPECT_EQ(received(ts, killer), expected);
    EXPECT_EQ(record().earnedMedals.size(), 9u);
}

TEST_F(Kills, SelfKillCountsForTheReporter) {
    // The reporter names itself, so it is both killer and victim and gets both lines, the killer's
    // first.
    send(ts, victim, killReport(victim, victim->id));
    EXPECT_EQ(victim->kills, 1);
    EXPECT_EQ(received(ts, victim), (Lines{killerLine("Vic"), victimLine("Vic")}));
    EXPECT_EQ(received(ts, killer), Lines{});
}

TEST_F(Kills, UnknownOrNotLoggedInKillerIgnored) {
    killer->loggedIn = false;
    send(ts, victim, killReport(victim, killer->id));
    // No connection has this id, whereas the report before it names one that exists but is not
    // logged in.
    send(ts, victim, killReport(victim, 9999));
    EXPECT_EQ(received(ts, victim), Lines{});
    EXPECT_EQ(received(ts, killer), Lines{});
    EXPECT_EQ(killer->kills, 0);
    EXPECT_EQ(record().totalKills, 0);
}

TEST_F(Kills, WrongTokenStoredAndIgnoredRightOneCountsAgain) {
    // Set beforehand so that the false below can only come from the failed check.
    victim->authOk = true;
    Bytes wrong = killReport(victim, killer->id);
    // A report is 25 bytes: the type, four for the killer's id and twenty for the token. Index 24
    // is therefore the token's last byte, and one changed bit is enough to fail the check.
    wrong[24] ^= 1;
    send(ts, victim, wrong);
    EXPECT_FALSE(victim->authOk);
    EXPECT_EQ(received(ts, victim), Lines{});
    EXPECT_EQ(killer->kills, 0);

    send(ts, victim, killReport(victim, killer->id));
    EXPECT_TRUE(victim->authOk);
    EXPECT_EQ(killer->kills, 1);
}

TEST_F(Kills, WrongLengthKickedAfterStoringTheCheck) {
    // The extra byte comes after a correct token, so the check passes and is stored before the
    // length gets the sender kicked.
    send(ts, victim, Msg().raw(killReport(victim, killer->id)).byte(0));  // 26 bytes
    EXPECT_TRUE(victim->authOk);
    EXPECT_EQ(received(ts, victim), Lines{"kick 1 T26"});
    EXPECT_EQ(killer->kills, 0);
    EXPECT_EQ(received(ts, killer), Lines{});
}

TEST_F(Kills, ReportCutShortKicked) {
    victim->authOk = true;
    Bytes cut = killReport(victim, killer->id);
    // Keeps the type, the id and five of the twenty token bytes, so here the token check fails as
    // well.
    cut.resize(10);
    send(ts, victim, cut);
    EXPECT_FALSE(victim->authOk);
    EXPECT_EQ(received(ts, victim), Lines{"kick 1 T26"});
    EXPECT_EQ(killer->kills, 0);
}
