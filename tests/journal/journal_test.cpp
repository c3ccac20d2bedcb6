// The journal beside a kept file, written through the test files (full
// disk, held disk thread) with the clock given by hand: when lines reach
// the disk, what a rewrite leaves, and what a start replays from what a
// crash or damage left.
#include <gtest/gtest.h>

#include <map>

#include "journal/journal.h"
#include "platform/console.h"
#include "support/test_files.h"
#include "support/test_server.h"

using journal::Applied;
using journal::Fields;
using journal::Journal;

namespace {

using List = std::map<std::string, std::string>;

// The kept file of these tests: "key=value" lines.
std::string fileText(const List& list) {
    // The map is sorted, so equal lists give equal bytes. That matters because a journal's header
    // is made from the content of the file it belongs to.
    std::string out;
    for (const auto& [k, v] : list) out += k + "=" + v + "\n";
    return out;
}

// The reverse of fileText(). It expects each line to end in a line feed and to hold a "=", and
// splits at the first one.
List readFileText(const std::string& text) {
    List list;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        std::size_t eq = line.find('=');
        list[line.substr(0, eq)] = line.substr(eq + 1);
        at = end + 1;
    }
    return list;
}

// Expected journal content is built with appendLine, so these tests do not spell out checksums or
// escapes themselves.
std::string lineOf(std::initializer_list<std::string_view> fields) {
    std::string out;
    journal::appendLine(out, fields);
    return out;
}

// The list plays the server's memory, and the file and journal in the temporary directory are what
// outlives it. A test changes the list through set(), drops or replaces the Journal as a crash
// would, and calls start() to see whether the list comes back.
class JournalTest : public ::testing::Test {
protected:
    support::TempDir dir;
    support::TestFiles files;
    platform::CapturingConsole console;
    List list;  // the server's list

    // fileName is what the messages show, filePath is where the file lies; the journal's name is
    // the file's with ".journal" added.
    journal::JournalSetup setup(std::uint64_t syncMs = 1000) {
        journal::JournalSetup s;
        s.fileName = "players.txt";
        s.filePath = dir.path + "players.txt";
        s.syncMs = syncMs;
        return s;
    }

    // The callback changes the fixture's list, so it may not outlive the fixture. A "set" with the
    // wrong number of fields is Unusable, whereas a "del" with the wrong number falls through to
    // UnknownKind; a start reports the two separately.
    journal::Apply apply() {
        return [this](const Fields& f) {
            if (f[0] == "set") {
                if (f.size() != 3) return Applied::Unusable;
                list[f[1]] = f[2];
                return Applied::Yes;
            }
            if (f[0] == "del" && f.size() == 2) {
                list.erase(f[1]);
                return Applied::Yes;
            }
            return Applied::UnknownKind;
        };
    }

    // A start: the file, then its journal.
    std::unique_ptr<Journal> start(std::uint64_t syncMs = 1000) {
        // The list is rebuilt from the file alone, so anything more that a test finds in it was
        // put there by the replay. In "j = start()" the old journal still exists while the new one
        // replays, hence the flush or poll that tests do first.
        list = dir.exists("players.txt") ? readFileText(dir.read("players.txt")) : List();
        auto j = std::make_unique<Journal>(files, console, setup(syncMs));
        j->replay(apply());
        return j;
    }

    // Changes the list and journals the change together, so a copy of the list is what the next
    // start has to arrive at.
    void set(Journal& j, const std::string& k, const std::string& v) {
        list[k] = v;
        j.add({"set", k, v});
    }

    // The header that belongs to the file as it is on disk at the time of the call; a missing file
    // counts as empty. After a rewrite it therefore gives a different line than before.
    std::string header() {
        return journal::headerLine(journal::markOf(dir.exists("players.txt")
                                                       ? dir.read("players.txt")
                                                       : std::string()));
    }
};

