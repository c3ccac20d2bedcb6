// Who receives each kind of chat line, what the chat log keeps of it and
// which event it makes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chat/chat_delivery.h"
#include "chat/chat_players.h"
#include "support/test_server.h"

using namespace support;
using chat_test::Line;
using chat_test::textLines;

namespace {

// The event as one short line, or "" for events this test does not follow.
std::string describe(const events::Event& event) {
    // std::get_if gives null when the event holds another type, so the checks can be tried in turn
    // until one fits.
    if (const auto* e = std::get_if<events::ChatLine>(&event))
        return "room " + std::string(e->name) + " [" + std::string(e->realm) + "] " +
               std::string(e->text);
    if (const auto* e = std::get_if<events::Whisper>(&event))
        return "whisper " + std::string(e->name) + ">" + std::string(e->to) + " " +
               std::string(e->text);
    if (const auto* e = std::get_if<events::ClanLine>(&event))
        return "clan " + std::string(e->name) + " [" + std::string(e->clan) + "] " +
               std::string(e->text);
    return "";
}

}  // namespace

// Calls the delivery directly, without a chat frame or command word, so the log holds only what
// the delivery itself writes. Room lines are logged in full, control bytes included; whispers and
// clan lines leave no trace there, but they do raise an event.
TEST(ChatDelivery, WhoReceivesWhatTheLogKeepsWhichEvent) {
    // The name stands in a literal of its own because the A of Ann would otherwise be read as part
    // of the hex escape before it. The part with K is the clan tag; Cat has none, and her line
    // starts right at the name.
    const std::string annLine = "\x11\x10K \x11\x01" "Ann\x11\x4F:\x11\x03 hi";
    struct Case {
        const char* what;
        ChatKind kind;
        std::size_t sender;
        int target;  // index of the whisper's target, -1 for none
        std::vector<std::vector<Line>> received;  // by player: Ann, Bob, Cat, Dan
        std::string logged;                        // added to the chat log
        std::vector<std::string> events;
    };
    // Ann and Bob are in the common room, Cat and Dan in realm r, and Ann and Dan share the clan
    // K, so each kind reaches a different set. The number is 1001 for Ann and 1003 for Cat: room
    // and clan lines carry the speaker's, a whisper copy the receiver's.
    const std::vector<Case> cases = {
        {"room line: the sender's room, the sender too", ChatKind::room, 0, -1,
         {{{annLine, 1001}}, {{annLine, 1001}}, {}, {}},
         "2024. 3. 9 7:5 - Ann: " + annLine + "\r\n", {"room Ann [] hi"}},
        {"room line in a realm", ChatKind::room, 2, -1,
         {{}, {}, {{"\x11\x01" "Cat\x11\x4F:\x11\x03 hi", 1003}}, {{"\x11\x01" "Cat\x11\x4F:\x11\x03 hi", 1003}}},
         "2024. 3. 9 7:5 - Cat: \x11\x01" "Cat\x11\x4F:\x11\x03 hi\r\n", {"room Cat [r] hi"}},
        {"whisper: its target, and the copy back", ChatKind::whisper, 0, 2,
         {{{"\x11\xE3[To] Cat: hi", 1001}}, {}, {{"\x11\xE3[From] Ann: hi", 1003}}, {}},
         "", {"whisper Ann>Cat hi"}},
        {"clan line: the clan in every room", ChatKind::clan, 0, -1,
         {{{"\x11\x10K Ann: hi", 1001}}, {}, {}, {{"\x11\x10K Ann: hi", 1001}}},
         "", {"clan Ann [K] hi"}},
        {"clan line without a clan: nobody", ChatKind::clan, 1, -1, {{}, {}, {}, {}}, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestServer ts;
        std::vector<std::unique_ptr<TestClient>> sockets;
        std::vector<Client*> players;
        for (const char* name : {"Ann", "Bob", "Cat", "Dan"})
            players.push_back(&chat_test::addLoggedIn(ts, sockets, name));
        players[0]->clanTag = "K";
        players[3]->clanTag = "K";
        players[2]->realm = players[3]->realm = "r";
        ts.server().listCache.clear();
        // Drops what the setup itself sent, so the frames read later come from the delivery alone.
        chat_test::receivedWithoutRelay(ts, sockets);
        std::vector<std::string> heard;
        // Subscribed after the players are set up, so their arrival is not heard. Events without a
        // description are left out.
        ts.server().events.subscribe([&](const events::Event& e) {
            if (std::string d = describe(e); !d.empty()) heard.push_back(d);
        });
        // The setup may have written to the log, so only the part after this point is compared.
        const std::size_t logBefore = ts.server().chatLog.size();

        // A case without a target has -1, which must become null before it can be used as an
        // index.
        Client* target = c.target < 0 ? nullptr : players[static_cast<std::size_t>(c.target)];
        deliverChat(ts.server(), c.kind, *players[c.sender], target, "hi");

        EXPECT_EQ(ts.server().chatLog.substr(logBefore), c.logged);
        EXPECT_EQ(heard, c.events);
        const auto frames = chat_test::receivedWithoutRelay(ts, sockets);
        // Checks the players who should get nothing as well, against an empty list.
        for (std::size_t i = 0; i < players.size(); ++i)
            EXPECT_EQ(textLines(frames[i]), c.received[i]) << players[i]->name;
        // The other kinds have a null target, so the check must stay inside this condition.
        if (c.kind == ChatKind::whisper) {
            EXPECT_EQ(target->lastWhisperFrom, players[c.sender]->id);
        }
    }
}
