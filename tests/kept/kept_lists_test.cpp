// Bans and player records across restarts of the server in one folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "protocol/message_types.h"
#include "game/game_players.h"
#include "support/test_files.h"
#include "support/test_server.h"

using namespace support;
using gametest::Player;

namespace {

std::map<std::string, std::string> keptFiles() {
    auto files = defaultFiles();
    files["server.cfg"] = "banFile=bans.txt\nrecordFile=players.txt\n";
    return files;
}

Bytes refusal(const std::string& reason) {
    return Msg().byte(kServerKick).byte(0).str("T34" + reason);
}

// What a fresh connection logging in as `name` first gets back.
Bytes firstReply(TestServer& ts, const std::string& name, const std::string& password = "") {
    auto c = ts.connect();
    ts.framesAfterTicks(*c, 2);
    c->sendPayload(loginPayload(name, password.empty() ? "" : testPasswordHash(password)));
    for (;;) {
        Bytes got = ts.nextFrame(*c, 300);
        if (got.empty() || got[0] == kServerLoginAccepted || got[0] == kServerKick) return got;
    }
}

// The console lines about the kept lists.
std::string keptLines(const std::string& console) {
    std::string out;
    std::size_t start = 0;
    while (start < console.size()) {
        std::size_t end = console.find('\n', start);
        std::string line = console.substr(start, end - start + 1);
        if (line.find(".txt") != std::string::npos) out += line;
        start = end + 1;
    }
    return out;
}

// The kill total a login acceptance reports (its last four bytes).
std::int32_t acceptedKills(const Bytes& f) {
    EXPECT_EQ(f.size(), 1u + 4 + 20 + 4);
    if (f.size() < 4) return -1;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(f[f.size() - 4 + k]) << (8 * k);
    return static_cast<std::int32_t>(v);
}

// An administrator typing a command, as the chat tests set one up.
void adminCommand(TestServer& ts, const std::string& word, const std::string& args) {
    Player admin = gametest::join(ts, {"Admin", 200, true});
    admin->isAdmin = true;
    EXPECT_TRUE(ts.server().handleAdminCommand(*admin, word, args));
    ts.tick(3);
}

// A ban made the way every ban is made.
void addBan(TestServer& ts, const std::string& key, const std::string& reason) {
    store::BanEntry ban;
    ban.reason = reason;
    ts.server().kept.apply(store::StoreChange::banned(key, std::move(ban)), kept::Origin::own);
}

std::size_t count(const std::vector<std::string>& v, const std::string& s) {
    return static_cast<std::size_t>(std::count(v.begin(), v.end(), s));
}

}  // namespace

TEST(KeptBans, SurviveARestartUntilUnbanned) {
    TestServer ts(keptFiles());
    EXPECT_NE(ts.console.text.find("loaded 0 bans from bans.txt\n"), std::string::npos);
    Player bob = gametest::join(ts, {"Bob", 200, true});
    const std::string reason = " tab\t 100% \x11\xE0red\x11\x03 CR\r";
    // The address of the loopback clients, keyed as the server keys it;
    // read before the ban ends Bob's connection.
    const std::string address = std::to_string(static_cast<std::int32_t>(bob->udpAddress));
    adminCommand(ts, "ban", std::to_string(bob->id) + reason);
    addBan(ts, address, " from here");
    ts.server().kept.checkBanWrite(platform::Wait::untilDone);  // begun by the change, done by the disk thread
    EXPECT_TRUE(ts.dir.exists("bans.txt"));

    ts.restart(false);  // even a crash keeps them: written at each change
    EXPECT_NE(ts.console.text.find("loaded 2 bans from bans.txt\n"), std::string::npos);
    EXPECT_EQ(ts.server().kept.bans().at("bob").reason, reason);  // byte for byte
    EXPECT_EQ(firstReply(ts, "BOB", "pw"), refusal(reason));
    EXPECT_EQ(firstReply(ts, "Guest"), refusal(" from here"));

    adminCommand(ts, "unban", address);
    adminCommand(ts, "unban", "bob");
    ts.restart();
    EXPECT_TRUE(ts.server().kept.bans().empty());
    EXPECT_EQ(firstReply(ts, "Bob", "pw")[0], kServerLoginAccepted);
    EXPECT_EQ(ts.dir.read("bans.txt"), "");
}