TEST_F(JournalTest, LinesAreSyncedAtMostSyncMsApart) {
    auto j = start(1000);
    set(*j, "bob", "1");
    // The argument is the time in milliseconds. Header and first line go out in one sync.
    j->poll(0);  // the first change after a quiet time goes at once
    EXPECT_EQ(files.synced.size(), 1u);
    set(*j, "bob", "2");
    set(*j, "ann", "1");
    // The last sync was at 0, so with syncMs 1000 neither 100 nor 999 is late enough.
    j->poll(100);
    j->poll(999);
    EXPECT_EQ(files.synced.size(), 1u);
    EXPECT_GT(j->waiting(), 0u);
    j->poll(1000);  // both in one sync
    EXPECT_EQ(files.synced.size(), 2u);
    EXPECT_EQ(j->waiting(), 0u);
    j->poll(5000);  // nothing waiting: no sync
    EXPECT_EQ(files.synced.size(), 2u);
    EXPECT_EQ(dir.read("players.txt.journal"),
              header() + lineOf({"set", "bob", "1"}) + lineOf({"set", "bob", "2"}) +
                  lineOf({"set", "ann", "1"}));

    // 0: after every change, however close together.
    auto k = std::make_unique<Journal>(files, console, [&] {
        // A second journal on the same test files, so its syncs add to the same count.
        auto s = setup(0);
        s.fileName = s.filePath = dir.path + "bans.txt";
        return s;
    }());
    k->replay(apply());
    for (int i = 0; i < 3; ++i) {
        k->add({"set", "x", std::to_string(i)});
        // The time does not move between the three polls, yet each one syncs: 2 before plus 3
        // makes 5.
        k->poll(5000);
    }
    EXPECT_EQ(files.synced.size(), 5u);
}

TEST_F(JournalTest, AStartReplaysWhatTheFileLacks) {
    dir.write("players.txt", "ann=7\nbob=1\n");
    auto j = start();
    EXPECT_EQ(console.text, "no players.txt.journal beside players.txt; a new one is begun\n");
    set(*j, "bob", "2");
    list.erase("ann");
    j->add({"del", "ann"});
    set(*j, "cid", "a\tb\nc");
    j->poll(0);
    const List before = list;
    console.text.clear();
    // The file still says ann=7 and bob=1, so bob=2, the missing ann and the new cid can come only
    // from the journal. The tab and line feed in cid's value show that it stores such bytes too.
    j.reset();  // killed: the file was never rewritten

    j = start();
    EXPECT_EQ(list, before);
    EXPECT_EQ(console.text, "replayed 3 changes from players.txt.journal\n");
    EXPECT_FALSE(j->wantsRewrite());  // it goes on after its last line
    set(*j, "dan", "1");
    // Writes the line at once, without waiting for a poll to find it due.
    j->flush();
    j = start();
    EXPECT_EQ(list.at("dan"), "1");
    EXPECT_EQ(list.at("bob"), "2");
}

TEST_F(JournalTest, AFullDiskKeepsTheLinesAndTheNextSyncWritesThem) {
    auto j = start();
    // Three polls fail in a row below, but the console gets the message once, not once per try.
    files.failWrites = true;
    set(*j, "bob", "1");
    j->poll(0);
    set(*j, "bob", "2");
    j->poll(1000);
    j->poll(2000);
    EXPECT_EQ(console.text,
              "players.txt.journal cannot be written (No space left on device); its changes are "
              "kept in memory (up to 64 MiB) and written at the next sync\n");
    EXPECT_FALSE(dir.exists("players.txt.journal"));
    EXPECT_TRUE(j->failing());
    files.failWrites = false;
    console.text.clear();
    j->poll(3000);
    EXPECT_EQ(console.text, "players.txt.journal written again\n");
    const List before = list;
    // No players.txt was ever written here, so the whole list has to come from the two lines that
    // waited in memory.
    j = start();
    EXPECT_EQ(list, before);
}

