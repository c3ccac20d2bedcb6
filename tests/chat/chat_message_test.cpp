#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "chat/chat_players.h"
#include "support/test_server.h"

using namespace support;
using chat_test::Line;
using chat_test::textLines;

namespace {

// Players set up directly as logged in, so nothing here depends on login.
class ChatRoom {
public:
    Client& add(const std::string& name, const std::string& realm = "",
                        std::int32_t variant = 0, std::int32_t side = 200) {
        Client& c = chat_test::addLoggedIn(ts, sockets, name);
        c.realm = realm;
        c.clientVariant = variant;
        c.side = side;
        return c;
    }
    TestClient& socket(std::size_t i) { return *sockets.at(i); }
    void send(std::size_t i, const Bytes& payload) { socket(i).sendPayload(payload); }
    void chat(std::size_t i, const std::string& text) { send(i, Msg().byte(3).str(text)); }

    // Text lines (type 4, kind 0) that have arrived for client i.
    std::vector<Line> lines(std::size_t i, int ticks = 8) { return textLines(ts.framesAfterTicks(socket(i), ticks)); }
    // Waits for the next text line of client i.
    Line nextLine(std::size_t i) {
        for (;;) {
            Bytes f = ts.nextFrameOfType(socket(i), 4);
            if (f.empty()) return {"<nothing>", 0};
            auto got = textLines({f});
            if (!got.empty()) return got[0];
        }
    }
    // Waits for the kick message (flag 1) of client i and returns its text,
    // "" when none came; the text lines before it go to `before`.
    std::string kickText(std::size_t i, std::vector<Line>* before = nullptr) {
        for (;;) {
            Bytes f = ts.nextFrame(socket(i));
            if (f.empty()) return "";
            if (f[0] == 3) {
                if (f.size() < 3 || f[1] != 1) return "";
                return std::string(f.begin() + 3, f.begin() + 3 + f[2]);
            }
            if (before) {
                auto got = textLines({f});
                before->insert(before->end(), got.begin(), got.end());
            }
        }
    }
    // Keeps every client clear of the silence kick while the clock moves.
    void advance(std::uint64_t ms) {
        ts.clock.advance(ms);
        for (auto& c : ts.server().clients) c->lastActivity = ts.clock.now;
    }

    TestServer ts;
    std::vector<std::unique_ptr<TestClient>> sockets;
};

const std::string kColon200 = "\x11\x4F:\x11\x03 ";
const std::string kColon127 = "\x11\xE1:\x11\x03 ";

TEST(ChatMessage, LineBytesBySideAdminAndClan) {
    struct Case {
        const char* what;
        std::int32_t side;
        bool admin;
        std::string clanTag;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"side 200", 200, false, "", "\x11\x01" "Bob" + kColon200 + "hello"},
        {"side 127", 127, false, "", "\x11\x01" "Bob" + kColon127 + "hello"},
        {"side 128", 128, false, "", "\x11\x01" "Bob" + kColon200 + "hello"},
        {"administrator", 200, true, "", "\x11\xE0" "Bob" + kColon200 + "hello"},
        {"clan tag", 127, false, "KV", "\x11\x10KV \x11\x01" "Bob" + kColon127 + "hello"},
    };
    for (const auto& c : cases) {
        ChatRoom room;
        Client& bob = room.add("Bob", "", 0, c.side);
        bob.isAdmin = c.admin;
        bob.clanTag = c.clanTag;
        room.chat(0, "hello");
        Line got = room.nextLine(0);
        EXPECT_EQ(got.text, c.expected) << c.what;
        EXPECT_EQ(got.value, bob.nameHash) << c.what;
        EXPECT_NE(room.ts.server().chatLog.find("Bob: " + c.expected + "\r\n"), std::string::npos)
            << c.what;
    }
}

TEST(ChatMessage, TextIsFilteredForTheLineAndTheLog) {
    ChatRoom room;
    room.add("Bob");
    room.chat(0, "oh DARN\x01it!!!!!!");
    const std::string line = "\x11\x01" "Bob" + kColon200 + "oh **** it!!!!";
    EXPECT_EQ(room.nextLine(0).text, line);
    EXPECT_NE(room.ts.server().chatLog.find("Bob: " + line + "\r\n"), std::string::npos);
}

