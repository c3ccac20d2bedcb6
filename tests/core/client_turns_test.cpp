// A pass that follows work (turns only for clients with input or a timer
// due) must give every client exactly the bytes a walk over every client
// gives: the same session is played against both and the transcripts are
// compared.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "platform/net.h"
#include "support/test_server.h"

using namespace support;

namespace {

struct Transcript {
    std::vector<std::vector<Bytes>> frames;  // per client, in arrival order
    std::string console;
    std::string chatLog;
    bool associated = false;  // the first client's UDP port
};

// Login results and key reminders carry secrets drawn afresh per server:
// only their type is compared.
Bytes comparable(const Bytes& payload) {
    if (!payload.empty() && (payload[0] == 1 || payload[0] == 6)) return Bytes{payload[0]};
    return payload;
}

// Six clients over 13 s of the manual clock, 10 ms per pass: three guests
// that send state updates (one moves to a realm, chats and sends a bad
// frame, which kicks it; one chats in the common room and associates its
// UDP port; one is kicked by the administrator and hangs up), one
// guest that goes silent after its login, one connection that never logs
// in (both silence kicks) and the administrator. `udp` sends the
// association from the same port in both plays.
Transcript play(std::size_t followWorkFrom, platform::SocketHandle udp) {
    TestServer ts(defaultFiles(), nullptr, followWorkFrom);
    ts.tick();
    std::vector<std::unique_ptr<TestClient>> c;
    for (int i = 0; i < 6; ++i) c.push_back(ts.connect());
    Transcript t;
    t.frames.resize(c.size());
    std::vector<std::array<std::uint8_t, 20>> chains(c.size());
    std::vector<Bytes> ids(c.size()), keys(c.size());
    bool associateNext = false, associated = false;
    const char* names[] = {"Cy", "Di", "Ed", "Fo"};
    for (int i = 0; i < 4; ++i) c[static_cast<std::size_t>(i)]->sendPayload(loginPayload(names[i]));
    c[5]->sendPayload(loginPayload("Admin", testPasswordHash("secret")));
    auto chat = [&](std::size_t i, const std::string& line) { c[i]->sendPayload(Msg().byte(3).str(line)); };
    for (int step = 0; step < 1300; ++step) {
        if (step == 5) chat(1, "/realm r1");
        if (step % 200 == 100)
            for (std::size_t i = 0; i < 3; ++i)
                if (c[i]) c[i]->sendPayload(statePayload(chains[i]));
        if (step == 300) chat(0, "hello all");
        if (step == 301) chat(1, "hello r1");
        if (step == 450) c[1]->sendPayload(Msg().byte(9));
        if (step == 650) chat(5, "/kick Ed");
        // Right after a list of the common room, so that a list kept from
        // before the association would show the old port.
        if (associateNext) {
            Bytes d = Msg().raw("KRVK").raw(ids[0]).raw(keys[0]);
            platform::sendDatagram(udp, d.data(), d.size(), platform::loopbackAddress(), ts.port());
            associateNext = false;
            associated = true;
        }
        if (step == 1200) c[2].reset();
        std::this_thread::sleep_for(std::chrono::microseconds(300));  // loopback delivery
        ts.clock.advance(10);
        ts.tick();
        for (std::size_t i = 0; i < c.size(); ++i) {
            if (!c[i]) continue;
            c[i]->drain();
            for (Bytes& f : c[i]->takeFrames()) {
                if (f.size() >= 25 && f[0] == 1) {
                    std::copy(f.begin() + 5, f.begin() + 25, chains[i].begin());
                    ids[i].assign(f.begin() + 1, f.begin() + 5);
                }
                if (f.size() >= 5 && f[0] == 6) keys[i].assign(f.begin() + 1, f.begin() + 5);
                if (i == 0 && f[0] == 2 && step > 460 && !associated) associateNext = true;
                t.frames[i].push_back(comparable(f));
            }
        }
    }
    t.associated = ts.context(0).udpAssociated;
    t.console = ts.console.text;
    t.chatLog = ts.server().chatLog;
    return t;
}

}  // namespace

TEST(ClientTurns, FollowingWorkGivesTheBytesOfAWalkOverEveryClient) {
    platform::SocketHandle udp = platform::openUdpSocket();
    ASSERT_TRUE(platform::bindAnyAddress(udp, 0));
    Transcript every = play(std::numeric_limits<std::size_t>::max(), udp);
    Transcript following = play(0, udp);
    platform::closeSocket(udp);
    ASSERT_EQ(every.frames.size(), following.frames.size());
    for (std::size_t i = 0; i < every.frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(every.frames[i], following.frames[i]);
    }
    EXPECT_EQ(every.console, following.console);
    EXPECT_EQ(every.chatLog, following.chatLog);
    // The session did what it is meant to show: lists, keys, chat, kicks.
    std::size_t lists = 0, keys = 0, kicks = 0;
    for (const auto& frames : every.frames)
        for (const Bytes& f : frames) {
            lists += f[0] == 2;
            keys += f[0] == 6;
            kicks += f[0] == 3;
        }
    EXPECT_GE(lists, 10u);
    EXPECT_GE(keys, 40u);
    // The bad frame, the administrator's, and the silence of the silent
    // guest, the one that never logged in and the administrator.
    EXPECT_EQ(kicks, 5u);
    EXPECT_TRUE(every.associated);
}

// A pass that has run long leaves the turns it has not given for the next
// passes, in client-list order: 200 logins arrive in one pass while every
// reading of the clock finds 1 ms gone.
TEST(ClientTurns, TurnsPastAPassesTimeWaitForTheNextInOrder) {
    TestServer ts(defaultFiles(), nullptr, 0);
    std::vector<std::unique_ptr<TestClient>> c;
    for (int i = 0; i < 200; ++i) c.push_back(ts.connect());
    for (std::size_t i = 0; i < c.size(); ++i) c[i]->sendPayload(loginPayload("P" + std::to_string(i)));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (std::size_t i = 0; i < c.size(); ++i)
        while (platform::testReadiness(ts.context(i).socket, platform::Readiness::Readable) <= 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto loggedIn = [&] {
        std::size_t n = 0;
        for (std::size_t i = 0; i < c.size(); ++i) n += ts.context(i).loggedIn;
        return n;
    };
    ts.clock.stepPerRead = 1;
    ts.tick();
    // The first 64 turns are always given; the clock is read again there.
    EXPECT_EQ(loggedIn(), 64u);
    for (std::size_t i = 0; i < 64; ++i) EXPECT_TRUE(ts.context(i).loggedIn) << i;
    EXPECT_EQ(ts.server().deferredTurnPasses, 1u);
    ts.tick(3);
    EXPECT_EQ(loggedIn(), 200u);
    ts.clock.stepPerRead = 0;
    for (std::size_t i = 0; i < c.size(); ++i) EXPECT_FALSE(ts.nextFrameOfType(*c[i], 1).empty()) << i;
}