TEST_F(JournalTest, PastItsBoundTheJournalWaitsForTheFilesRewrite) {
    auto s = setup();
    // A tiny bound on the lines kept in memory, which the twenty failed changes below exceed. The
    // message counts in whole MiB, so 200 bytes show as 0.
    s.keptBytes = 200;
    auto j = std::make_unique<Journal>(files, console, s);
    j->replay(apply());
    set(*j, "bob", "1");
    j->poll(0);
    files.failWrites = true;
    for (int i = 0; i < 20; ++i) {
        set(*j, "ann", std::to_string(i));
        j->poll(1000 * (i + 1));
    }
    EXPECT_NE(console.text.find("players.txt.journal: more than 0 MiB of changes could not be "
                                "written; they are no longer journalled, and players.txt carries "
                                "them once it is rewritten\n"),
              std::string::npos)
        << console.text;
    // The waiting lines were given up, not written; from here only a rewrite of the file can save
    // those changes.
    EXPECT_EQ(j->waiting(), 0u);
    EXPECT_TRUE(j->wantsRewrite());
    // No line after the gap reaches the journal, even with room again.
    files.failWrites = false;
    set(*j, "cid", "1");
    // The journal still ends with bob's line. Had cid's been added, a replay would have applied it
    // without the changes to ann that came before.
    j->poll(60000);
    EXPECT_EQ(dir.read("players.txt.journal"), header() + lineOf({"set", "bob", "1"}));

    // The text holds the full list, including the ann and cid changes that never reached the
    // journal, so journalling can resume after it.
    j->beginRewrite(fileText(list));
    bool ok = false;
    std::string error;
    ASSERT_TRUE(j->rewriteFinished(platform::Wait::untilDone, ok, error));
    EXPECT_TRUE(ok) << error;
    EXPECT_FALSE(j->wantsRewrite());
    set(*j, "dan", "1");
    j->flush();
    const List before = list;
    j = start();
    EXPECT_EQ(list, before);
}

TEST_F(JournalTest, ARewriteBeginsANewJournalAfterTheLinesBeforeIt) {
    auto s = setup();
    // Room for the header and one line; the second line takes the journal past it.
    s.maxBytes = 80;
    auto j = std::make_unique<Journal>(files, console, s);
    j->replay(apply());
    set(*j, "bob", "1");
    j->poll(0);
    EXPECT_FALSE(j->wantsRewrite());
    // Disk work now stays unfinished until this is cleared, which lets the rewrite be asked for
    // while a sync is still under way.
    files.holdBackground = true;
    set(*j, "bob", "2");
    j->poll(1000);  // under way on the disk thread
    set(*j, "bob", "3");
    EXPECT_TRUE(j->wantsRewrite());  // past maxBytes
    // The dividing point: the text already has bob=3, so the lines before this call are covered by
    // the file, and those added after it belong to the new journal.
    j->beginRewrite(fileText(list));
    set(*j, "ann", "1");  // after the rewrite: into the new journal
    j->poll(2000);
    bool ok = false;
    std::string error;
    EXPECT_FALSE(j->rewriteFinished(platform::Wait::no, ok, error));
    files.holdBackground = false;
    // With the disk thread released, this poll lets the pending work finish, so the rewrite can be
    // collected without waiting.
    j->poll(3000);
    ASSERT_TRUE(j->rewriteFinished(platform::Wait::no, ok, error));
    EXPECT_TRUE(ok) << error;
    // ann is absent because she was set after the text was made; the new journal has to bring her
    // back.
    EXPECT_EQ(dir.read("players.txt"), "bob=3\n");
    j->poll(4000);
    // header() now reads the rewritten file, so this also checks that the new journal was begun
    // for that content.
    EXPECT_EQ(dir.read("players.txt.journal"), header() + lineOf({"set", "ann", "1"}));
    EXPECT_FALSE(dir.exists("players.txt.tmp"));
    EXPECT_FALSE(dir.exists("players.txt.journal.tmp"));
    const List before = list;
    j = start();
    EXPECT_EQ(list, before);
}

// A disk that refuses only the new journal: the state a crash leaves
// between the file's rename and the new journal, for as long as it lasts.
class NoNewJournal : public support::TestFiles {
public:
    // Only replacing a whole ".journal" file fails. The kept file is still replaced as usual, and
    // lines can still be added to the journal that is already there.
    platform::FileStatus replace(const std::string& path, std::string_view content) override {
        if (path.ends_with(".journal")) {
            platform::FileStatus s;
            s.kind = platform::FileStatus::Failed;
            s.error = "No space left on device";
            return s;
        }
        return TestFiles::replace(path, content);
    }
};

