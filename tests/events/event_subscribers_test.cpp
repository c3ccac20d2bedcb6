// The console and the chat log hear of what happens as events; a scripted
// session shows them writing, byte for byte, the lines they always wrote.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/message_types.h"
#include "support/test_server.h"

using namespace support;

namespace {

const std::string kBobHash = testPasswordHash("pw");

// Sends and ticks until the server has dealt with it (the chat log grew).
void sendAndWait(TestServer& ts, TestClient& c, const Bytes& payload) {
    const std::size_t before = ts.server().chatLog.size();
    c.sendPayload(payload);
    ASSERT_TRUE(ts.pumpUntil([&] { return ts.server().chatLog.size() > before; }));
}

// A session every line kind shows up in: logins (registered and guest, one
// refused), a room line, a whisper, a command, an operator command, a kick
// for a broken rule and the ends of the connections.
void scriptedSession(TestServer& ts) {
    ts.tick();
    auto bob = ts.connect();
    auto carol = ts.connect();
    auto eve = ts.connect();
    sendAndWait(ts, *bob, loginPayload("Bob", kBobHash));
    sendAndWait(ts, *carol, loginPayload("Carol"));
    sendAndWait(ts, *eve, loginPayload("Bob", "wrong"));
    ts.server().clients.at(0)->chatClock = 0;
    sendAndWait(ts, *bob, Msg().byte(kClientChat).str("hello all"));
    sendAndWait(ts, *carol, Msg().byte(kClientChat).str("/w Bob psst"));
    sendAndWait(ts, *carol, Msg().byte(kClientChat).str("/realm r1"));
    sendAndWait(ts, *carol, Msg().byte(42));
    ASSERT_TRUE(ts.pumpUntil([&] { return ts.server().clients.size() == 1; }));
    bob.reset();
    ASSERT_TRUE(ts.pumpUntil([&] { return ts.server().clients.empty(); }));
}

}  // namespace

TEST(EventSubscribers, ConsoleAndChatLogWriteTheirBytesForAScriptedSession) {
    TestServer ts;
    const std::size_t consoleBefore = ts.console.text.size();
    std::string consoleLines;  // the console as its events tell it
    ts.server().events.subscribe([&](const events::Event& e) {
        if (const auto* line = std::get_if<events::ConsoleLine>(&e)) {
            consoleLines += line->line;
            if (line->lineFeed) consoleLines += '\n';
        }
    });
    scriptedSession(ts);

    const std::string console = ts.console.text.substr(consoleBefore);
    EXPECT_EQ(console,
              "loaded 2 messages\n"
              "cfg reloaded: version 100\n"
              "Login Bob from 127.0.0.1\n"
              "Login Carol from 127.0.0.1\n"
              "Login Bob from 127.0.0.1\n"
              "Kicked Bob: T7\n"
              "Bob lecsatlakozott \n"
              "Kicked Carol: T32\n"
              "Carol lecsatlakozott \n"
              "Bob lecsatlakozott \n");
    EXPECT_EQ(consoleLines, console);
    const std::string stamp = "2024. 3. 9 7:5 - ";
    EXPECT_EQ(ts.server().chatLog,
              stamp + "Login Bob from 127.0.0.1\r\n" +
              stamp + "Login Carol from 127.0.0.1\r\n" +
              stamp + "Login Bob from 127.0.0.1\r\n" +
              stamp + "Kicked Bob: T7\r\n" +
              stamp + "Bob lecsatlakozott \n\r\n" +  // the refused one
              stamp + "Bob: \x11\x01" "Bob\x11\x4F:\x11\x03 hello all\r\n" +
              stamp + "Carol: /w Bob psst\r\n" +
              stamp + "Carol: /realm r1\r\n" +
              stamp + "Kicked Carol: T32\r\n" +
              stamp + "Carol lecsatlakozott \n\r\n" +
              stamp + "Bob lecsatlakozott \n\r\n");
}