TEST(ChatMessage, RoomIsRealmAndVariant) {
    ChatRoom room;
    room.add("A");           // common room, variant 0
    room.add("B", "r1");     // realm r1
    room.add("C", "", 1);    // common room, variant 1
    room.add("D");           // same room as A
    room.add("E", "r1", 1);  // realm r1, variant 1
    for (std::size_t i = 0; i < 5; ++i) room.chat(i, "hi");
    // The senders whose lines client i hears, sorted.
    auto heard = [&](std::size_t i, std::size_t count) {
        std::string s;
        for (std::size_t k = 0; k < count; ++k) s += room.nextLine(i).text.substr(2, 1);
        for (const Line& l : room.lines(i)) s += l.text.substr(2, 1);
        std::sort(s.begin(), s.end());
        return s;
    };
    EXPECT_EQ(heard(0, 2), "AD");
    EXPECT_EQ(heard(1, 1), "B");
    EXPECT_EQ(heard(2, 1), "C");
    EXPECT_EQ(heard(3, 2), "AD");
    EXPECT_EQ(heard(4, 1), "E");
}

TEST(ChatMessage, NotLoggedInListenersInTheRoomHearToo) {
    ChatRoom room;
    room.add("A");
    Client& quiet = room.add("Q");
    quiet.loggedIn = false;  // only the sender's login matters
    room.chat(0, "hi");
    EXPECT_EQ(room.nextLine(1).text, "\x11\x01" "A" + kColon200 + "hi");
}

TEST(ChatMessage, LongLineIsCutOnTheWireAndWholeInTheLog) {
    ChatRoom room;
    room.add("Bob");
    std::string text;
    while (text.size() < 255) text += "abcdefghij";
    text.resize(255);
    room.chat(0, text);
    const std::string line = "\x11\x01" "Bob" + kColon200 + text;
    ASSERT_GT(line.size(), 255u);
    EXPECT_EQ(room.nextLine(0).text, line.substr(0, 255));
    EXPECT_NE(room.ts.server().chatLog.find("Bob: " + line + "\r\n"), std::string::npos);
}

TEST(ChatMessage, MalformedPayloadsAreKickedWithText23) {
    const std::vector<Bytes> payloads = {
        Msg().byte(3),                                    // no length byte
        Msg().byte(3).byte(5).raw("ab"),                  // 5 promised, 2 follow
        Msg().byte(3).byte(1).raw("x").byte(0),           // a byte after the text
        Msg().byte(3).str("hello").raw("!"),
    };
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        ChatRoom room;
        room.add("Bob");
        room.add("Ann");
        room.send(0, payloads[i]);
        EXPECT_EQ(room.kickText(0), "T23") << "payload " << i;
        EXPECT_TRUE(room.lines(1).empty()) << "payload " << i;
    }
}

// An ignored message is followed by one that is delivered: the first line
// to arrive must be that one, and only it may have spent flood allowance.
TEST(ChatMessage, ShortTextsAndALoneSlashAreIgnored) {
    const std::vector<Bytes> payloads = {
        Msg().byte(3).byte(0),          // empty text
        Msg().byte(3).byte(5),          // length byte last, no text
        Msg().byte(3).str("x"),         // one byte
        Msg().byte(3).str("/"),
    };
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        ChatRoom room;
        room.add("Bob");
        room.send(0, payloads[i]);
        room.chat(0, "probe");
        EXPECT_EQ(room.nextLine(0).text, "\x11\x01" "Bob" + kColon200 + "probe") << "payload " << i;
        EXPECT_EQ(room.ts.server().clients.size(), 1u);
        EXPECT_FALSE(room.ts.context(0).closing) << "payload " << i;
        EXPECT_EQ(room.ts.context(0).chatClock, room.ts.clock.now + 2000) << "payload " << i;
        EXPECT_EQ(room.ts.server().chatLog.find("Bob: /"), std::string::npos) << "payload " << i;
    }
}