TEST_F(JournalTest, AFileRewrittenWithoutItsNewJournalKeepsTheOldOneGoing) {
    NoNewJournal disk;
    auto j = std::make_unique<Journal>(disk, console, setup());
    j->replay(apply());
    set(*j, "bob", "1");
    j->poll(0);
    j->beginRewrite(fileText(list));
    bool ok = false;
    std::string error;
    ASSERT_TRUE(j->rewriteFinished(platform::Wait::untilDone, ok, error));
    // A failed new journal does not make the rewrite fail, since the file already holds every
    // change made so far.
    EXPECT_TRUE(ok);  // the file is what counts
    EXPECT_EQ(dir.read("players.txt"), "bob=1\n");
    set(*j, "bob", "2");
    // This goes into the old journal, which now holds one change from before the rewrite and one
    // from after it.
    j->flush();
    j.reset();
    console.text.clear();

    list = readFileText(dir.read("players.txt"));
    j = std::make_unique<Journal>(files, console, setup());
    std::vector<Fields> inFile;
    // The second callback receives the changes the file already has. The start must find where in
    // the old journal the rewrite fell: bob=1 lies before that point and is only told, bob=2 lies
    // after it and is applied.
    j->replay(apply(), [&](const Fields& f) { inFile.push_back(f); });
    EXPECT_EQ(list, (List{{"bob", "2"}}));
    EXPECT_EQ(inFile, (std::vector<Fields>{{"set", "bob", "1"}}));  // told, not replayed
    EXPECT_EQ(console.text,
              "players.txt.journal was begun before players.txt was last rewritten; the 1 change "
              "already in it were passed over\nreplayed 1 change from players.txt.journal\n");
}

// What a database's writer needs: to know when a line is on the disk, and
// a new journal that begins with what the file itself cannot hold.
TEST_F(JournalTest, ALineIsOnTheDiskOnceSyncedOrCarriedByARewrite) {
    auto j = start();
    // Supplies the lines that each new journal is to begin with; they are asked for at a rewrite
    // and do not go into the running journal.
    j->carryOnRewrite([] { return std::vector<Fields>{{"note", "kept"}}; });
    set(*j, "bob", "1");
    // Taken right after the change, the mark stands for that line, and onDisk() can be asked about
    // it later.
    const std::uint64_t first = j->mark();
    EXPECT_FALSE(j->onDisk(first));
    j->poll(0);
    EXPECT_TRUE(j->onDisk(first));

    files.failWrites = true;
    set(*j, "bob", "2");
    const std::uint64_t second = j->mark();
    j->poll(1000);
    j->beginRewrite(fileText(list));  // fails as well
    bool ok = true;
    std::string error;
    ASSERT_TRUE(j->rewriteFinished(platform::Wait::untilDone, ok, error));
    EXPECT_FALSE(ok);
    // Neither the sync nor the rewrite got through, so the line must not be reported as stored.
    EXPECT_FALSE(j->onDisk(second));

    files.failWrites = false;
    j->beginRewrite(fileText(list));
    ASSERT_TRUE(j->rewriteFinished(platform::Wait::untilDone, ok, error));
    EXPECT_TRUE(ok) << error;
    // The line itself was never synced; it counts as on the disk because the rewritten file
    // carries bob=2.
    EXPECT_TRUE(j->onDisk(second));
    // bob's line is gone from the new journal, as the file has it, and the carried note follows
    // the header directly.
    EXPECT_EQ(dir.read("players.txt.journal"), header() + lineOf({"note", "kept"}));
}

