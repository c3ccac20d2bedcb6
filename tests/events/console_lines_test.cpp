// Who writes a console line, checked by its bytes: a scripted session over
// loopback (logins, a refused and a locked one, chat, a whisper, a mute, a
// ban, kicks, two duels, operator commands on standard input and on the
// admin port, the admin port's own notes, expiries and logouts) must leave
// on the console, in chat.log and on a watcher's stream exactly the bytes
// of the fixtures in tests/events/fixtures. A run that differs writes what
// it got in the working folder (scripted_session.*.actual).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/operator_console.h"
#include "protocol/message_types.h"
#include "events/console_lines.h"
#include "support/fake_input.h"
#include "support/loopback_client.h"
#include "support/test_server.h"

using namespace support;

namespace {

const std::string kFixtures = KORVAK_DATA_DIR "/../tests/events/fixtures/";
constexpr const char* kAdminPassword = "watch-pw";

std::map<std::string, std::string> sessionFiles() {
    auto files = defaultFiles();
    // One wrong password locks the address; administrators have the
    // moderation words in chat.
    files["server.cfg"] = "loginFailureLimit=1\nmoderation=1\n";
    return files;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

class ScriptedSession {
public:
    ScriptedSession() {
        consoleFrom_ = ts.console.text.size();
        operatorConsole = std::make_unique<OperatorConsole>(ts.server(), kAdminPassword,
                                                            FakeInput::reader(input));
        AdminPort& port = operatorConsole->adminPort();
        EXPECT_TRUE(port.open({platform::loopbackAddress(), 0, kAdminPassword}, true));
        // The ephemeral ports are the only bytes that change from run to run.
        names_.push_back({"127.0.0.1:" + std::to_string(port.port()), "127.0.0.1:ADMINPORT"});
    }
    ~ScriptedSession() { input->end(); }

    void pass() {
        ts.tick();
        operatorConsole->poll();
    }
    bool pumpUntil(const std::function<bool()>& pred, int maxMs = 3000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
        for (;;) {
            pass();
            if (pred()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    bool consoleShows(const std::string& text, std::size_t from) const {
        return ts.console.text.find(text, from) != std::string::npos;
    }

    // A line typed on standard input; returns once it has run.
    void typed(const std::string& line) {
        const std::size_t from = ts.console.text.size();
        input->give(line + "\n");
        ASSERT_TRUE(pumpUntil([&] { return consoleShows("from console: " + line + "\n", from); }))
            << line;
    }

    // An admin port session, signed in; its address is named `as` in the bytes.
    std::unique_ptr<LoopbackClient> adminSession(const std::string& as) {
        AdminPort& port = operatorConsole->adminPort();
        auto c = std::make_unique<LoopbackClient>(port.port());
        const std::size_t sessions = port.sessionCount();
        EXPECT_TRUE(pumpUntil([&] { return port.sessionCount() > sessions; }));
        names_.push_back({port.sessions().back().source, as});
        return c;
    }
    // Sends a line on a session and waits until `answer` arrived on it.
    void sessionLine(LoopbackClient& c, const std::string& line, const std::string& answer) {
        const std::size_t from = c.received.size();
        c.send(line + "\n");
        ASSERT_TRUE(pumpUntil([&] {
            c.drain();
            return c.received.find(answer, from) != std::string::npos;
        })) << line;
    }

    // A game client that logs in; returns once the server decided it.
    struct Player {
        std::unique_ptr<TestClient> client;
        Client* ctx = nullptr;
        std::array<std::uint8_t, 20> chain{};
    };
    Player login(const Bytes& payload, bool admitted = true) {
        Player p;
        p.client = ts.connect();
        p.ctx = ts.server().clients.back().get();
        const std::size_t logged = ts.server().chatLog.size();
        p.client->sendPayload(payload);
        if (admitted) {
            EXPECT_TRUE(pumpUntil([&] { return p.ctx->loggedIn; }));
            p.chain = p.ctx->authChain;
        } else {
            EXPECT_TRUE(pumpUntil([&] { return ts.server().chatLog.size() > logged; }));
            gone(p);
        }
        return p;
    }
    // A chat text from the player; returns once the server handled it (a
    // muted one too: every chat text reaches the chat log).
    void chat(Player& p, const std::string& text) {
        const std::size_t logged = ts.server().chatLog.size();
        p.ctx->chatClock = 0;  // the flood limit is no part of this session
        p.client->sendPayload(Msg().byte(kClientChat).str(text));
        ASSERT_TRUE(pumpUntil([&] { return ts.server().chatLog.size() > logged; })) << text;
    }
    // The victim's client reports a kill by `killer`.
    void killed(Player& victim, const Player& killer) {
        auto link = nextLink(victim.chain);
        victim.client->sendPayload(Msg().byte(kClientKill).i32(killer.ctx->id).raw(Bytes(link.begin(), link.end())));
        ASSERT_TRUE(pumpUntil([&] { return victim.ctx->authChain == victim.chain; }));
    }
    // Waits until the server has let the player's connection go.
    void gone(Player& p) {
        ASSERT_TRUE(pumpUntil([&] {
            for (const auto& c : ts.server().clients)
                if (c.get() == p.ctx) return false;
            return true;
        }));
        p.ctx = nullptr;
    }
    void leaves(Player& p) {
        p.client.reset();
        gone(p);
    }

    // What the session left, with the ephemeral ports named.
    std::string console() const { return named(ts.console.text.substr(consoleFrom_)); }
    std::string named(std::string text) const {
        for (const auto& [from, to] : names_) replaceAll(text, from, to);
        return text;
    }

    TestServer ts{sessionFiles()};
    std::shared_ptr<FakeInput> input = std::make_shared<FakeInput>();
    std::unique_ptr<OperatorConsole> operatorConsole;

private:
    std::size_t consoleFrom_ = 0;
    std::vector<std::pair<std::string, std::string>> names_;
};

// The listener on a sink of its own, the console's writes kept one by one.
struct Listener {
    struct Writes : platform::Console {
        void write(std::string_view bytes) override { each.emplace_back(bytes); }
        std::vector<std::string> each;
    };
    events::EventSink sink;
    events::EventConsole lines{sink};
    Writes out;
    events::ConsoleLines console{sink, lines, out};
};

void expectFixture(const std::string& name, const std::string& got) {
    const std::string want = readFile(kFixtures + name);
    if (got == want) return;
    std::ofstream(name + ".actual", std::ios::binary) << got;
    ADD_FAILURE() << name << " differs from " << kFixtures << name << " (got: " << name
                  << ".actual in the working folder)";
}

}  // namespace

TEST(ConsoleLines, AScriptedSessionWritesTheBytesOfItsFixtures) {
    ScriptedSession s;
    TestServer& ts = s.ts;
    s.pass();  // the first pass's reload job

    // A watcher of everything, and a session whose password is wrong.
    auto watcher = s.adminSession("127.0.0.1:WATCHER");
    s.sessionLine(*watcher, kAdminPassword, "ok\n");
    s.sessionLine(*watcher, "watch all,whisper", "\"type\":\"reply\"");
    auto guesser = s.adminSession("127.0.0.1:GUESSER");
    s.sessionLine(*guesser, "guess", "wrong password\n");
    ASSERT_TRUE(s.pumpUntil([&] { return s.operatorConsole->adminPort().sessionCount() == 1; }));
    guesser.reset();

    // Logins: two registered (one an administrator), a guest, a wrong
    // password that locks the address, a password login refused by the
    // lock, and the operator lifting it.
    auto admin = s.login(loginPayload("Admin", testPasswordHash("secret"), 100, 0, 200));
    auto bob = s.login(loginPayload("Bob", testPasswordHash("pw"), 100, 0, 50));
    auto carol = s.login(loginPayload("Carol"));
    s.login(loginPayload("Bob", "wrong"), false);
    s.login(loginPayload("Admin", testPasswordHash("secret")), false);
    s.typed("unlock 127.0.0.1");

    // Chat: a room line, a whisper, and a mute around a line nobody gets.
    s.chat(bob, "hello all");
    s.chat(carol, "/w Bob psst");
    s.typed("mute Carol 10m noisy");
    s.chat(carol, "can anyone hear me");
    s.typed("unmute carol");
    s.chat(admin, "/mute Carol 1m calm down");

    // Bans: a name by another operator session (its reply goes there), a
    // login refused by it, and a connected guest banned from the console.
    auto operatorSession = s.adminSession("127.0.0.1:OPERATOR");
    s.sessionLine(*operatorSession, kAdminPassword, "ok\n");
    s.sessionLine(*operatorSession, "banname Frank 1m cheating", "\n.\n");
    s.login(loginPayload("Frank"), false);
    auto dave = s.login(loginPayload("Dave"));
    s.typed("ban " + std::to_string(dave.ctx->id) + " rude");
    s.gone(dave);
    operatorSession.reset();
    ASSERT_TRUE(s.pumpUntil([&] { return s.operatorConsole->adminPort().sessionCount() == 1; }));

    // A duel won at its target, then one its loser leaves.
    s.chat(admin, "/1v1 Bob 5");
    s.chat(bob, "/accept");
    for (int i = 0; i < 5; ++i) s.killed(bob, admin);
    s.chat(admin, "/1v1 Bob 10");
    s.chat(bob, "/accept");
    for (int i = 0; i < 5; ++i) s.killed(bob, admin);
    s.leaves(bob);

    // Operator words with replies on the console, a rule's kick, and the
    // minute job's expiries; the clock's minute times out the silent.
    s.typed("say Restart soon");
    s.typed("kick " + std::to_string(admin.ctx->id) + " not you");
    s.gone(admin);
    carol.client->sendPayload(Msg().byte(42));
    s.gone(carol);
    auto erin = s.login(loginPayload("Erin"));
    ts.clock.advance(kSilenceTimeout + 1);
    s.gone(erin);
    ts.clock.advance(kStatusPeriod - kSilenceTimeout);
    s.pass();

    // The watcher's stream up to here, then its end.
    ASSERT_TRUE(s.pumpUntil([&] {
        watcher->drain();
        return watcher->received.find("\"name\":\"Erin\",\"reason\":\"timeout\"") != std::string::npos;
    }));
    const std::string watched = s.named(watcher->received);
    watcher.reset();
    ASSERT_TRUE(s.pumpUntil([&] { return s.operatorConsole->adminPort().sessionCount() == 0; }));
    s.operatorConsole->close();
    ts.server().flushChatLog();

    expectFixture("scripted_session.console", s.console());
    expectFixture("scripted_session.chatlog", s.named(ts.dir.read("chat.log")));
    expectFixture("scripted_session.watch", watched);
}

// Around the subscribers: a duel's winner and loser lines come before its
// result, the result's line after it, each a ConsoleLine the subscribers
// hear; a duel settled by a player leaving has no line.
TEST(ConsoleLines, LinesComeBeforeOrAfterTheEventTheyTellOf) {
    Listener l;
    std::vector<std::string> heard;
    l.sink.subscribe([&](const events::Event& e) {
        if (const auto* c = std::get_if<events::ConsoleLine>(&e))
            heard.push_back("console " + std::string(c->line));
        else if (std::holds_alternative<events::DuelResult>(e))
            heard.push_back("duel");
    });
    events::DuelResult won{"Ann", "Bob", 5, 2, true, true};
    won.atTarget = true;
    l.sink.emit(won);
    l.sink.emit(events::DuelResult{"Ann", "Bob", 6, 1, true, false});  // Bob left
    EXPECT_EQ(heard, (std::vector<std::string>{"console nyertes:Ann", "console vesztes:Bob", "duel",
                                               "console 1v1 v\xE9ge Ann nyert  (2:5)", "duel"}));
}

// What the session does not reach: a winner who has left, a permanent mute
// without a reason, a ban key's expiry, a line too long for the short
// buffer, a write without a line end. Each line is one write.
TEST(ConsoleLines, EdgesOfTheRenderedLines) {
    Listener l;
    events::DuelResult gone{"Ann", "Bob", 5, 0, false, true};
    gone.atTarget = true;
    l.sink.emit(gone);
    l.sink.emit(events::MuteWord{"Ann", "Server", "", 0, false});
    l.sink.emit(events::Expired{"10.0.0.0/8", false});
    const std::string longReason(300, 'r');
    l.sink.emit(events::Kick{1, "Ann", longReason, "admin", "Server", longReason, false});
    l.lines.write("two\nlines and a piece");
    EXPECT_EQ(l.out.each, (std::vector<std::string>{
                              "vesztes:Bob\n", "1v1 v\xE9ge \n", "Mute on Ann by Server, permanent\n",
                              "Ban on 10.0.0.0/8 expired\n", "Kicked Ann: " + longReason + "\n",
                              "two\n", "lines and a piece"}));
}
