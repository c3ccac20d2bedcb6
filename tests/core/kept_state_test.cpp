// Every change to the bans and the records through the one function: what
// each origin does to the maps, the kept files, the database queue and the
// event sink.
#include <gtest/gtest.h>

#include <algorithm>

#include <variant>

#include "console/operator_commands.h"
#include "game/game_players.h"
#include "support/test_files.h"
#include "support/test_server.h"

using namespace support;
using store::ChangeOrigin;
using store::StoreChange;

namespace {

// Stands in for the database: keeps what it is given to write.
class QueueOnly : public store::SharedStore {
public:
    // The number returned is the count of changes queued so far, so the first change gets 1 and
    // the numbers rise by one.
    std::uint64_t queueChange(StoreChange change) override {
        queued.push_back(std::move(change));
        return queued.size();
    }
    void poll(std::uint64_t) override {}
    store::SharedStoreStatus status() const override { return {}; }
    store::SharedStoreCarry carry() const override { return {}; }
    void takeOver(store::SharedStoreCarry) override {}
    // In the order they came. Nothing is taken out again, so a test can see both what was handed
    // over and that nothing else was.
    std::vector<StoreChange> queued;
};

// The kept-state events the server emits, copied as one line each while
// their views are valid.
struct Heard {
    // The subscription holds the address of this object, so a Heard must stay where it was made,
    // neither copied nor moved, while the server can still emit. Events of other kinds pass by
    // without a line.
    explicit Heard(KorvakServer& s) {
        s.events.subscribe([this](const events::Event& e) {
            // The reason follows the colon with no space added, because a typed reason brings its
            // own: " spam" by Admin gives "by Admin: spam", while a reason without one stands
            // right against the colon.
            if (auto* b = std::get_if<events::Ban>(&e))
                lines.push_back("ban " + std::string(b->key) + " by " + std::string(b->by) + ":" +
                                std::string(b->reason));
            else if (auto* u = std::get_if<events::Unban>(&e))
                lines.push_back("unban " + std::string(u->key) + " by " + std::string(u->by));
            else if (auto* m = std::get_if<events::Medal>(&e))
                lines.push_back("medal " + std::string(m->name) + " " + std::to_string(m->code) +
                                " " + std::string(m->text));
        });
    }
    std::vector<std::string> lines;
};

// Sets the reason and the author only. The key's kind is left alone here, yet the table test below
// expects it to be right in the map.
StoreChange ban(const std::string& key, const std::string& reason, const std::string& by) {
    store::BanEntry entry;
    entry.reason = reason;
    entry.by = by;
    return StoreChange::banned(key, entry);
}

TEST(KeptState, EachOriginReachesWhatItShould) {
    enum Kind { Ban, Unban, Kills, Medal };
    struct Case {
        Kind kind;
        ChangeOrigin origin;
        bool marked;  // the kept list is marked unsaved (no file here to clear it)
        bool queued;  // handed to the shared database
        const char* event;
    };
    const Case cases[] = {
        {Ban, ChangeOrigin::own, true, true, "ban 16777343 by Admin: spam"},
        {Ban, ChangeOrigin::database, true, false, nullptr},
        {Ban, ChangeOrigin::handover, false, false, nullptr},
        {Unban, ChangeOrigin::own, true, true, "unban old by Server"},
        {Unban, ChangeOrigin::database, true, false, nullptr},
        {Unban, ChangeOrigin::handover, false, false, nullptr},
        {Kills, ChangeOrigin::own, true, true, nullptr},
        {Kills, ChangeOrigin::database, true, false, nullptr},
        {Kills, ChangeOrigin::handover, false, false, nullptr},
        {Medal, ChangeOrigin::own, true, true, nullptr},  // told by its award (medals.cpp)
        {Medal, ChangeOrigin::database, true, false, nullptr},
        {Medal, ChangeOrigin::handover, false, false, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << k.kind << " origin "
                                        << static_cast<int>(k.origin));
        TestServer ts;
        KorvakServer& s = ts.server();
        auto owned = std::make_unique<QueueOnly>();
        QueueOnly& queue = *owned;
        s.sharedStore = std::move(owned);
        s.bans["old"].reason = " stale";
        s.players["ace"].totalKills = 2;
        s.medals[0x314B] = "Sharpshooter";
        Heard heard(s);

        const StoreChange change = k.kind == Ban     ? ban("16777343", " spam", "Admin")
                                   : k.kind == Unban ? StoreChange::unbanned("old", "Server")
                                   : k.kind == Kills ? StoreChange::kills("ace", 1)
                                                     : StoreChange::medal("ace", 0x314B);
        PlayerRecord* record = s.applyKeptChange(change, k.origin);

        switch (k.kind) {
            case Ban: {
                ASSERT_EQ(s.bans.count("16777343"), 1u);
                const store::BanEntry& entry = s.bans.at("16777343");
                EXPECT_EQ(entry.reason, " spam");
                EXPECT_EQ(entry.by, "Admin");
                EXPECT_EQ(entry.keyKind, store::BanKeyKind::address);
                EXPECT_EQ(record, nullptr);
                break;
            }
            case Unban: EXPECT_EQ(s.bans.count("old"), 0u); break;
            case Kills:
                EXPECT_EQ(s.players.at("ace").totalKills, 3);
                EXPECT_EQ(record, &s.players.at("ace"));
                break;
            case Medal: EXPECT_EQ(s.players.at("ace").earnedMedals.count(0x314B), 1u); break;
        }
        const bool bansMark = k.kind == Ban || k.kind == Unban;
        EXPECT_EQ(s.bansKept.unsaved, bansMark && k.marked);
        EXPECT_EQ(s.recordsKept.unsaved, !bansMark && k.marked);
        ASSERT_EQ(queue.queued.size(), k.queued ? 1u : 0u);
        if (k.queued) {
            EXPECT_EQ(queue.queued[0].kind, change.kind);
            EXPECT_EQ(queue.queued[0].key, change.key);
        }
        EXPECT_EQ(heard.lines, k.event ? std::vector<std::string>{k.event} : std::vector<std::string>{});
    }
}

// One answer of the database: its changes reach the maps, the ban file is
// written once for all of them and the records are left to the status job.
TEST(KeptState, ADatabaseAnswerIsAppliedWithOneBanFileWrite) {
    TestFiles files;
    auto installation = defaultFiles();
    installation["server.cfg"] = "banFile=bans.txt\nrecordFile=players.txt\n";
    TestServer ts(installation, &files);
    KorvakServer& s = ts.server();
    Heard heard(s);
    s.bans["gone"].reason = " lifted elsewhere";
    // Forgets the replacements made while the server started, so that the count below is of this
    // answer alone.
    files.replaced.clear();

    PlayerRecord vet;
    vet.totalKills = 40;
    vet.earnedMedals = {0x5053};
    // The four changes go in by one call. Applied one by one, each of the three ban changes could
    // begin a write of its own.
    s.applyKeptChanges({ban("cheat", " aimbot", ""), ban("-939524086", " flood", ""),
                        StoreChange::unbanned("gone", ""), StoreChange::wholeRecord("vet", vet)},
                       ChangeOrigin::database);

    // (Each rewrite also begins a new journal beside the file.)
    EXPECT_EQ(std::count(files.replaced.begin(), files.replaced.end(), ts.dir.path + "bans.txt"),
              1);
    // No tick comes between the call and this read, so the write has to be over by now. "gone" is
    // missing because its removal came before the write, and the bans without an author keep the
    // short line of key and reason.
    EXPECT_EQ(ts.dir.read("bans.txt"), "-939524086\t flood\ncheat\t aimbot\n");
    EXPECT_FALSE(s.bansKept.unsaved);
    EXPECT_EQ(s.players.at("vet"), vet);
    EXPECT_TRUE(s.recordsKept.unsaved);
    EXPECT_TRUE(heard.lines.empty());
}

// The bans made from chat and from the console say who made them; the
// console's unban is its own change too.
TEST(KeptState, ChatAndConsoleBansCarryTheirAuthor) {
    TestServer ts;
    KorvakServer& s = ts.server();
    Heard heard(s);
    gametest::Player admin = gametest::join(ts, {"Admin", 200, true});
    admin->isAdmin = true;
    gametest::Player bob = gametest::join(ts, {"Bob", 200, true});
    gametest::Player gus = gametest::join(ts, {"Gus"});
    EXPECT_TRUE(s.handleAdminCommand(*admin, "ban", std::to_string(bob->id) + " spam"));
    OperatorCommands commands(s);
    OperatorReply reply;
    // No reason is given, so the event below carries T19 in its place.
    commands.run("ban " + std::to_string(gus->id), "console", reply);
    commands.run("unban bob", "console", reply);

    ASSERT_EQ(s.bans.count("gus"), 1u);
    // The author is "Server", not the "console" passed to run.
    EXPECT_EQ(s.bans.at("gus").by, "Server");
    EXPECT_EQ(s.bans.at("gus").keyKind, store::BanKeyKind::name);
    // The whole list is compared, so the order counts and any further ban, unban or medal event
    // would fail.
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"ban bob by Admin: spam", "ban gus by Server:T19",
                                                     "unban bob by Server"}));
}

}  // namespace