TEST(ChatMessage, SlashStartsACommandOnlyAsFirstByte) {
    ChatRoom room;
    room.add("Bob");
    room.chat(0, "/ x");        // empty command word, arguments "x"
    room.chat(0, "/norealm");   // no space: the whole rest is the word
    room.chat(0, " /norealm");  // an ordinary line
    EXPECT_EQ(room.nextLine(0).text, "T18");
    EXPECT_EQ(room.nextLine(0).text, "\x11\x01" "Bob" + kColon200 + " /norealm");
    const std::string& log = room.ts.server().chatLog;
    EXPECT_NE(log.find("Bob: / x\r\n"), std::string::npos);
    EXPECT_NE(log.find("Bob: /norealm \r\n"), std::string::npos);
}

// Texts and commands draw on the same allowance.
TEST(ChatMessage, SixAtOnceAfterAPauseAndTheSeventhIsKicked) {
    struct Case {
        const char* what;
        std::uint64_t clock;
        std::string text;
        std::string reply;  // what the sender gets for each accepted one
        std::string logged;
    };
    const std::string line = "\x11\x01" "Bob" + kColon200 + "hello";
    const std::vector<Case> cases = {
        {"lines", 5000000, "hello", line, line},
        {"commands", 5000000, "/norealm", "T18", "/norealm "},
        // A clock younger than the allowance gives a new client the same six.
        {"small clock", 100, "hello", line, line},
        {"clock at the allowance", 12000, "hello", line, line},
    };
    for (const auto& c : cases) {
        ChatRoom room;
        room.ts.clock.now = c.clock;  // before any client is accepted
        room.add("Bob");
        room.add("Ann");
        Bytes burst;
        for (int i = 0; i < 7; ++i) {
            Bytes f = frame(Msg().byte(3).str(c.text));
            burst.insert(burst.end(), f.begin(), f.end());
        }
        room.socket(0).sendRaw(burst);
        std::vector<Line> before;
        EXPECT_EQ(room.kickText(0, &before), "T24") << c.what;
        ASSERT_EQ(before.size(), 6u) << c.what;
        for (const Line& l : before) EXPECT_EQ(l.text, c.reply) << c.what;
        if (c.text[0] != '/') {
            EXPECT_EQ(room.lines(1).size(), 6u) << c.what;
        }

        const std::string& log = room.ts.server().chatLog;
        std::size_t logged = 0;
        for (auto at = log.find("Bob: " + c.logged + "\r\n"); at != std::string::npos;
             at = log.find("Bob: " + c.logged + "\r\n", at + 1))
            ++logged;
        EXPECT_EQ(logged, 6u) << c.what;
        EXPECT_NE(log.find("Kicked Bob: T24"), std::string::npos) << c.what;
    }
}

TEST(ChatMessage, FloodAllowanceComesBackWithTime) {
    ChatRoom room;
    room.add("Bob");
    for (int i = 0; i < 6; ++i) room.chat(0, "burst");
    for (int i = 0; i < 6; ++i) ASSERT_NE(room.nextLine(0).text, "<nothing>");
    // 2 s later exactly one more is allowed.
    room.advance(2000);
    room.chat(0, "one");
    EXPECT_EQ(room.nextLine(0).text, "\x11\x01" "Bob" + kColon200 + "one");
    room.chat(0, "two");
    EXPECT_EQ(room.kickText(0), "T24");
}

TEST(ChatMessage, OneLineEveryTwoSecondsIsNeverKicked) {
    for (std::uint64_t start : {std::uint64_t{5000000}, std::uint64_t{100}}) {
        ChatRoom room;
        room.ts.clock.now = start;
        room.add("Bob");
        for (int i = 0; i < 40; ++i) {
            room.advance(2000);
            room.chat(0, "tick " + std::to_string(i));
            ASSERT_EQ(room.nextLine(0).text, "\x11\x01" "Bob" + kColon200 + "tick " + std::to_string(i))
                << "start " << start << ", line " << i;
        }
        EXPECT_FALSE(room.ts.context(0).closing);
    }
}

}  // namespace
