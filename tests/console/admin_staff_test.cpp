// The admin port with a staff: people sign in with their own password and
// act as themselves (their name in the ban list, the ban file, the event and
// the audit log), a watcher token watches and cannot kick, a revoked token
// or a removed person loses their sessions at once, one person's wrong
// passwords lock no one else, and a password shows nowhere.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/admin_port.h"
#include "console/operator_commands.h"
#include "staff/token.h"
#include "support/admin_port_passes.h"
#include "support/test_server.h"

using namespace support;

namespace {

using Lines = std::vector<std::string>;

constexpr const char* kShared = "shared pass";
constexpr const char* kMoPassword = "hunter two 2";
constexpr const char* kHelenPassword = "helen's";

// The staff file gives Helen and Mo a role but no password; the fixture sets those afterwards
// through the console, so what is tested is a password the server hashed and stored itself. The
// ban file gets a name here because a later check reads it back.
std::map<std::string, std::string> staffFiles() {
    auto files = defaultFiles();
    files["whitelist.txt"] = "Admin\nsecret\nBob\npw\nHelen\npw\nMo\npw\n";
    files["server.cfg"] = "staffFile=staff.cfg\nbanFile=bans.txt\n";
    files["staff.cfg"] = "staff Helen helper\nstaff Mo moderator\n";
    return files;
}

// Two ways in share one server: console() runs a line straight through the commands, while
// signIn() and command() go over a real loopback connection to the port. The base class is
// constructed before ts and port exist, so its constructor may only keep the references it is
// handed.
class AdminStaff : public ::testing::Test, protected AdminPortPasses {
protected:
    AdminStaff() : AdminPortPasses(ts, port) {
        // Has to come before the two password commands below, so that the hashes they ask for are
        // made at the low cost.
        ts.server().staff.hashCost = staff::HashCost::fast;
        EXPECT_TRUE(port.open({platform::loopbackAddress(), 0, kShared}, true));
        console(std::string("staff password Mo ") + kMoPassword);
        console(std::string("staff password Helen ") + kHelenPassword);
        // The password commands leave their hashing to a queue. Draining it finishes the work and
        // the tick lets the server take up the results; without both, a test could sign in before
        // the password is in force.
        ts.server().staff.hashes.drain();
        ts.tick();
        ts.server().events.subscribe([this](const events::Event& e) {
            if (const auto* b = std::get_if<events::Ban>(&e)) banBy.emplace_back(b->by);
        });
    }
    // No session and no role stand in the way here, and "console" is the name that later shows up
    // as the maker, as in "made ... by console". The reply comes back without the closing dot that
    // the port adds.
    Lines console(const std::string& line) {
        Lines reply;
        commands.run(line, "console", reply);
        return reply;
    }
    // A session whose first line was `first`, and the first line it got back.
    std::unique_ptr<LineClient> signIn(const std::string& first, std::string& answer) {
        // The caller must hold on to the returned client for as long as the session should last,
        // since letting it go ends the connection. No answer at all gives an empty string.
        auto c = connect();
        c->send(first + "\n");
        const Lines got = receive(*c, 1);
        answer = got.empty() ? "" : got[0];
        return c;
    }
    // Usable only while the session is not watching: replies to a watcher are single JSON lines
    // with no closing dot, so the tests send "watch" by hand and use receive() for it. A refused
    // "watch" still gets a plain reply and can go through here.
    Lines command(LineClient& c, const std::string& line) {
        c.send(line + "\n");
        Lines got;
        // lines() hands over what has arrived since the last call, so the pieces are gathered
        // across passes until a lone dot ends the reply. A reply line that itself starts with a
        // dot is sent with a second one and cannot be taken for the end.
        pumpUntil([&] {
            for (auto& l : c.lines()) got.push_back(l);
            return !got.empty() && got.back() == ".";
        });
        if (!got.empty()) got.pop_back();
        return got;
    }
    // The order of these members matters: commands needs the server and port needs both, so they
    // are built downwards and destroyed upwards.
    TestServer ts{staffFiles()};
    OperatorCommands commands{ts.server()};
    AdminPort port{ts.server(), commands};
    std::vector<std::string> banBy;
};

}  // namespace

