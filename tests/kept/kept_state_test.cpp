// The kept state on its own: what each origin of a change does to the map
// and its indexes, the kept file, the journal, the database queue and the
// event sink; loading and a live upgrade's restore as origins of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <variant>

#include "accounts/account_cache.h"
#include "console/operator_commands.h"
#include "game/game_players.h"
#include "kept/kept_state.h"
#include "support/test_files.h"
#include "support/test_server.h"

using namespace support;
using kept::KeptState;
using kept::Origin;
using store::StoreChange;

namespace {

// Stands in for the database: keeps what it is given to write and what it
// is handed over.
class QueueOnly : public store::SharedStore {
public:
    std::uint64_t queueChange(StoreChange change) override {
        queued.push_back(std::move(change));
        return queued.size();
    }
    void poll(std::uint64_t) override {}
    store::SharedStoreStatus status() const override { return {}; }
    store::SharedStoreCarry carry() const override { return {}; }
    void takeOver(store::SharedStoreCarry carried) override { takenOver.push_back(carried); }
    std::vector<StoreChange> queued;
    std::vector<store::SharedStoreCarry> takenOver;
};

// A disk on which every rewrite of the ban file fails, counted: the journal
// keeps the ban lines, and a rewrite tried shows the file was to be written.
class BanFileFails : public TestFiles {
public:
    platform::FileStatus replace(const std::string& path, std::string_view content) override {
        if (!path.ends_with("bans.txt")) return TestFiles::replace(path, content);
        ++banWrites;
        return platform::FileStatus{platform::FileStatus::Failed, "no"};
    }
    int banWrites = 0;
};

// The kept-state events, copied as one line each while their views are valid.
struct Heard {
    explicit Heard(events::EventSink& sink) {
        sink.subscribe([this](const events::Event& e) {
            if (auto* b = std::get_if<events::Ban>(&e))
                lines.push_back("ban " + std::string(b->key) + " by " + std::string(b->by) + ":" +
                                std::string(b->reason));
            else if (auto* u = std::get_if<events::Unban>(&e))
                lines.push_back("unban " + std::string(u->key) + " by " + std::string(u->by));
            else if (auto* m = std::get_if<events::Mute>(&e))
                lines.push_back("mute " + std::string(m->name) + " by " + std::string(m->by));
            else if (auto* m = std::get_if<events::Medal>(&e))
                lines.push_back("medal " + std::string(m->name) + " " + std::to_string(m->code) +
                                " " + std::string(m->text));
        });
    }
    std::vector<std::string> lines;
};

// A kept state in a folder of its own as a server makes it, the ban and
// record files configured and the database stood in for.
struct Part {
    Part(TestFiles& files, const std::string& dir) : dir(dir), files(files) {
        settings.banFile = "bans.txt";
        settings.recordFile = "players.txt";
        settings.database = "stand-in";
        kept = std::make_unique<KeptState>(kept::Setup{
            console, clock, files, events, settings, dir,
            [](const std::string& name) {
                std::string key = name;
                for (char& c : key)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                return key;
            },
            [](const std::string& key) { return key; },
            [this](const store::SharedStoreSetup&) {
                auto made = std::make_unique<QueueOnly>();
                queue = made.get();
                return made;
            }});
        kept->load("", false, "whitelist.txt");
    }
    // A journal as it is on the disk once every line went there.
    std::string journal(const std::string& name) {
        kept->flushJournals();
        std::string text;
        platform::systemFiles().read(dir + name, [&](std::string_view chunk) {
            text.append(chunk);
            return true;
        });
        return text;
    }

