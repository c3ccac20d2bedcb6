// The account words of the operator console on a whole server without a
// database: what a login meets after each of them, what whitelist.txt holds,
// and that the password shows nowhere.
#include <gtest/gtest.h>

#include <variant>

#include "console/operator_commands.h"
#include "events/events.h"
#include "support/login_outcome.h"
#include "support/test_server.h"

using namespace support;
using Lines = std::vector<std::string>;

namespace {

struct Registration {
    explicit Registration(const std::map<std::string, std::string>& files = defaultFiles())
        : ts(files) {}
    // The reply returned is this command's alone; `replies` keeps growing, so the password test
    // can search everything said over several commands.
    Lines run(const std::string& line, const std::string& source = "console") {
        Lines reply;
        commands.run(line, source, reply);
        for (const std::string& l : reply) replies += l + "\n";
        return reply;
    }
    // Must stay above `commands`: members are built in the order they are declared, and `commands`
    // takes this server when it is built.
    TestServer ts;
    OperatorCommands commands{ts.server()};
    std::string replies;  // every reply line so far
};

TEST(Registration, RegisterChangeAndUnregisterHoldFromTheNextLogin) {
    Registration r;
    const std::string before = r.ts.dir.read("whitelist.txt");
    EXPECT_EQ(r.run("register Cid first pass"), Lines{"Registered Cid"});
    // A new entry goes to the end as two lines, name then password. The password may contain
    // spaces, as everything after the name belongs to it.
    EXPECT_EQ(r.ts.dir.read("whitelist.txt"), before + "Cid\nfirst pass\n");
    EXPECT_EQ(loginOutcome(r.ts, "Cid", "first pass"), "registered");

    // The lower-case name finds Cid's entry by its key. The password line is replaced in place and
    // the name keeps its first spelling.
    r.run("password cid second pass");
    EXPECT_EQ(r.ts.dir.read("whitelist.txt"), before + "Cid\nsecond pass\n");
    EXPECT_EQ(loginOutcome(r.ts, "Cid", "first pass"), refusedWith(r.ts, 7));
    EXPECT_EQ(loginOutcome(r.ts, "Cid", "second pass"), "registered");

    // Online through the change: stays, and only the next login meets it.
    auto online = r.ts.connect();
    online->sendPayload(loginPayload("Bob", testPasswordHash("pw")));
    ASSERT_FALSE(r.ts.nextFrameOfType(*online, 1).empty());
    EXPECT_EQ(r.run("unregister BOB"),
              Lines{"Unregistered BOB; a connected player stays until they leave"});
    // Gives the server time to close the connection if it were going to; without these ticks the
    // next check would prove little.
    r.ts.tick(5);
    EXPECT_FALSE(online->closed());
    EXPECT_EQ(r.ts.dir.read("whitelist.txt"), "Admin\nsecret\nCid\nsecond pass\n");
    online.reset();
    // Waits until the server has dropped the old connection, so the logins below meet the account
    // list and not a Bob who is still online.
    r.ts.pumpUntil([&] { return r.ts.server().clients.empty(); });
    EXPECT_EQ(loginOutcome(r.ts, "Bob", "pw"), refusedWith(r.ts, 14));
    // Without an account the name is free again: with a password it is refused, without one it
    // enters as a guest.
    EXPECT_EQ(loginOutcome(r.ts, "Bob", ""), "guest");

    EXPECT_EQ(r.run("accounts"), (Lines{"Admin", "Cid", "2 registered players"}));
    // The word filters by part of the name, and neither Admin nor Cid contains an x.
    EXPECT_EQ(r.run("accounts x"), (Lines{"0 registered players"}));
}

// An edit changes no entry it does not name: a pair the loader never read
// (its password line has no line end) stays unread after one.
TEST(Registration, AnUnfinishedLastEntryStaysUnreadThroughAnEdit) {
    auto files = defaultFiles();
    files["whitelist.txt"] = "Admin\nsecret";
    Registration r(files);
    EXPECT_EQ(r.run("accounts"), Lines{"0 registered players"});
    EXPECT_EQ(r.run("register Bob newpass"), Lines{"Registered Bob"});
    EXPECT_EQ(r.run("accounts"), (Lines{"Bob", "1 registered player"}));
    EXPECT_EQ(loginOutcome(r.ts, "Admin", "secret"), refusedWith(r.ts, 14));
    // The new pair goes in front of the unfinished one. Put after it, Bob's lines would either run
    // on from "secret" or give that line its end, and Admin would become an account at the next
    // load.
    EXPECT_EQ(r.ts.dir.read("whitelist.txt"), "Bob\nnewpass\nAdmin\nsecret");
}

TEST(Registration, ThePasswordShowsNowhere) {
    Registration r;
    r.ts.server().chatLog.clear();
    std::string commandEvents;  // the admin stream's `command` events
    r.ts.server().events.subscribe([&](const events::Event& e) {
        if (const auto* c = std::get_if<events::OperatorCommand>(&e))
            commandEvents += std::string(c->source) + ": " + std::string(c->line) + "\n";
    });
    // The second register of Dan meets a name that already has an account, so the reply to that is
    // searched as well.
    const Lines lines = {"register Dan sw0rdfish x", "password Dan sw0rdfish y",
                         "password Admin sw0rdfish z", "register Eve sw0rdfish w",
                         "register Dan sw0rdfish again", "help"};
    for (const std::string& line : lines) r.run(line, "127.0.0.1:40000");
    // Lines still waiting in memory must reach the file before it is read, or the search would
    // miss them.
    r.ts.server().flushChatLog();
    const std::string log = r.ts.dir.read("chat.log");
    // The four pairs must have one type, const char* with std::string, for the list to compile.
    for (const auto& [what, text] : {std::pair{"console", r.ts.console.text},
                                     std::pair{"chat.log", log}, std::pair{"replies", r.replies},
                                     std::pair{"events", commandEvents}})
        EXPECT_EQ(text.find("sw0rdfish"), std::string::npos) << what << ":\n" << text;
    // The line ends right after the stars, so the second word of the password is covered too.
    // Finding it also shows that the search above did not pass on an empty log.
    EXPECT_NE(log.find("Operator command from 127.0.0.1:40000: register Dan ***\r\n"),
              std::string::npos);
    EXPECT_NE(r.ts.console.text.find("Operator command from 127.0.0.1:40000: password Dan ***\n"),
              std::string::npos);
    EXPECT_NE(commandEvents.find("127.0.0.1:40000: password Admin ***\n"), std::string::npos)
        << commandEvents;
    EXPECT_NE(r.replies.find("register NAME PASSWORD - "), std::string::npos) << "help lists it";
    EXPECT_NE(r.replies.find("accounts [PART] - "), std::string::npos);
}

}  // namespace