TEST_F(AdminStaff, APersonSignsInAndTheirBanCarriesTheirNameEverywhere) {
    if (!KORVAK_HAVE_SODIUM) GTEST_SKIP() << "this build has no password hashing";
    auto bob = ts.connect();
    // Bob's login is set by hand on the server's side of the connection instead of being played
    // through the protocol; it makes him a registered player whom "tempban Bob" can find.
    Client& b = ts.context(0);
    b.loggedIn = true;
    b.registered = true;
    ts.server().nameClient(b, "Bob");
    std::string answer;
    auto mo = signIn(std::string("user Mo ") + kMoPassword, answer);
    ASSERT_EQ(answer, "ok");
    // Nine days is over the moderator's one week and one day is under it. The refused try must
    // leave no trace, which the check of banBy for exactly one "Mo" confirms.
    EXPECT_EQ(command(*mo, "tempban Bob 9d"), Lines{"refused: the role moderator may give tempban for at most 1w"});
    const Lines banned = command(*mo, "tempban Bob 1d cheating");
    ASSERT_EQ(banned.size(), 2u);  // the notice everyone got, and the reply
    EXPECT_EQ(banned[1].rfind("Banned bob, until ", 0), 0u);

    const Lines list = command(*mo, "banlist");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NE(list[0].find("| made 2024-03-09 07:05:00 UTC by Mo |"), std::string::npos) << list[0];
    EXPECT_EQ(banBy, std::vector<std::string>{"Mo"});
    // Neither file is sure to be on disk when the command has replied, so the bans are saved and
    // the audit log is written out to the end before they are read.
    ts.server().kept.saveNow();
    EXPECT_NE(ts.dir.read("bans.txt").find("Mo"), std::string::npos);
    ts.server().keepAudit(platform::Wait::untilDone);
    const std::string audit = ts.dir.read("audit.log");
    // The match stops after the colon because the client's port number differs from run to run.
    EXPECT_NE(audit.find("\"who\":\"Mo\",\"role\":\"moderator\",\"channel\":\"admin\",\"address\":\"127.0.0.1:"),
              std::string::npos);
    EXPECT_NE(audit.find("\"command\":\"tempban Bob 1d cheating\",\"target\":\"Bob\",\"result\":\"done\""),
              std::string::npos);
    EXPECT_NE(ts.console.text.find("opened by Mo (moderator)"), std::string::npos);
    EXPECT_NE(ts.console.text.find("Operator command from Mo@127.0.0.1:"), std::string::npos);

    // The password is in no line, file, log or event.
    for (const std::string& where :
         {ts.console.text, audit, ts.dir.read("staff.cfg"), ts.dir.read("chat.log"),
          ts.dir.read("bans.txt")}) {
        EXPECT_EQ(where.find("hunter"), std::string::npos);
        EXPECT_EQ(where.find(kHelenPassword), std::string::npos);
    }
    // The command that set the password is in the console output with the password masked, so the
    // searches above did not pass merely because the command was never shown.
    EXPECT_NE(ts.console.text.find("staff password Mo ***"), std::string::npos);
    EXPECT_NE(ts.console.text.find("Password of Mo set\n"), std::string::npos);
}

TEST_F(AdminStaff, AWatcherTokenWatchesCannotKickAndIsClosedWhenRevoked) {
    const Lines made = console("token add bridge watcher");
    ASSERT_EQ(made.size(), 2u);
    // The second reply line is the token itself. The next two checks make sure that this reply is
    // the only place it appears, not the console output or the staff file.
    const std::string token = made[1];
    EXPECT_EQ(ts.console.text.find(token), std::string::npos);
    // Searched for without its first four characters, so the rest would be found even if the file
    // held it without that beginning.
    EXPECT_EQ(ts.dir.read("staff.cfg").find(token.substr(4)), std::string::npos);

    std::string answer;
    // One token opens two sessions: this one stays an ordinary session and the next becomes a
    // watcher. Revoking the token has to end both kinds.
    auto kicker = signIn("token " + token, answer);
    ASSERT_EQ(answer, "ok");
    EXPECT_EQ(command(*kicker, "kick 1"), Lines{"refused: the role watcher does not have the word kick"});
    auto watcher = signIn("token " + token, answer);
    ASSERT_EQ(answer, "ok");
    watcher->send("watch kick,audit\n");
    const Lines opened = receive(*watcher, 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find("watching kick,audit"), std::string::npos);
    EXPECT_NE(console("token list")[0].find("bridge watcher | made 2024-03-09 07:05:00 UTC by console | last used 2024"),
              std::string::npos);

    console("token revoke bridge");
    pass();
    EXPECT_TRUE(closedByServer(*watcher));
    EXPECT_TRUE(closedByServer(*kicker));
    auto again = signIn("token " + token, answer);
    // A revoked token gets the same answer as a wrong password; the reply does not say that it
    // once worked.
    EXPECT_EQ(answer, "wrong password");
}

