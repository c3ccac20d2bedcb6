// The journals beside the ban and record files, through a whole server: a
// crash right after a change keeps it, a start says what it replayed, a
// journal past its bound has its file rewritten.
#include <gtest/gtest.h>

#include "game/game_players.h"
#include "support/test_files.h"
#include "support/test_server.h"

using namespace support;
using gametest::Player;

namespace {

std::map<std::string, std::string> journalled(const std::string& more = "") {
    auto files = defaultFiles();
    files["server.cfg"] = "banFile=bans.txt\nrecordFile=players.txt\n" + more;
    return files;
}

void banByAdmin(TestServer& ts, Player& target) {
    Player admin = gametest::join(ts, {"Admin", 200, true});
    admin->isAdmin = true;
    EXPECT_TRUE(ts.server().handleAdminCommand(*admin, "ban", std::to_string(target->id) + " go"));
    ts.tick();
}

// A disk on which the ban file's rewrite does not get done in time (it
// fails): only the journal has the ban.
class BanFileNotWritten : public TestFiles {
public:
    platform::FileStatus replace(const std::string& path, std::string_view content) override {
        if (path.ends_with("bans.txt")) return platform::FileStatus{platform::FileStatus::Failed, "slow"};
        return TestFiles::replace(path, content);
    }
};

}  // namespace

TEST(KeptJournal, ACrashRightAfterAChangeKeepsIt) {
    BanFileNotWritten files;
    TestServer ts(journalled(), &files);
    ts.tick();
    {
        Player bob = gametest::join(ts, {"Bob", 200, true});
        Player vic = gametest::join(ts, {"Vic", 50});
        for (int i = 0; i < 10; ++i) gametest::deliver(ts, vic, gametest::killReport(vic, bob->id));
        banByAdmin(ts, vic);
        ts.clock.advance(1000);  // the sync after the first one comes a second later
        ts.tick();
    }
    EXPECT_FALSE(ts.dir.exists("players.txt"));  // the status job has not written it yet
    ts.console.text.clear();
    ts.restart(false);
    // Ten kills and the medal for them; the ban.
    EXPECT_NE(ts.console.text.find("replayed 11 changes from players.txt.journal\n"),
              std::string::npos)
        << ts.console.text;
    EXPECT_NE(ts.console.text.find("replayed 1 change from bans.txt.journal\n"), std::string::npos);
    EXPECT_EQ(ts.server().kept.records().at("bob").totalKills, 10);
    EXPECT_EQ(ts.server().kept.records().at("bob").earnedMedals, (std::set<std::uint16_t>{0x314B}));
    EXPECT_EQ(ts.server().kept.bans().count("vic"), 1u);

    // Replayed changes are written with the next status job, which begins
    // a new journal; nothing is counted twice by the start after it.
    ts.clock.advance(kStatusPeriod + 1);
    ts.tick();
    EXPECT_EQ(ts.dir.read("players.txt"), "bob\t10\t314B\n");
    ts.console.text.clear();
    ts.restart(false);
    EXPECT_NE(ts.console.text.find("replayed 0 changes from players.txt.journal\n"),
              std::string::npos);
    EXPECT_EQ(ts.server().kept.records().at("bob").totalKills, 10);
}

TEST(KeptJournal, AJournalPastItsBoundHasItsFileRewrittenAtOnce) {
    TestFiles files;
    TestServer ts(journalled("journalMaxBytes=4096\njournalSyncMs=0\n"), &files);
    ts.tick();
    Player bob = gametest::join(ts, {"Bob", 200, true});
    Player vic = gametest::join(ts, {"Vic", 50});
    for (int i = 0; i < 300; ++i) gametest::deliver(ts, vic, gametest::killReport(vic, bob->id));
    ts.tick();
    // Long before the status job.
    ASSERT_TRUE(ts.dir.exists("players.txt"));
    EXPECT_LT(ts.dir.read("players.txt.journal").size(), 4096u);
    ts.restart(false);
    EXPECT_EQ(ts.server().kept.records().at("bob").totalKills, 300);
}

// Accounts are kept by the database and the account cache: their changes
// put no line in either journal, which a start would not know.
TEST(KeptJournal, AccountChangesStayOutOfTheJournals) {
    TestServer ts(journalled("journalSyncMs=0\n"));
    ts.tick();
    KorvakServer& s = ts.server();
    s.kept.apply({store::StoreChange::accountSet("cid", Account{"ab12", 1, "eu-1"}),
                  store::StoreChange::accountAdded("dan", Account{"cd34", 2, "eu-1"}),
                  store::StoreChange::accountRemoved("cid"), store::StoreChange::kills("bob", 1)},
                 kept::Origin::database);
    s.kept.flushJournals();
    for (const char* journal : {"bans.txt.journal", "players.txt.journal"}) {
        const std::string text = ts.dir.exists(journal) ? ts.dir.read(journal) : "";
        EXPECT_EQ(text.find("cid"), std::string::npos) << journal << ":\n" << text;
        EXPECT_EQ(text.find("dan"), std::string::npos) << journal << ":\n" << text;
    }
    ts.console.text.clear();
    ts.restart(false);
    EXPECT_NE(ts.console.text.find("replayed 1 change from players.txt.journal\n"),
              std::string::npos)
        << ts.console.text;
}
