// A whole session against the shipped binary: a guest and a registered
// administrator log in, keep their connections alive with the token chain,
// chat in a realm, whisper, fight a duel to its end, and the administrator
// kicks and bans the guest. The server is then stopped cleanly and
// its chat.log and console output are checked.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e/game_session.h"

using namespace support;
using namespace e2e;

TEST(Session, GuestAndAdministratorPlayChatDuelAndGetKicked) {
    TempDir dir;
    for (const auto& [name, content] : defaultFiles()) dir.write(name, content);
    std::unique_ptr<ChildServer> child = e2e::startListening(dir.path);
    ASSERT_TRUE(child) << "port " << kPort << " stayed busy";
    ChildServer& server = *child;
    Session s(server);

    // Logins: a guest on the high side, the administrator on the low side.
    Player gus, admin;
    ASSERT_TRUE(s.join(gus, "Gus", "", 200)) << server.output;
    ASSERT_TRUE(s.waitLine(gus, "\x11\x01T12\x11\x03Gus\x11\x01T13"));
    ASSERT_TRUE(s.waitFrame(gus, Bytes{kServerWeather, 9}));
    ASSERT_TRUE(s.join(admin, "Admin", testPasswordHash("secret"), 50)) << server.output;
    ASSERT_TRUE(s.waitLine(admin, "\x11\x01T8\x11\x03" "Admin\x11\x01T9"));
    ASSERT_TRUE(s.waitOutput("Login Admin from 127.0.0.1\n"));

    // The state updates keep both alive and show each one the other.
    ASSERT_TRUE(s.waitFrame(gus, [](const Bytes& f) { return listsPlayer(f, "Admin"); }));
    ASSERT_TRUE(s.waitFrame(admin, [](const Bytes& f) { return listsPlayer(f, "Gus"); }));

    // Chat in a realm, through the word filter.
    s.say(gus, "/realm arena");
    s.say(admin, "/realm arena");
    ASSERT_TRUE(s.waitLine(gus, "T16arenaT17"));
    ASSERT_TRUE(s.waitLine(admin, "T16arenaT17"));
    s.say(gus, "hello darn");
    auto greeting = [](const Bytes& f) {
        std::string t = lineText(f);
        return t.find("Gus") != std::string::npos && t.size() >= 10 &&
               t.compare(t.size() - 10, 10, "hello ****") == 0;
    };
    ASSERT_TRUE(s.waitFrame(admin, greeting));
    ASSERT_TRUE(s.waitFrame(gus, greeting));

    // A whisper.
    s.say(admin, "/w Gus psst");
    ASSERT_TRUE(s.waitLine(gus, "\x11\xE3[From] Admin: psst"));
    ASSERT_TRUE(s.waitLine(admin, "\x11\xE3[To] Gus: psst"));

    // A duel to 5, won by the administrator.
    s.say(admin, "/1v1 Gus 5");
    ASSERT_TRUE(s.waitFrame(gus, duelStatus("Admin", 0, 5)));
    ASSERT_TRUE(s.waitLine(admin, "T38GusT395T40"));
    s.say(gus, "/accept");
    ASSERT_TRUE(s.waitFrame(gus, duelStatus("Admin", 1, 0)));
    ASSERT_TRUE(s.waitFrame(admin, duelStatus("Gus", 1, 0)));
    ASSERT_TRUE(s.waitLine(gus, "T425T40"));
    const std::string killerLine = "T27\x11\x01\x11\x03Gus\x11\x01T28";
    const std::string victimLine = "T29\x11\x01\x11\x03" "Admin \x11\x01T30";
    for (int kill = 1; kill <= 4; ++kill) {
        SCOPED_TRACE(kill);
        s.reportKill(gus, admin.id);
        // Answered only when the token is the right link.
        ASSERT_TRUE(s.waitLine(admin, killerLine));
        ASSERT_TRUE(s.waitLine(gus, victimLine));
    }
    // The fifth ends the duel before the kill itself is told.
    s.reportKill(gus, admin.id);
    for (Player* p : {&admin, &gus}) {
        ASSERT_TRUE(s.waitLine(*p, "T43Admin (0:5)"));
        ASSERT_TRUE(s.waitFrame(*p, duelStatus("", 2, 0)));
    }
    ASSERT_TRUE(s.waitLine(admin, killerLine));
    ASSERT_TRUE(s.waitLine(gus, victimLine));
    ASSERT_TRUE(s.waitOutput("nyertes:Admin\nvesztes:Gus\n1v1 v\xE9ge Admin nyert  (0:5)\n"))
        << server.output;

    // A kick by id with a reason.
    s.say(admin, "/kick " + std::to_string(gus.id) + " bye");
    ASSERT_TRUE(s.waitFrame(gus, Msg().byte(kServerKick).byte(1).str("AdminT20 bye")));
    ASSERT_TRUE(s.waitLine(admin, "\x11\xE0" "AdminT21\x11\x03Gus\x11\xE0T22 bye"));
    ASSERT_TRUE(s.waitUntil([&] { return gus.conn->closed(); }));
    ASSERT_TRUE(s.waitOutput("Gus lecsatlakozott \n"));

    // The guest comes back and is banned; the next login is refused.
    Player gus2;
    ASSERT_TRUE(s.join(gus2, "Gus", "", 200));
    s.say(admin, "/ban " + std::to_string(gus2.id) + " cheat");
    ASSERT_TRUE(s.waitFrame(gus2, Msg().byte(kServerKick).byte(1).str("AdminT35 cheat")));
    ASSERT_TRUE(s.waitLine(admin, "\x11\xE0" "AdminT36\x11\x03Gus\x11\xE0T22 cheat"));
    s.say(admin, "/banlist");
    ASSERT_TRUE(s.waitLine(admin, "gus:  cheat"));
    Player gus3;
    EXPECT_FALSE(s.join(gus3, "GUS", "", 200));
    ASSERT_FALSE(gus3.frames.empty());
    EXPECT_EQ(gus3.frames.back(), Bytes(Msg().byte(kServerKick).byte(0).str("T34 cheat")));

    // The administrator is still there and in step with the chain.
    ASSERT_TRUE(s.waitFrame(admin, [](const Bytes& f) { return f[0] == kServerPlayerList; }));
    EXPECT_TRUE(admin.loggedIn);

    ASSERT_EQ(server.stop(), 0) << server.output;
    const std::string& out = server.output;
    for (const char* expected :
         {"Korvakserver starting... version ", "loaded 2 messages\n", "cfg reloaded: version 100\n",
          "Login Gus from 127.0.0.1\n", "Kicked Gus: AdminT20 bye\n",
          "Kicked Gus: AdminT35 cheat\n", "Login GUS from 127.0.0.1\n",
          "Kicked GUS: T34 cheat\n"}) {
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n--- console:\n" << out;
    }

    // Everything was said within one 5-minute period: the stop wrote it.
    const std::string log = dir.read("chat.log");
    for (const char* expected :
         {" - Login Gus from 127.0.0.1\r\n", " - Login Admin from 127.0.0.1\r\n",
          " - Gus: /realm arena\r\n", "hello ****\r\n", " - Admin: /w Gus psst\r\n",
          " - Admin: /1v1 Gus 5\r\n", " - Gus: /accept \r\n", " - 1v1: Admin vs Gus (0:5)\r\n",
          " - Kicked Gus: AdminT20 bye\r\n", " - Gus lecsatlakozott \n\r\n",
          " - Admin: /ban ", " - Kicked Gus: AdminT35 cheat\r\n", " - Admin: /banlist \r\n",
          " - Kicked GUS: T34 cheat\r\n"}) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n--- chat.log:\n" << log;
    }
}