TEST(KeptBans, AnAbsolutePathIsTakenAsItIs) {
    TempDir elsewhere;
    auto files = keptFiles();
    files["server.cfg"] = "banFile=" + elsewhere.path + "bans.txt\n";
    TestServer ts(files);
    addBan(ts, "zed", "x");
    ts.server().kept.checkBanWrite(platform::Wait::untilDone);  // begun by the change, done by the disk thread
    EXPECT_EQ(elsewhere.read("bans.txt"), "zed\tx\n");
    EXPECT_FALSE(ts.dir.exists("bans.txt"));
}

TEST(KeptBans, HandWrittenNameIsTranslated) {
    auto files = keptFiles();
    files["bans.txt"] = "Griefer\tgo away\r\n";
    TestServer ts(files);
    EXPECT_EQ(firstReply(ts, "griefer"), refusal("go away"));
}

TEST(KeptRecords, KillsAndMedalsSurviveAndNoMedalComesTwice) {
    TestServer ts(keptFiles());
    ts.tick();  // the first status job
    {
        Player bob = gametest::join(ts, {"Bob", 200, true});
        Player vic = gametest::join(ts, {"Vic", 50});
        for (int i = 0; i < 12; ++i) gametest::deliver(ts, vic, gametest::killReport(vic, bob->id));
        EXPECT_EQ(count(gametest::received(ts, bob), "medal 0000314B"), 1u);
    }
    EXPECT_FALSE(ts.dir.exists("players.txt"));  // not before the next status job
    ts.clock.advance(kStatusPeriod + 1);
    ts.tick();
    ts.server().kept.checkRecordWrite(platform::Wait::untilDone);  // the write runs in a child process
    EXPECT_EQ(ts.dir.read("players.txt"), "bob\t12\t314B\n");

    ts.restart(false);  // a crash: what the status job wrote is what is kept
    EXPECT_NE(ts.console.text.find("loaded 1 player records from players.txt\n"),
              std::string::npos);
    EXPECT_EQ(acceptedKills(firstReply(ts, "Bob", "pw")), 12);
    Player bob = gametest::join(ts, {"Bob", 200, true});
    Player vic = gametest::join(ts, {"Vic", 50});
    gametest::deliver(ts, vic, gametest::killReport(vic, bob->id));
    EXPECT_EQ(count(gametest::received(ts, bob), "medal 0000314B"), 0u);
    EXPECT_EQ(ts.server().kept.records().at("bob").totalKills, 13);

    // A clean stop writes what changed since the last status job.
    ts.restart();
    EXPECT_EQ(ts.server().kept.records().at("bob").totalKills, 13);
}

TEST(KeptRecords, WrittenOnlyAfterAChange) {
    TestFiles files;
    TestServer ts(keptFiles(), &files);
    const std::string records = ts.dir.path + "players.txt";
    auto writes = [&] { return std::count(files.replaced.begin(), files.replaced.end(), records); };
    ts.tick();
    EXPECT_EQ(writes(), 0);  // nothing changed since the start
    Player bob = gametest::join(ts, {"Bob", 200, true});
    Player vic = gametest::join(ts, {"Vic", 50});
    gametest::deliver(ts, vic, gametest::killReport(vic, bob->id));
    ts.clock.advance(kStatusPeriod + 1);
    ts.tick();
    EXPECT_EQ(writes(), 1);
    for (int minute = 0; minute < 3; ++minute) {
        ts.clock.advance(kStatusPeriod + 1);
        ts.tick();
    }
    EXPECT_EQ(writes(), 1);
    ts.server().stopCleanly();
    EXPECT_EQ(writes(), 1);
}

