// The shipped binary's faces for the community's tools: the status server's
// figures against the console's own `status`, its metrics read with the
// Prometheus client's parser, and the event stream of the admin port.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "e2e/game_session.h"
#include "e2e/run_command.h"
#include "e2e/server_process.h"
#include "platform/net.h"
#include "support/test_server.h"

using namespace support;

namespace {

// The port is kept as text because it is spliced into server.cfg and the korvak-admin command
// line. StreamSession and the event stream test spell the same 25253 out, so a change has to reach
// them too.
constexpr const char* kAdminPort = "25253";
constexpr std::uint16_t kHttpPort = 25254;

using e2e::CommandRun;
using e2e::runCommand;

// Runs korvak-admin to its end, so the call blocks for as long as the command does. env -u drops a
// password inherited from the shell, which leaves the one in the test's own auth.cfg. The command
// is pasted unquoted, so "watch chat" reaches the program as two arguments.
CommandRun admin(const TempDir& dir, const std::string& command) {
    return runCommand(std::string("env -u KORVAK_ADMIN_PASSWORD ") + KORVAK_ADMIN_BINARY + " --port " +
                      kAdminPort + " --auth " + dir.path + "auth.cfg " + command);
}

// One HTTP exchange on 127.0.0.1: what came back until the server closed.
std::string httpGet(const std::string& request) {
    platform::SocketHandle s = platform::openTcpSocket();
    platform::connectTo(s, platform::loopbackAddress(), kHttpPort);
    std::string received;
    std::size_t sent = 0;
    const auto deadline = e2e::SteadyClock::now() + e2e::kWait;
    while (e2e::SteadyClock::now() < deadline) {
        // A send may take part of the request, or nothing while the connection is still being
        // made. `sent` records how far it got and the next round goes on from there.
        if (sent < request.size()) {
            auto r = platform::sendBytes(s, reinterpret_cast<const std::uint8_t*>(request.data()) + sent,
                                         request.size() - sent);
            if (r.ok) sent += r.bytes;
        }
        std::uint8_t buf[16384];
        // Data is appended and read on at once. A result that is neither data nor wouldBlock ends
        // the exchange, but only when the whole request is out: before that it may just mean the
        // connection is not up yet. At the deadline the caller gets whatever has come so far.
        auto r = platform::receiveBytes(s, buf, sizeof buf);
        if (r.ok && r.bytes > 0) received.append(reinterpret_cast<const char*>(buf), r.bytes);
        else if (!r.wouldBlock && sent == request.size()) break;
        else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    platform::closeSocket(s);
    return received;
}

std::string bodyOf(const std::string& answer) {
    // The first blank line ends the headers, and the 4 skips its CR LF CR LF. An answer cut off
    // inside the headers gives "", so the searches in the body fail.
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

// The number after "NAME: " in the reply of `status`.
std::string figure(const std::string& status, const std::string& name) {
    // With the name "players logged in", the line "players logged in: 3 (1 registered)" gives "3":
    // the start lies past the colon and space, and the first non-digit ends it. A name not found
    // gives "?", which matches no number.
    const std::size_t at = status.find(name + ": ");
    if (at == std::string::npos) return "?";
    const std::size_t start = at + name.size() + 2;
    return status.substr(start, status.find_first_not_of("0123456789", start) - start);
}

// The test installation with a name character beyond ASCII (0xE9, é in
// Latin-1), the admin port and the status server on.
std::map<std::string, std::string> communityFiles() {
    auto files = defaultFiles();
    // Both long tokens hold 64 characters with \xE9 in the last place, and the capitals of the
    // first stand over small letters in the second. A character added to one needs its partner in
    // the other.
    files["config.cfg"] =
        "100 1A2B Admin,Root "
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_\xE9 "
        "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz0123456789_\xE9 "
        "darn,heck ****\n";
    // Appended, so the accounts of the default auth.cfg stay; server.cfg below is written anew as
    // a whole. The password has spaces in it on purpose of no quoting: it runs to the end of the
    // line.
    files["auth.cfg"] += "adminPassword=e2e admin pw\n";
    files["server.cfg"] = std::string("adminPort=") + kAdminPort + "\nhttpPort=" +
                          std::to_string(kHttpPort) + "\nhttpShowPlayers=1\nserverName=e2e\n";
    return files;
}

}  // namespace

// Three players and one bare connection give the server known figures. These are read through
// korvak-admin, /status.json and /metrics, and the first two are compared with each other as well
// as with the expected numbers.
TEST(StatusServerE2E, FiguresMatchStatusAndMetricsParse) {
    std::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    for (const auto& [name, content] : communityFiles()) dir.write(name, content);
    auto started = e2e::startListening(dir.path);
    ASSERT_TRUE(started) << "port " << kServerPort << " stayed busy";
    e2e::ServerProcess& server = *started;
    // httpGet connects only once, so the status server has to be listening before the first
    // request.
    ASSERT_TRUE(server.waitForOutput("Status server listening on http://127.0.0.1:" + std::to_string(kHttpPort)))
        << server.output;

    e2e::Session session(server);
    // The expected figures follow from these players: Bob, who sends a password hash, is the one
    // registered; the other two are guests. Gus moves to "red sky", which leaves two players in
    // the realm with the empty name.
    e2e::Player andre, bob, gus;
    ASSERT_TRUE(session.join(andre, "Andr\xE9", "", 200));
    ASSERT_TRUE(session.join(bob, "Bob", testPasswordHash("pw"), 200));
    ASSERT_TRUE(session.join(gus, "Gus", "", 50));
    session.say(gus, "/realm red sky");
    ASSERT_TRUE(session.waitOutput("Gus"));
    // Has to stay in scope until the figures are read: it makes 4 connections against 3 players
    // logged in.
    auto lurker = e2e::connectWhenListening();  // connected, never logged in
    ASSERT_TRUE(lurker);
    // The snapshot is at most a second old.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));

    const CommandRun status = admin(dir, "status");
    ASSERT_EQ(status.status, 0) << status.output;
    const std::string answer = httpGet("GET /status.json HTTP/1.1\r\nHost: e2e\r\n\r\n");
    ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    const std::string json = bodyOf(answer);
    EXPECT_EQ(figure(status.output, "connections"), "4") << status.output;
    // The comma after the number is part of the search, so 4 cannot match the start of 40.
    EXPECT_NE(json.find("\"connections\":" + figure(status.output, "connections") + ","), std::string::npos)
        << json << status.output;
    EXPECT_NE(json.find("\"players\":{\"online\":" + figure(status.output, "players logged in") +
                        ",\"registered\":1,\"guests\":2}"),
              std::string::npos)
        << json << status.output;
    EXPECT_NE(status.output.find("(1 registered)"), std::string::npos) << status.output;
    EXPECT_NE(json.find("\"rooms\":[{\"realm\":\"\",\"players\":2},{\"realm\":\"red sky\",\"players\":1}]"),
              std::string::npos)
        << json;
    EXPECT_EQ(figure(status.output, "rooms"), "2");
    // The name was sent with the single Latin-1 byte E9; JSON carries it as the UTF-8 pair C3 A9.
    EXPECT_NE(json.find("{\"name\":\"Andr\xC3\xA9\",\"realm\":\"\",\"registered\":false}"), std::string::npos)
        << json;
    // rfind with position 0 can match only at the very start, so this is a "starts with" test.
    EXPECT_EQ(json.rfind("{\"name\":\"e2e\",", 0), 0u) << json;

    const std::string metrics = httpGet("GET /metrics HTTP/1.1\r\nHost: e2e\r\n\r\n");
    EXPECT_NE(metrics.find("\r\nContent-Type: text/plain; version=0.0.4"), std::string::npos) << metrics;
    // The parser script takes a file path, so the body is stored without its HTTP headers first.
    dir.write("scraped.prom", bodyOf(metrics));
    const CommandRun parsed = runCommand(std::string(KORVAK_PYTHON) + " " + KORVAK_DATA_DIR +
                                         "/../tests/console/check_metrics.py " + dir.path + "scraped.prom");
    EXPECT_EQ(parsed.status, 0) << parsed.output << "\n" << bodyOf(metrics);
    // The line feeds on both sides pin the whole sample line: neither a comment line naming the
    // metric nor a value of 30 would match.
    EXPECT_NE(bodyOf(metrics).find("\nkorvak_players_logged_in 3\n"), std::string::npos) << bodyOf(metrics);

    ASSERT_TRUE(server.typeInput("stop\n"));
    EXPECT_NE(server.waitForExit(), -1);
}

namespace {

// An admin session on the test's admin port, read without waiting.
class StreamSession {
public:
    StreamSession() : s_(platform::openTcpSocket()) {
        platform::connectTo(s_, platform::loopbackAddress(), 25253);
    }
    ~StreamSession() { platform::closeSocket(s_); }
    void send(const std::string& text) {
        platform::sendBytes(s_, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    // The next line read whose form without its time (the "time" value
    // replaced by T) starts with `prefix`, into `out`; false while none has
    // come. Lines before it are passed over.
    bool take(const std::string& prefix, std::string& out) {
        std::uint8_t buf[4096];
        // Empties the socket first and stops at the first read that brings nothing, so a call
        // never waits. A closed connection stops it the same way, and lines already received are
        // still searched.
        for (;;) {
            auto r = platform::receiveBytes(s_, buf, sizeof buf);
            if (!r.ok || r.bytes == 0) break;
            received.append(reinterpret_cast<const char*>(buf), r.bytes);
        }
        std::size_t end;
        // A line is handled only when its line feed has come; a partial one stays in `received`
        // for the next call. After a match the later lines stay unscanned, but lines passed over
        // are not looked at again, so events have to be asked for in the order they arrive.
        while ((end = received.find('\n', scanned)) != std::string::npos) {
            std::string line = withoutTime(received.substr(scanned, end - scanned));
            scanned = end + 1;
            lines.push_back(line);
            if (line.rfind(prefix, 0) == 0) {
                out = line;
                return true;
            }
        }
        return false;
    }
    static std::string withoutTime(std::string line) {
        const std::string key = "\"time\":\"";
        const std::size_t at = line.find(key);
        if (at == std::string::npos) return line;
        const std::size_t end = line.find('"', at + key.size());
        // 2026-12-26T02:08:02.123Z
        if (end - at - key.size() != 24 || line[at + key.size() + 10] != 'T' || line[end - 1] != 'Z')
            return line;
        return line.replace(at + key.size(), end - at - key.size(), "T");
    }
    std::string received;
    // These have their time replaced by T, while `received` keeps the raw text.
    std::vector<std::string> lines;  // every line read so far

private:
    platform::SocketHandle s_;
    // Index in `received` of the first line not yet handled.
    std::size_t scanned = 0;
};

}  // namespace

// The next line of `stream` that starts with `prefix` (time as T), the
// players kept alive meanwhile; "" when none came in time.
std::string next(e2e::Session& session, StreamSession& stream, const std::string& prefix) {
    std::string line;
    // Waiting through the session keeps its state updates going out, which a plain sleep would
    // not.
    return session.waitUntil([&] { return stream.take(prefix, line); }) ? line : "";
}

// One stream watches everything but whispers, a second only whispers, and korvak-admin watches
// chat from a shell. Players and the console then cause one event after another, and each is
// compared with its JSON line.
TEST(EventStreamE2E, AScriptedSessionAsTheWatchersSeeIt) {
    std::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    for (const auto& [name, content] : communityFiles()) dir.write(name, content);
    auto started = e2e::startListening(dir.path);
    ASSERT_TRUE(started);
    e2e::ServerProcess& server = *started;
    ASSERT_TRUE(server.waitForOutput("Admin port listening on 127.0.0.1:25253")) << server.output;

    e2e::Session session(server);
    StreamSession watcher, whispers;
    // Password and command go out together. The password is answered by a plain "ok", the command
    // by a JSON reply that lists the kinds in the server's order, not the order asked for. Waiting
    // for that reply puts the watch in place before anyone joins.
    watcher.send("e2e admin pw\nwatch login,logout,chat,kick,ban\n");
    EXPECT_EQ(next(session, watcher, "{\"type\":\"reply\""),
              "{\"type\":\"reply\",\"command\":\"watch\",\"lines\":[\"watching chat,login,logout,kick,ban\"]}");
    whispers.send("e2e admin pw\nwatch whisper\n");
    ASSERT_NE(next(session, whispers, "{\"type\":\"reply\""), "");
    // A tool from the shell too: it ends with status 3 when the server does.
    CommandRun tool;
    // admin() returns only when the tool ends, so it needs its own thread. That thread writes
    // `tool`, which may be read only after the join.
    std::thread toolThread([&] { tool = admin(dir, "watch chat"); });

    e2e::Player andre, bob, gus;
    ASSERT_TRUE(session.join(andre, "Andr\xE9", "", 200));
    const std::string id = std::to_string(andre.id);
    EXPECT_EQ(next(session, watcher, "{\"type\":\"login\""),
              "{\"type\":\"login\",\"time\":\"T\",\"id\":" + id +
                  ",\"name\":\"Andr\xC3\xA9\",\"registered\":false,\"admin\":false,\"address\":\"127.0.0.1\"}");
    ASSERT_TRUE(session.join(bob, "Bob", testPasswordHash("pw"), 50));
    ASSERT_TRUE(session.join(gus, "Gus", "", 200));
    EXPECT_NE(next(session, watcher, "{\"type\":\"login\",\"time\":\"T\",\"id\":" + std::to_string(bob.id) +
                                   ",\"name\":\"Bob\",\"registered\":true,"),
              "");

    session.say(andre, "hello all");
    EXPECT_EQ(next(session, watcher, "{\"type\":\"chat\""),
              "{\"type\":\"chat\",\"time\":\"T\",\"id\":" + id +
                  ",\"name\":\"Andr\xC3\xA9\",\"realm\":\"\",\"text\":\"hello all\"}");
    session.say(andre, "/w Bob psst");
    EXPECT_EQ(next(session, whispers, "{\"type\":\"whisper\""),
              "{\"type\":\"whisper\",\"time\":\"T\",\"id\":" + id + ",\"name\":\"Andr\xC3\xA9\",\"to\":\"Bob\","
                  "\"text\":\"psst\"}");

    ASSERT_TRUE(server.typeInput("say Restart soon\n"));
    // A line said from the console has id 0, the name "Server" and a "source" field, which a
    // player's chat line does not have.
    EXPECT_EQ(next(session, watcher, "{\"type\":\"chat\""),
              "{\"type\":\"chat\",\"time\":\"T\",\"id\":0,\"name\":\"Server\",\"realm\":\"\",\"text\":\"Restart "
              "soon\",\"source\":\"console\"}");
    EXPECT_TRUE(session.waitLine(andre, "\x11\xE0Server\x11\x4F:\x11\x03 Restart soon"));

    ASSERT_TRUE(server.typeInput("kick " + std::to_string(gus.id) + " spamming\n"));
    // The kick has to come before the logout it causes: take() passes over earlier lines for good,
    // so the reverse order would fail here.
    EXPECT_EQ(next(session, watcher, "{\"type\":\"kick\""),
              "{\"type\":\"kick\",\"time\":\"T\",\"id\":" + std::to_string(gus.id) +
                  ",\"name\":\"Gus\",\"by\":\"Server\",\"reason\":\"spamming\",\"cause\":\"admin\"}");
    EXPECT_EQ(next(session, watcher, "{\"type\":\"logout\""),
              "{\"type\":\"logout\",\"time\":\"T\",\"id\":" + std::to_string(gus.id) +
                  ",\"name\":\"Gus\",\"reason\":\"kicked\"}");
    ASSERT_TRUE(server.typeInput("ban " + std::to_string(bob.id) + " cheating\n"));
    // The ban carries the name in small letters, "bob", while the logout after it has "Bob" as the
    // player wrote it.
    EXPECT_EQ(next(session, watcher, "{\"type\":\"ban\""),
              "{\"type\":\"ban\",\"time\":\"T\",\"name\":\"bob\",\"by\":\"Server\",\"reason\":\"cheating\"}");
    EXPECT_EQ(next(session, watcher, "{\"type\":\"logout\""),
              "{\"type\":\"logout\",\"time\":\"T\",\"id\":" + std::to_string(bob.id) +
                  ",\"name\":\"Bob\",\"reason\":\"banned\"}");
    // Dropping the connection without a word is reported as "left", as against "kicked" and
    // "banned" above.
    andre.conn.reset();
    EXPECT_EQ(next(session, watcher, "{\"type\":\"logout\""),
              "{\"type\":\"logout\",\"time\":\"T\",\"id\":" + id + ",\"name\":\"Andr\xC3\xA9\",\"reason\":\"left\"}");

    // Whispers only where asked for; nothing but JSON lines on either.
    ASSERT_FALSE(watcher.lines.empty());
    // The answer to the password is the one line that is not JSON, so the loop starts at 1.
    EXPECT_EQ(watcher.lines[0], "ok");
    for (std::size_t i = 1; i < watcher.lines.size(); ++i) {
        EXPECT_EQ(watcher.lines[i].find("psst"), std::string::npos) << watcher.lines[i];
        EXPECT_EQ(watcher.lines[i].rfind("{\"type\":\"", 0), 0u) << watcher.lines[i];
    }
    for (const std::string& l : whispers.lines) EXPECT_EQ(l.find("hello all"), std::string::npos) << l;

    // The stop has to come before the join: the tool ends only when the server does, and joining
    // first would wait for ever.
    ASSERT_TRUE(server.typeInput("stop\n"));
    EXPECT_NE(server.waitForExit(), -1);
    toolThread.join();
    EXPECT_TRUE(WIFEXITED(tool.status) && WEXITSTATUS(tool.status) == 3) << tool.status << tool.output;
    // The tool's lines keep their real times, so the parts before and after the time are searched
    // for separately.
    EXPECT_NE(tool.output.find("{\"type\":\"chat\",\"time\":\""), std::string::npos) << tool.output;
    EXPECT_NE(tool.output.find("\"text\":\"Restart soon\",\"source\":\"console\"}\n"), std::string::npos)
        << tool.output;
}