    std::string dir;
    TestFiles& files;
    ManualClock clock;
    platform::CapturingConsole console;
    events::EventSink events;
    ServerSettings settings;
    QueueOnly* queue = nullptr;
    std::unique_ptr<KeptState> kept;
};

StoreChange ban(const std::string& key, const std::string& reason, const std::string& by) {
    store::BanEntry entry;
    entry.reason = reason;
    entry.by = by;
    return StoreChange::banned(key, entry);
}

TEST(KeptState, EachOriginReachesWhatItShould) {
    enum class List { bans, records, accounts };
    struct Kind {
        const char* what;
        StoreChange change;
        List list;
        const char* told;  // the event an own change makes, if any
        std::function<void(const KeptState&, const PlayerRecord*)> made;
    };
    const Kind kinds[] = {
        {"ban", ban("16777343", " spam", "Admin"), List::bans, "ban 16777343 by Admin: spam",
         [](const KeptState& k, const PlayerRecord* r) {
             ASSERT_EQ(k.bans().count("16777343"), 1u);
             EXPECT_EQ(k.bans().at("16777343").reason, " spam");
             EXPECT_EQ(k.bans().at("16777343").keyKind, store::BanKeyKind::address);
             EXPECT_EQ(r, nullptr);
         }},
        {"mute", ban("mute ace", " loud", "Admin"), List::bans, "mute ace by Admin",
         [](const KeptState& k, const PlayerRecord*) {
             EXPECT_NE(k.mutes().find("ace", 0), nullptr);  // the index follows the list
         }},
        {"unban", StoreChange::unbanned("old", "Server"), List::bans, "unban old by Server",
         [](const KeptState& k, const PlayerRecord*) { EXPECT_EQ(k.bans().count("old"), 0u); }},
        {"kills", StoreChange::kills("ace", 1), List::records, nullptr,
         [](const KeptState& k, const PlayerRecord* r) {
             EXPECT_EQ(k.records().at("ace").totalKills, 3);
             EXPECT_EQ(r, &k.records().at("ace"));
         }},
        {"medal", StoreChange::medal("ace", 0x314B), List::records, nullptr,  // told by its award
         [](const KeptState& k, const PlayerRecord*) {
             EXPECT_EQ(k.records().at("ace").earnedMedals.count(0x314B), 1u);
         }},
        {"account", StoreChange::accountSet("cid", Account{"ab12", 1, "eu-1"}), List::accounts,
         nullptr, [](const KeptState& k, const PlayerRecord*) {
             EXPECT_EQ(k.accounts().at("cid").hash, "ab12");
         }},
    };
    struct Way {
        Origin origin;
        bool marked;     // the list is to be saved (the ban file at once)
        bool journaled;  // a line in the journal beside its file
        bool queued;     // handed to the database
        bool told;       // an event
    };
    const Way ways[] = {
        {Origin::own, true, true, true, true},
        {Origin::database, true, true, false, false},
        {Origin::journal, true, false, false, false},  // in the journal already
        {Origin::handover, false, false, false, false},
        {Origin::load, false, false, false, false},
    };
    for (const Kind& kind : kinds) {
        for (const Way& way : ways) {
            SCOPED_TRACE(testing::Message() << kind.what << ", origin "
                                            << static_cast<int>(way.origin));
            TempDir dir;
            BanFileFails files;
            Part part(files, dir.path);
            KeptState& k = *part.kept;
            k.apply(ban("old", " stale", ""), Origin::load);
            k.apply(StoreChange::wholeRecord("ace", PlayerRecord{2, {}}), Origin::load);
            Heard heard(part.events);

            kind.made(k, k.apply(kind.change, way.origin));

            switch (kind.list) {
                case List::bans: EXPECT_EQ(files.banWrites > 0, way.marked); break;
                case List::records: EXPECT_EQ(k.recordFlags().unsaved, way.marked); break;
                case List::accounts: EXPECT_EQ(k.accountFlags().unsaved, way.marked); break;
            }
            // Accounts have no journal: the database and the cache keep them.
            const std::string journal =
                part.journal(kind.list == List::bans ? "bans.txt.journal" : "players.txt.journal");
            EXPECT_EQ(journal.find(kind.change.key) != std::string::npos,
                      way.journaled && kind.list != List::accounts)
                << journal;
            ASSERT_EQ(part.queue->queued.size(), way.queued ? 1u : 0u);
            if (way.queued) {
                EXPECT_EQ(part.queue->queued[0].kind, kind.change.kind);
                EXPECT_EQ(part.queue->queued[0].key, kind.change.key);
            }
            const bool told = way.told && kind.told;
            EXPECT_EQ(heard.lines, told ? std::vector<std::string>{kind.told}
                                        : std::vector<std::string>{});
        }
    }
}

// One answer of the database: its changes reach the maps, the ban file is
// written once for all of them and the records are left to the status job.
TEST(KeptState, ADatabaseAnswerIsAppliedWithOneBanFileWrite) {
    TempDir dir;
    TestFiles files;
    Part part(files, dir.path);
    KeptState& k = *part.kept;
    Heard heard(part.events);
    k.apply(ban("gone", " lifted elsewhere", ""), Origin::load);
    PlayerRecord vet;
    vet.totalKills = 40;
    vet.earnedMedals = {0x5053};
    k.apply({ban("cheat", " aimbot", ""), ban("-939524086", " flood", ""),
             StoreChange::unbanned("gone", ""), StoreChange::wholeRecord("vet", vet)},
            Origin::database);

    // (Each rewrite also begins a new journal beside the file.)
    EXPECT_EQ(std::count(files.replaced.begin(), files.replaced.end(), dir.path + "bans.txt"), 1);
    EXPECT_EQ(dir.read("bans.txt"), "-939524086\t flood\ncheat\t aimbot\n");
    EXPECT_FALSE(k.banFlags().unsaved);
    EXPECT_EQ(k.records().at("vet"), vet);
    EXPECT_TRUE(k.recordFlags().unsaved);
    EXPECT_TRUE(heard.lines.empty());
}

// Loading: the files and the account cache become the lists and their
// indexes, as they are; nothing is to be saved, queued or told of.
TEST(KeptState, LoadingTakesTheFilesAsTheyAre) {
    TempDir dir;
    dir.write("bans.txt", "10.20.0.0/16\t proxies\nmute loud\t r\t1\tAdmin\t0\nvic\t go\n");
    dir.write("players.txt", "ace\t5\t314B\n");
    dir.write("accounts.cache",
              accountCacheText({{"ace", Account{std::string(40, 'a'), 1709967900000, "eu-1"}}}));
    TestFiles files;
    Part part(files, dir.path);
    const KeptState& k = *part.kept;

    EXPECT_EQ(k.bans().size(), 3u);
    EXPECT_NE(k.rangeBans().find(0x0A140305u), nullptr);
    EXPECT_EQ(k.mutes().find("loud", 0)->by, "Admin");
    EXPECT_EQ(k.records().at("ace"), (PlayerRecord{5, {0x314B}}));
    EXPECT_EQ(k.accounts().at("ace").changedBy, "eu-1");
    EXPECT_EQ(part.console.text,
              "loaded 3 bans from bans.txt\nloaded 1 player records from players.txt\n"
              "no bans.txt.journal beside bans.txt; a new one is begun\n"
              "no players.txt.journal beside players.txt; a new one is begun\n"
              "loaded 1 accounts from accounts.cache\n");
    EXPECT_FALSE(k.banFlags().unsaved);
    EXPECT_FALSE(k.recordFlags().unsaved);
    EXPECT_FALSE(k.accountFlags().unsaved);
    EXPECT_TRUE(files.replaced.empty());
    EXPECT_TRUE(part.queue->queued.empty());
    EXPECT_TRUE(part.queue->takenOver.empty());  // no journal had queued changes
}

// A live upgrade's restore: the lists loaded at start go (the accounts only
// where the writer carried them), the carried flags and entries come in,
// the queue goes to the database's store; nothing is written, journalled,
// queued or told of on the way.
TEST(KeptState, TheHandoverRestoreReplacesWhatWasLoaded) {
    for (bool accountsCarried : {true, false}) {
        SCOPED_TRACE(accountsCarried);
        TempDir dir;
        dir.write("bans.txt", "lifted\t since\n");
        dir.write("players.txt", "old\t1\t\n");
        dir.write("accounts.cache",
                  accountCacheText({{"cached", Account{std::string(40, 'c'), 1, "eu-1"}}}));
        BanFileFails files;
        Part part(files, dir.path);
        KeptState& k = *part.kept;
        Heard heard(part.events);

        k.restoreBegin({true, false, false, true}, accountsCarried);
        k.apply(ban("mute ace", " loud", "Admin"), Origin::handover);
        k.apply(StoreChange::wholeRecord("ace", PlayerRecord{9, {}}), Origin::handover);
        k.apply(StoreChange::accountSet("ace", Account{}), Origin::handover);
        store::SharedStoreCarry carry;
        carry.writer = 7;
        carry.lastSeq = 12;
        carry.changes.push_back(StoreChange::kills("ace", 1));
        k.restoreQueue(carry);

        EXPECT_EQ(k.bans().count("lifted"), 0u);
        EXPECT_NE(k.mutes().find("ace", 0), nullptr);
        EXPECT_EQ(k.records().size(), 1u);
        EXPECT_EQ(k.records().at("ace").totalKills, 9);
        EXPECT_EQ(k.accounts().count("cached"), accountsCarried ? 0u : 1u);
        EXPECT_EQ(k.accounts().count("ace"), 1u);
        const kept::CarriedFlags flags = k.carriedFlags();
        EXPECT_TRUE(flags.bansUnsaved);
        EXPECT_FALSE(flags.bansFailing);
        EXPECT_FALSE(flags.recordsUnsaved);
        EXPECT_TRUE(flags.recordsFailing);
        EXPECT_EQ(files.banWrites, 0);
        EXPECT_EQ(part.journal("bans.txt.journal").find("ace"), std::string::npos);
        EXPECT_EQ(part.journal("players.txt.journal").find("ace"), std::string::npos);
        EXPECT_TRUE(part.queue->queued.empty());
        ASSERT_EQ(part.queue->takenOver.size(), 1u);
        EXPECT_EQ(part.queue->takenOver[0].writer, 7);
        EXPECT_EQ(part.queue->takenOver[0].changes.size(), 1u);
        EXPECT_TRUE(heard.lines.empty());
    }
}

// The bans made from chat and from the console say who made them; the
// console's unban is its own change too.
TEST(KeptState, ChatAndConsoleBansCarryTheirAuthor) {
    TestServer ts;
    KorvakServer& s = ts.server();
    Heard heard(s.events);
    gametest::Player admin = gametest::join(ts, {"Admin", 200, true});
    admin->isAdmin = true;
    gametest::Player bob = gametest::join(ts, {"Bob", 200, true});
    gametest::Player gus = gametest::join(ts, {"Gus"});
    EXPECT_TRUE(s.handleAdminCommand(*admin, "ban", std::to_string(bob->id) + " spam"));
    OperatorCommands commands(s);
    OperatorReply reply;
    commands.run("ban " + std::to_string(gus->id), "console", reply);
    commands.run("unban bob", "console", reply);

    ASSERT_EQ(s.kept.bans().count("gus"), 1u);
    EXPECT_EQ(s.kept.bans().at("gus").by, "Server");
    EXPECT_EQ(s.kept.bans().at("gus").keyKind, store::BanKeyKind::name);
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"ban bob by Admin: spam",
                                                     "ban gus by Server:T19",
                                                     "unban bob by Server"}));
}

}  // namespace