TEST_F(JournalTest, WhatAStartMakesOfEachKindOfJournal) {
    const std::string file = "ann=7\nbob=1\n";
    const std::string h = journal::headerLine(journal::markOf(file));
    const std::string s2 = lineOf({"set", "bob", "2"});
    std::string damaged = lineOf({"set", "cid", "3"});
    // Index 10 lies past the eight checksum digits and the space, so this turns "set" into "sdt"
    // while the checksum stays as it was. The line feed is untouched, so the line is damaged but
    // not torn.
    damaged[10] ^= 1;
    // The journal field says only whether there is one; its content is in text. The fields after
    // that are what the start should leave: the list, the console output, a .bad copy and whether
    // a rewrite is needed.
    struct Case {
        const char* what;
        const char* journal;  // nullptr: none
        std::string text;
        List after;
        std::string console;
        bool bad;      // kept in .bad
        bool rewrite;  // the journal cannot be gone on with
    };
    const List asFile = {{"ann", "7"}, {"bob", "1"}};
    const List withS2 = {{"ann", "7"}, {"bob", "2"}};
    const Case cases[] = {
        {"missing", nullptr, "", asFile,
         "no players.txt.journal beside players.txt; a new one is begun\n", false, false},
        {"empty", "", "", asFile, "players.txt.journal is empty; a new one is begun\n", false,
         false},
        {"torn mid-line", "", h + s2 + s2.substr(0, 12), withS2,
         "players.txt.journal line 3, the last, is incomplete or damaged (written as the server "
         "ended); dropped\nreplayed 1 change from players.txt.journal\n",
         false, true},
        {"a bad checksum in the middle", "", h + s2 + damaged + lineOf({"del", "ann"}), withS2,
         "players.txt.journal line 3 is damaged; the replay stopped there and the 2 lines from "
         "it on were skipped (it is kept in players.txt.journal.bad)\nreplayed 1 change from "
         "players.txt.journal\n",
         true, true},
        {"changes of unknown kinds", "",
         h + lineOf({"mute", "bob"}) + s2 + lineOf({"mute", "ann"}) + lineOf({"gag", "x"}) +
             lineOf({"set", "bob"}),
         withS2,
         "players.txt.journal: 3 changes of kinds this server does not know were skipped (mute, "
         "gag)\nplayers.txt.journal: 1 change that could not be used were skipped\nreplayed 1 "
         "change from players.txt.journal\n",
         false, false},
        {"an older file's", "", journal::headerLine(journal::markOf("ann=6\n")) + s2, asFile,
         "players.txt.journal does not follow players.txt as it is now; its 1 change were not "
         "replayed (it is kept in players.txt.journal.bad)\n",
         true, true},
        {"an older file's, with nothing in it (the file edited after a clean stop)", "",
         journal::headerLine(journal::markOf("ann=6\n")), asFile,
         "players.txt.journal held no changes for players.txt as it is now; a new one is "
         "begun\n",
         false, true},
        {"not a journal", "", "bob=9\n", asFile,
         "players.txt.journal does not begin as a journal does; nothing in it was replayed (it "
         "is kept in players.txt.journal.bad)\n",
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("players.txt", file);
        // Journal and .bad copy are removed first, so that nothing from the previous case is taken
        // for this one's.
        dir.remove("players.txt.journal");
        dir.remove("players.txt.journal.bad");
        if (c.journal) dir.write("players.txt.journal", c.text);
        console.text.clear();
        auto j = start();
        EXPECT_EQ(list, c.after);
        EXPECT_EQ(console.text, c.console);
        EXPECT_EQ(dir.exists("players.txt.journal.bad"), c.bad);
        if (c.bad) {
            // The copy has to hold the whole journal as it was found, including the lines that
            // were replayed.
            EXPECT_EQ(dir.read("players.txt.journal.bad"), c.text);
        }
        EXPECT_EQ(j->wantsRewrite(), c.rewrite);
        // Whatever was found, the next start has every change made now.
        set(*j, "eve", "5");
        j->flush();
        if (j->wantsRewrite()) {
            // The old journal cannot be added to, so even a flush leaves the line in memory, at
            // its full written size, until the rewrite.
            EXPECT_EQ(j->waiting(), lineOf({"set", "eve", "5"}).size()) << "kept for the new one";
            j->beginRewrite(fileText(list));
            bool ok = false;
            std::string error;
            ASSERT_TRUE(j->rewriteFinished(platform::Wait::untilDone, ok, error));
            ASSERT_TRUE(ok) << error;
        }
        // Includes eve, so the start below has to find her in the journal or, after a rewrite, in
        // the file.
        const List before = list;
        j.reset();
        j = start();
        EXPECT_EQ(list, before);
    }
}

}  // namespace