TEST_F(AdminStaff, RemovalAndALostWordCloseSessionsAtOnce) {
    if (!KORVAK_HAVE_SODIUM) GTEST_SKIP() << "this build has no password hashing";
    std::string answer;
    auto mo = signIn(std::string("user Mo ") + kMoPassword, answer);
    ASSERT_EQ(answer, "ok");
    auto helen = signIn(std::string("user Helen ") + kHelenPassword, answer);
    ASSERT_EQ(answer, "ok");
    EXPECT_EQ(command(*helen, "watch chat"), Lines{"refused: the role helper does not have the word watch"});
    // The words given replace the role's whole list, so the same command without "watch" further
    // down takes that word away again.
    console("role set helper 10 kick mute watch");
    helen->send("watch chat\n");
    ASSERT_EQ(receive(*helen, 1).size(), 1u);
    // A role change holds for the open session at once.
    console("staff role Mo helper");
    // The word is checked before the target, so it does not matter whether anyone has the number
    // 1.
    EXPECT_EQ(command(*mo, "tempban 1 1h"), Lines{"refused: the role helper does not have the word tempban"});

    console("role set helper 10 kick mute");
    pass();
    // Helen was watching, so losing the word ends her session. Mo lost "tempban" above and kept
    // his, because he only meets a refusal when he uses it.
    EXPECT_TRUE(closedByServer(*helen));
    console("staff remove Mo");
    pass();
    EXPECT_TRUE(closedByServer(*mo));
    EXPECT_NE(ts.console.text.find("closed: Mo is no longer on the staff"), std::string::npos);
    auto later = signIn(std::string("user Mo ") + kMoPassword, answer);
    EXPECT_EQ(answer, "wrong password");
}

TEST_F(AdminStaff, OnePersonsWrongPasswordsLockNoOneElse) {
    if (!KORVAK_HAVE_SODIUM) GTEST_SKIP() << "this build has no password hashing";
    std::string answer;
    for (int i = 0; i < 3; ++i) {
        auto c = signIn("user Mo typo" + std::to_string(i), answer);
        EXPECT_EQ(answer, "wrong password");
    }
    // Mo is locked from this address, even with the right password.
    auto locked = signIn(std::string("user Mo ") + kMoPassword, answer);
    // The answer is the same as for a wrong password, so only the steps around it show the lock:
    // Helen and the shared password still get in from the same address, and Mo does once the
    // refusal time is over.
    EXPECT_EQ(answer, "wrong password");
    auto helen = signIn(std::string("user Helen ") + kHelenPassword, answer);
    EXPECT_EQ(answer, "ok");
    auto shared = signIn(kShared, answer);
    EXPECT_EQ(answer, "ok");
    EXPECT_EQ(command(*shared, "staff list").size(), 4u);  // Server is an owner

    ts.clock.advance(kAdminRefusalTime + 1);
    auto mo = signIn(std::string("user Mo ") + kMoPassword, answer);
    EXPECT_EQ(answer, "ok");
    // Ten wrong ones of any names from one address lock the address.
    for (int i = 0; i < 10; ++i) {
        // Each try uses a new name, N0 to N9, so none comes near the three failures that lock a
        // person and only the count for the address can act. The tenth is still answered; the
        // connection after it is closed without a byte.
        auto c = signIn("user N" + std::to_string(i) + " x", answer);
        EXPECT_EQ(answer, "wrong password");
    }
    LineClient refused(port.port());
    EXPECT_TRUE(closedByServer(refused));
    EXPECT_TRUE(refused.received.empty());
}

TEST_F(AdminStaff, StaffSurviveARestart) {
    const Lines made = console("token add bot helper");
    ts.restart();
    // Taken only after the restart, so that it refers to the book the new server read from its
    // files.
    const staff::StaffBook& book = ts.server().staff.book;
    ASSERT_NE(book.member("Mo"), nullptr);
    EXPECT_EQ(book.member("Mo")->role, "moderator");
    // Without libsodium the fixture's password commands set nothing, so the hash must be empty in
    // exactly those builds.
    EXPECT_EQ(book.member("Mo")->passwordHash.empty(), !KORVAK_HAVE_SODIUM);
    ASSERT_NE(book.token("bot"), nullptr);
    // The book is searched by the token's hash, which shows that the token handed out before the
    // restart is still recognised after it.
    EXPECT_EQ(book.tokenWithHash(staff::tokenHash(made[1]))->label, "bot");
}

TEST_F(AdminStaff, ABuildWithoutPasswordHashingSaysSoAndTokensStillWork) {
    if (KORVAK_HAVE_SODIUM) GTEST_SKIP() << "this build hashes passwords";
    EXPECT_EQ(console("staff password Mo anything"), Lines{"this build has no password hashing (libsodium)"});
    std::string answer;
    auto mo = signIn("user Mo anything", answer);
    // The port names the real reason here instead of "wrong password", then closes the session.
    // Tokens do not depend on that library, so the sign-in below works.
    EXPECT_EQ(answer, "this build has no password hashing (libsodium)");
    EXPECT_TRUE(closedByServer(*mo));
    const Lines made = console("token add bot helper");
    ASSERT_EQ(made.size(), 2u);
    auto bot = signIn("token " + made[1], answer);
    EXPECT_EQ(answer, "ok");
    EXPECT_EQ(command(*bot, "mutes"), Lines{"nobody is muted"});
}