TEST(KeptRecords, OneBackgroundWriteAtATimeChangesMeanwhileGoNext) {
    TestFiles files;
    files.holdBackground = true;
    TestServer ts(keptFiles(), &files);
    ts.tick();
    Player bob = gametest::join(ts, {"Bob", 200, true});
    Player vic = gametest::join(ts, {"Vic", 50});
    gametest::deliver(ts, vic, gametest::killReport(vic, bob->id));
    ts.clock.advance(kStatusPeriod + 1);
    ts.tick();
    EXPECT_TRUE(ts.server().kept.recordFlags().writing);
    gametest::deliver(ts, vic, gametest::killReport(vic, bob->id));
    ts.clock.advance(kStatusPeriod + 1);
    ts.tick();  // the first write is still under way: no second one
    EXPECT_FALSE(ts.dir.exists("players.txt"));
    files.holdBackground = false;
    ts.tick();  // the first one ends (one kill)
    EXPECT_EQ(ts.dir.read("players.txt"), "bob\t1\t\n");
    EXPECT_FALSE(ts.server().kept.recordFlags().writing);
    files.holdBackground = true;
    ts.clock.advance(kStatusPeriod + 1);
    ts.tick();  // the second kill goes now
    ts.server().stopCleanly();  // a stop waits for it
    EXPECT_EQ(ts.dir.read("players.txt"), "bob\t2\t\n");
}

TEST(KeptBans, WrittenByTheDiskThreadAndABanMeanwhileGoesNext) {
    TestFiles files;
    files.holdBackground = true;
    TestServer ts(keptFiles(), &files);
    addBan(ts, "ann", "one");
    EXPECT_TRUE(ts.server().kept.banFlags().writing);  // the loop goes on meanwhile
    addBan(ts, "zed", "two");
    ts.tick();
    EXPECT_FALSE(ts.dir.exists("bans.txt"));
    files.holdBackground = false;
    ts.tick();  // the first ends and the second begins at once
    EXPECT_EQ(ts.dir.read("bans.txt"), "ann\tone\nzed\ttwo\n");
    EXPECT_FALSE(ts.server().kept.banFlags().writing);
    EXPECT_FALSE(ts.server().kept.banFlags().unsaved);
}

TEST(KeptLists, FullDiskLosesNothingAndTheNextWriteCarriesAll) {
    TestFiles files;
    TestServer ts(keptFiles(), &files);
    ts.tick();
    files.failWrites = true;
    Player bob = gametest::join(ts, {"Bob", 200, true});
    Player vic = gametest::join(ts, {"Vic", 50});
    gametest::deliver(ts, vic, gametest::killReport(vic, bob->id));
    adminCommand(ts, "ban", std::to_string(vic->id) + " one");
    EXPECT_NE(ts.console.text.find("bans not saved to bans.txt: No space left on device; kept in "
                                   "memory, tried again at the next change, every minute and at "
                                   "a stop\n"),
              std::string::npos)
        << ts.console.text;
    // A full disk fails every ban while it lasts: the first failure is told,
    // not each one.
    ts.console.text.clear();
    addBan(ts, "zed", "two");
    ts.tick();
    EXPECT_EQ(keptLines(ts.console.text), "") << ts.console.text;
    ts.console.text.clear();
    for (int minute = 0; minute < 3; ++minute) {
        ts.clock.advance(kStatusPeriod + 1);
        ts.tick();
    }
    // The first failed retry of the records is told, the later ones not.
    EXPECT_EQ(keptLines(ts.console.text),
              "player records not saved to players.txt: No space left on device; kept in "
              "memory, tried again every minute and at a stop\n");
    EXPECT_EQ(ts.server().kept.bans().size(), 2u);
    EXPECT_EQ(ts.server().kept.records().at("bob").totalKills, 1);
    EXPECT_FALSE(ts.dir.exists("bans.txt"));

    files.failWrites = false;
    ts.console.text.clear();
    ts.clock.advance(kStatusPeriod + 1);
    ts.tick();
    EXPECT_EQ(keptLines(ts.console.text),
              "bans written to bans.txt again\nplayer records written to players.txt again\n");
    // The chat ban carries its time and author; the other has neither and
    // keeps the short line.
    EXPECT_EQ(ts.dir.read("bans.txt"), "vic\t one\t1709967900\tAdmin\t\nzed\ttwo\n");
    EXPECT_EQ(ts.dir.read("players.txt"), "admin\t0\t\nbob\t1\t\n");
}

