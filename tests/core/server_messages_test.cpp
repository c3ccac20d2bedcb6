/*
 * Checks the bytes that the server's message builders put into a recipient's output buffer, and
 * that they leave it in the order queued. Most tests use a bare Client and read its buffer
 * directly, length header included. The last one sends over a real connection, where the frames
 * come back without that header.
 */
#include <gtest/gtest.h>

#include "support/test_server.h"

using namespace support;

namespace {

class ServerMessages : public ::testing::Test {
protected:
    KorvakServer& srv() { return ts.server(); }
    TestServer ts;
    Client c;  // a recipient without a connection: only its buffer counts
};

}  // namespace

TEST_F(ServerMessages, BuildersQueueTheseExactBytes) {
    struct Case {
        const char* what;
        std::function<void(KorvakServer&, Client&)> send;
        Bytes expected;
    };
    // Each expectation starts with the low and high byte of the length, then the message type. For
    // "hi" the length is 9: type, kind, text length, two characters and a four-byte value. The
    // value -2 becomes FE FF FF FF, and weather 0x1234 keeps just 0x34.
    const Case cases[] = {
        {"text line", [](KorvakServer& s, Client& r) { s.sendTextLine(r, "hi", 7); },
         {0x09, 0x00, 0x04, 0x00, 0x02, 0x68, 0x69, 0x07, 0x00, 0x00, 0x00}},
        {"text line, negative value",
         [](KorvakServer& s, Client& r) { s.sendTextLine(r, "", -2); },
         {0x07, 0x00, 0x04, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"announcement", [](KorvakServer& s, Client& r) { s.sendAnnouncement(r, "hi"); },
         {0x09, 0x00, 0x04, 0x01, 0x02, 0x68, 0x69, 0x00, 0x00, 0x00, 0x00}},
        {"weather", [](KorvakServer& s, Client& r) { s.sendWeather(r, 15); },
         {0x02, 0x00, 0x05, 0x0F}},
        {"weather, low 8 bits", [](KorvakServer& s, Client& r) { s.sendWeather(r, 0x1234); },
         {0x02, 0x00, 0x05, 0x34}},
        {"event", [](KorvakServer& s, Client& r) { s.sendEvent(r, "spaceship"); },
         Msg().raw(Bytes{0x0F, 0x00, 0x07, 0x09}).raw("spaceship").i32(0)},
        {"duel status, ended",
         [](KorvakServer& s, Client& r) { s.sendDuelStatus(r, "", 2, 0); },
         {0x07, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}},
        {"duel status, challenge",
         [](KorvakServer& s, Client& r) { s.sendDuelStatus(r, "Bob", 0, 10); },
         {0x0A, 0x00, 0x08, 0x03, 'B', 'o', 'b', 0x00, 0x0A, 0x00, 0x00, 0x00}},
        {"kick", [](KorvakServer& s, Client& r) { s.kick(r, "bye", KickKind::breach); },
         {0x06, 0x00, 0x03, 0x01, 0x03, 'b', 'y', 'e'}},
        {"kick without flag", [](KorvakServer& s, Client& r) { s.kick(r, "", KickKind::refusal); },
         {0x03, 0x00, 0x03, 0x00, 0x00}},
    };
    for (const auto& k : cases) {
        // A new recipient for each case: buffers would otherwise add up, and a kick would silence
        // the cases after it.
        Client r;
        k.send(srv(), r);
        EXPECT_EQ(r.outBuffer, k.expected) << k.what;
    }
}

TEST_F(ServerMessages, TextsAreCutTo255BytesAndPassedThroughUnchanged) {
    // The literal is split after \xE0 because the A of Admin is a hex digit and would be taken
    // into the escape.
    std::string colour = "\x11\xE0" "Admin\x11\x03 \xE9";
    std::string longText(300, 'z');
    srv().sendTextLine(c, colour + longText, 0);
    // Length header, type and kind, text length, text, value: 264 bytes in all. The coloured part
    // takes 11 of the 255, so 244 of the z's remain.
    ASSERT_EQ(c.outBuffer.size(), 2u + 2 + 1 + 255 + 4);
    EXPECT_EQ(c.outBuffer[4], 255);
    EXPECT_EQ(std::string(c.outBuffer.begin() + 5, c.outBuffer.begin() + 5 + 255),
              (colour + longText).substr(0, 255));
}

TEST_F(ServerMessages, AClosingRecipientGetsNothingAfterItsKick) {
    srv().kick(c, "x", KickKind::breach);
    // A copy taken after the kick, so it holds the kick frame itself, which still has to go out
    // although the recipient is now closing.
    const Bytes afterKick = c.outBuffer;
    srv().sendTextLine(c, "hi", 0);
    srv().sendAnnouncement(c, "hi");
    srv().sendWeather(c, 3);
    srv().sendEvent(c, "spaceship");
    srv().sendDuelStatus(c, "", 2, 0);
    EXPECT_EQ(c.outBuffer, afterKick);
}

TEST_F(ServerMessages, QueuedMessagesArriveInOrder) {
    ts.tick();  // the first tick's jobs are done before the client arrives
    auto client = ts.connect();
    Client& r = ts.context(0);
    srv().sendWeather(r, 9);
    srv().sendTextLine(r, "a", 1);
    // The weather was queued first and must come first, as a frame of its own and not merged with
    // the text.
    EXPECT_EQ(ts.nextFrame(*client), (Bytes{0x05, 0x09}));
    EXPECT_EQ(ts.nextFrame(*client), (Bytes{0x04, 0x00, 0x01, 'a', 0x01, 0x00, 0x00, 0x00}));
}