// The system's files, with the disk thread: a folder that is not there
// fails the write, and once it is there the next status job writes.
TEST(KeptRecords, MissingFolderFailsUntilItIsThere) {
    auto files = keptFiles();
    files["server.cfg"] = "recordFile=later/players.txt\n";
    TestServer ts(files);
    ts.tick();
    Player bob = gametest::join(ts, {"Bob", 200, true});
    Player vic = gametest::join(ts, {"Vic", 50});
    gametest::deliver(ts, vic, gametest::killReport(vic, bob->id));
    ts.clock.advance(kStatusPeriod + 1);
    ts.tick();
    ts.server().kept.checkRecordWrite(platform::Wait::untilDone);
    EXPECT_NE(ts.console.text.find("player records not saved to later/players.txt: "),
              std::string::npos)
        << ts.console.text;
    std::filesystem::create_directory(ts.dir.path + "later");
    ts.clock.advance(kStatusPeriod + 1);
    ts.tick();
    ts.server().kept.checkRecordWrite(platform::Wait::untilDone);
    EXPECT_NE(ts.console.text.find("player records written to later/players.txt again\n"),
              std::string::npos);
    EXPECT_EQ(ts.dir.read("later/players.txt"), "bob\t1\t\n");
    EXPECT_FALSE(ts.dir.exists("later/players.txt.tmp"));
}

TEST(KeptLists, UnreadableFilesStartEmptyAndAreNotOverwritten) {
    TestServer ts(keptFiles());
    std::filesystem::create_directory(ts.dir.path + "bans.txt");
    std::filesystem::create_directory(ts.dir.path + "players.txt");
    ts.console.text.clear();
    ts.restart();
    EXPECT_NE(ts.console.text.find("bans.txt cannot be read ("), std::string::npos);
    EXPECT_NE(ts.console.text.find("players.txt cannot be read ("), std::string::npos);
    EXPECT_EQ(ts.console.text.find("loaded 0 bans"), std::string::npos);
    ts.console.text.clear();
    adminCommand(ts, "ban", "2 x");
    EXPECT_NE(ts.console.text.find("bans not saved to bans.txt: it could not be read at start, "
                                   "so it is not overwritten before a restart;"),
              std::string::npos)
        << ts.console.text;
    EXPECT_EQ(ts.server().kept.bans().size(), 1u);  // the ban holds in this run
    EXPECT_TRUE(std::filesystem::is_directory(ts.dir.path + "bans.txt"));
}

TEST(KeptLists, WithoutServerCfgNothingIsWritten) {
    TestServer ts;
    Player bob = gametest::join(ts, {"Bob", 200, true});
    adminCommand(ts, "ban", std::to_string(bob->id) + " x");
    ts.clock.advance(kStatusPeriod + 1);
    ts.tick();
    ts.server().stopCleanly();
    EXPECT_FALSE(ts.dir.exists("bans.txt"));
    EXPECT_FALSE(ts.dir.exists("players.txt"));
    EXPECT_EQ(ts.console.text.find("bans"), std::string::npos) << ts.console.text;
    EXPECT_EQ(ts.console.text.find("records"), std::string::npos) << ts.console.text;
}
