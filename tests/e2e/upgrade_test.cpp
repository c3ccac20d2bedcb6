// Live upgrades of the shipped binary, started from a copy in its folder so
// that a test can put another "new binary" at its start path: a session in
// full swing (a guest, a registered player with a kill, a duel under way, a
// chat line and a kill report in flight) carried to a new process without
// a connection noticing, and successors that fail in every way leaving the
// old process serving.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "e2e/game_session.h"
#include "e2e/notify_socket.h"
#include "e2e/run_command.h"
#include "staff/password_hash.h"

using namespace support;
using namespace e2e;

namespace {

using Ms = std::chrono::milliseconds;

// The shipped binary, copied into the test's folder.
std::string installBinary(const TempDir& dir) {
    std::ifstream in(KORVAK_SERVER_BINARY, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    dir.write("korvakserver", bytes.str());
    std::string path = dir.path + "korvakserver";
    chmod(path.c_str(), 0755);
    return path;
}

// Puts a new file at the start path, as an operator's install does
// (written beside it, then renamed over it).
void replaceBinary(const TempDir& dir, const std::string& content) {
    dir.write("korvakserver.new", content);
    chmod((dir.path + "korvakserver.new").c_str(), 0755);
    std::rename((dir.path + "korvakserver.new").c_str(), (dir.path + "korvakserver").c_str());
}

// The pid in the line "Upgrade: started <path> as process <pid>".
pid_t successorPid(const std::string& output) {
    const std::string mark = " as process ";
    std::size_t at = output.rfind(mark);
    return at == std::string::npos ? -1 : static_cast<pid_t>(std::atoi(output.c_str() + at + mark.size()));
}

// The upgrade's successor outlives the process that started it; as a
// subreaper the test inherits it and can reap it.
void becomeSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

// The new server process, which the test inherits from the old one: stopped
// by the test, or killed and reaped when a test ends early.
struct Inherited {
    ~Inherited() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // Asks for a clean stop and waits for the exit status (-1: none came).
    int stop() {
        kill(pid, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return status;
            }
            std::this_thread::sleep_for(Ms(10));
        }
        return -1;
    }
    pid_t pid = -1;
};

// Whether p has received a frame for which pred holds, at any time.
bool received(const Player& p, const std::function<bool(const Bytes&)>& pred) {
    return std::any_of(p.frames.begin(), p.frames.end(), pred);
}

// Gaps between the frames of one type that p received in [from, to].
std::vector<long> gaps(const Player& p, std::uint8_t type, SteadyClock::time_point from,
                       SteadyClock::time_point to) {
    std::vector<long> out;
    SteadyClock::time_point last{};
    for (std::size_t i = 0; i < p.frames.size(); ++i) {
        if (p.frames[i][0] != type || p.arrivals[i] < from || p.arrivals[i] > to) continue;
        if (last != SteadyClock::time_point{})
            out.push_back(static_cast<long>(std::chrono::duration_cast<Ms>(p.arrivals[i] - last).count()));
        last = p.arrivals[i];
    }
    return out;
}

// A session on the admin port: lines in, lines out.
class AdminSession {
public:
    explicit AdminSession(std::uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL, 0) | O_NONBLOCK);
    }
    ~AdminSession() { close(fd_); }
    bool connected() const { return connected_; }
    void send(const std::string& line) { (void)::send(fd_, line.data(), line.size(), MSG_NOSIGNAL); }
    // Reads until `text` has arrived (2 s at most); false when the session
    // ended or it did not come.
    bool waitFor(const std::string& text) {
        for (int i = 0; i < 200; ++i) {
            char buf[4096];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n > 0) received.append(buf, static_cast<std::size_t>(n));
            if (received.find(text) != std::string::npos) return true;
            if (n == 0) return false;
            std::this_thread::sleep_for(Ms(10));
        }
        return false;
    }
    std::string received;

private:
    int fd_ = -1;
    bool connected_ = false;
};

bool emulated() { return !ServerCommand().sigtermStopsCleanly(); }

}  // namespace

TEST(Upgrade, ASessionInFullSwingMovesToTheNewProcess) {
    if (emulated()) GTEST_SKIP() << "upgrade is a Linux feature";
    becomeSubreaper();
    TempDir dir;
    auto files = defaultFiles();
    files["auth.cfg"] += "adminPassword=upgrade pw\n";
    files["server.cfg"] = "adminPort=25253\nhttpPort=25254\n";
    for (const auto& [name, content] : files) dir.write(name, content);
    const std::string binary = installBinary(dir);
    // As under systemd with NotifyAccess=main.
    NotifySocket systemd(dir.path + "notify");
    setenv("NOTIFY_SOCKET", (dir.path + "notify").c_str(), 1);
    auto child = startListening(dir.path, std::nullopt, binary);
    unsetenv("NOTIFY_SOCKET");
    ASSERT_TRUE(child) << "port " << kPort << " stayed busy";
    ServerProcess& server = *child;
    Session s(server);

    constexpr std::int32_t kMain = 0x1A2B;  // kills with this client count for records
    Player gus, bob, admin;
    ASSERT_TRUE(s.join(gus, "Gus", "", 200, kMain)) << server.output;
    ASSERT_TRUE(s.join(bob, "Bob", testPasswordHash("pw"), 50, kMain)) << server.output;
    ASSERT_TRUE(s.join(admin, "Admin", testPasswordHash("secret"), 200, kMain)) << server.output;
    // Bob, registered, gets a kill on his record.
    s.reportKill(gus, bob.id);
    ASSERT_TRUE(s.waitLine(bob, "T27\x11\x01\x11\x03Gus\x11\x01T28"));
    // Admin and Bob fight a duel to 5; two kills before the upgrade.
    s.say(admin, "/1v1 Bob 5");
    ASSERT_TRUE(s.waitFrame(bob, duelStatus("Admin", 0, 5)));
    s.say(bob, "/accept");
    ASSERT_TRUE(s.waitFrame(admin, duelStatus("Bob", 1, 0)));
    const std::string killerLine = "T27\x11\x01\x11\x03" "Bob\x11\x01T28";
    for (int kill = 1; kill <= 2; ++kill) {
        s.reportKill(bob, admin.id);
        ASSERT_TRUE(s.waitLine(admin, killerLine));
    }
    s.say(gus, "before the upgrade");
    // Long enough for a few lists and reminders on the old schedule.
    s.waitUntil([] { return false; });
    // An operator signed in on the admin port stays signed in.
    ASSERT_TRUE(server.waitForOutput("Admin port listening on 127.0.0.1:25253")) << server.output;
    AdminSession operatorSession(25253);
    ASSERT_TRUE(operatorSession.connected());
    operatorSession.send("upgrade pw\n");
    ASSERT_TRUE(operatorSession.waitFor("ok\n")) << operatorSession.received;
    // A tool watching the events goes on watching.
    AdminSession watcher(25253);
    watcher.send("upgrade pw\nwatch console\n");
    ASSERT_TRUE(watcher.waitFor("\"lines\":[\"watching console\"]}\n")) << watcher.received;
    const auto upgradeAt = SteadyClock::now();

    // The upgrade, with a chat line and a kill report on their way.
    ASSERT_EQ(kill(server.pid, SIGUSR2), 0);
    s.say(gus, "during the upgrade");
    s.reportKill(bob, admin.id);
    s.serverMayEnd = true;
    ASSERT_TRUE(s.waitOutput(" has taken over 3 connections; the handover took ")) << server.output;
    Inherited next;
    next.pid = successorPid(server.output);
    ASSERT_GT(next.pid, 0);
    EXPECT_NE(next.pid, server.pid);
    int oldStatus = server.waitForExit();
    ASSERT_TRUE(WIFEXITED(oldStatus)) << server.output;
    EXPECT_EQ(WEXITSTATUS(oldStatus), 0);
    ASSERT_TRUE(s.waitOutput("Took over 3 connections (state received in ")) << server.output;
    // The successor holds the folder now that the old process has gone: a
    // second server started there is refused.
    {
        ServerProcess second(dir.path, std::nullopt, binary);
        EXPECT_EQ(second.waitForExit(), 1 << 8) << second.output;
        EXPECT_NE(second.output.find("Another server runs in "), std::string::npos) << second.output;
    }
    // The service manager follows the new main process.
    EXPECT_EQ(systemd.nextWith("MAINPID="), "MAINPID=" + std::to_string(next.pid));

    // The admin session came along, signed in, and so did the port.
    operatorSession.send("list\n");
    ASSERT_TRUE(operatorSession.waitFor("3 connections\n")) << operatorSession.received;
    AdminSession another(25253);
    another.send("upgrade pw\n");
    EXPECT_TRUE(another.waitFor("ok\n")) << another.received;
    EXPECT_EQ(server.output.find("Cannot open the admin port"), std::string::npos) << server.output;
    watcher.send("uid Gus\n");
    EXPECT_TRUE(watcher.waitFor("{\"type\":\"reply\",\"command\":\"uid\",\"lines\":[")) << watcher.received;
    // The status server's listener came along too.
    AdminSession browser(25254);
    browser.send("GET /status.json HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(browser.waitFor("\"players\":{\"online\":3,")) << browser.received;
    EXPECT_EQ(server.output.find("Cannot open the status server"), std::string::npos) << server.output;

    // The kill in flight counted once; the chain is in step, so the next
    // two are answered and end the duel with the right score.
    ASSERT_TRUE(s.waitLine(admin, killerLine));
    for (int kill = 4; kill <= 5; ++kill) s.reportKill(bob, admin.id);
    for (Player* p : {&admin, &bob}) {
        ASSERT_TRUE(s.waitLine(*p, "T43Admin (0:5)")) << server.output;
        ASSERT_TRUE(s.waitFrame(*p, duelStatus("", 2, 0)));
    }
    ASSERT_TRUE(s.waitOutput("1v1 v\xE9ge Admin nyert  (0:5)\n")) << server.output;
    s.say(gus, "after the upgrade");
    auto heard = [](const std::string& text) {
        return [text](const Bytes& f) { return lineText(f).find(text) != std::string::npos; };
    };
    // Gus hears himself (the duellists are in their duel's room).
    ASSERT_TRUE(s.waitFrame(gus, heard("after the upgrade")));
    EXPECT_TRUE(received(gus, heard("during the upgrade")));
    s.waitUntil([] { return false; });  // lists and reminders on the new side
    const auto until = SteadyClock::now();

    // Nobody was closed or kicked; lists and reminders kept their schedule
    // across the handover: none early, none late by more than a little.
    for (Player* p : {&gus, &bob, &admin}) {
        EXPECT_FALSE(p->conn->closed());
        for (const Bytes& f : p->frames) EXPECT_NE(f[0], kServerKick);
        for (long gap : gaps(*p, kServerKey, upgradeAt - std::chrono::seconds(3), until)) {
            EXPECT_GE(gap, 450);
            EXPECT_LE(gap, 1500);
        }
        auto lists = gaps(*p, kServerPlayerList, upgradeAt - std::chrono::seconds(3), until);
        EXPECT_GE(lists.size(), 2u);
        for (long gap : lists) {
            EXPECT_GE(gap, 1950);
            EXPECT_LE(gap, 3500);
        }
    }
    EXPECT_EQ(server.output.find("lecsatlakozott"), std::string::npos) << server.output;

    // Bob's record came along: his next login names his one kill.
    bob.conn.reset();
    ASSERT_TRUE(s.waitOutput("Bob lecsatlakozott \n"));
    Player bob2;
    ASSERT_TRUE(s.join(bob2, "Bob", testPasswordHash("pw"), 50, kMain)) << server.output;
    EXPECT_EQ(readI32(bob2.frames[bob2.cursor - 1], 25), 1);

    ASSERT_EQ(next.stop(), 0) << server.output;
    const std::string log = dir.read("chat.log");
    for (const char* expected :
         {"before the upgrade", "during the upgrade", "after the upgrade",
          " - Admin: /1v1 Bob 5\r\n", " - 1v1: Admin vs Bob (0:5)\r\n"}) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n--- chat.log:\n" << log;
    }
}

TEST(Upgrade, AFailingNewBinaryLeavesTheOldOneServing) {
    if (emulated()) GTEST_SKIP() << "upgrade is a Linux feature";
    becomeSubreaper();
    struct Case {
        const char* what;
        const char* script;
        const char* line;
    };
    const Case cases[] = {
        {"exits 1", "#!/bin/sh\nexit 1\n",
         "Upgrade failed: the new binary exited with status 1 before it was ready; serving on\n"},
        // bash: the channel's descriptor number may be above 9, which sh cannot name.
        {"crashes while taking over", "#!/bin/bash\nprintf R >&$KORVAK_UPGRADE_FD\nsleep 0.2\nkill -SEGV $$\n",
         "Upgrade failed: the new binary was killed by signal 11 while taking over; serving on\n"},
        {"cannot read the state",
         "#!/bin/bash\nprintf R >&$KORVAK_UPGRADE_FD\nsleep 0.2\n"
         "printf 'Ehandover version 3 is newer than this server%ss 2\\n' \"'\" >&$KORVAK_UPGRADE_FD\nexit 1\n",
         "Upgrade failed: the new binary cannot read the state (handover version 3 is newer than "
         "this server's 2); serving on\n"},
        {"hangs", "#!/bin/sh\nexec sleep 60\n",
         "Upgrade failed: the new binary was not ready within 10 s; serving on\n"},
    };
    TempDir dir;
    for (const auto& [name, content] : defaultFiles()) dir.write(name, content);
    const std::string binary = installBinary(dir);
    auto child = startListening(dir.path, std::nullopt, binary);
    ASSERT_TRUE(child) << "port " << kPort << " stayed busy";
    ServerProcess& server = *child;
    Session s(server);
    Player gus;
    ASSERT_TRUE(s.join(gus, "Gus", "", 200)) << server.output;

    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        replaceBinary(dir, k.script);
        // The console command and the signal do the same.
        if (&k == &cases[0])
            ASSERT_TRUE(server.typeInput("upgrade\n"));
        else
            ASSERT_EQ(kill(server.pid, SIGUSR2), 0);
        s.say(gus, std::string("while it ") + k.what);
        auto deadline = SteadyClock::now() + std::chrono::seconds(12);
        while (server.output.find(k.line) == std::string::npos && SteadyClock::now() < deadline)
            s.waitUntil([&] { return server.output.find(k.line) != std::string::npos; });
        ASSERT_NE(server.output.find(k.line), std::string::npos) << server.output;
        // The same process answers, with nothing lost meanwhile.
        ASSERT_TRUE(s.waitFrame(gus, [&](const Bytes& f) {
            return lineText(f).find(std::string("while it ") + k.what) != std::string::npos;
        }));
        // Still in step with the chain: the key reminders keep coming.
        ASSERT_TRUE(s.waitFrame(gus, [](const Bytes& f) { return f[0] == kServerKey; }));
        EXPECT_FALSE(gus.conn->closed());
    }
    EXPECT_TRUE(server.running());
    ASSERT_EQ(server.stop(), 0);
}

TEST(Upgrade, AServerThatIsPidOneRefusesIt) {
    if (emulated()) GTEST_SKIP() << "upgrade is a Linux feature";
    // As alone in a container: the first process of a PID namespace.
    if (runCommand("unshare --pid --fork true").status != 0) GTEST_SKIP() << "no PID namespace can be made here";
    TempDir dir;
    for (const auto& [name, content] : defaultFiles()) dir.write(name, content);
    auto child = startListening(dir.path, std::nullopt, "/usr/bin/unshare",
                                {"--pid", "--fork", "--kill-child", KORVAK_SERVER_BINARY});
    ASSERT_TRUE(child) << "port " << kPort << " stayed busy";
    ASSERT_TRUE(child->typeInput("upgrade\n"));
    ASSERT_TRUE(child->waitForOutput("Upgrade refused: this process is PID 1 (a container without an init)"))
        << child->output;
    EXPECT_EQ(child->output.find("Upgrade: started"), std::string::npos) << child->output;
    // unshare passes no signal on: the console stops it.
    ASSERT_TRUE(child->typeInput("stop\n"));
    EXPECT_EQ(child->waitForExit(), 0) << child->output;
}

// A person's admin session and a token's watcher come along as who they
// are: the person keeps their role's words and no more, and the new
// process's staff (with a token made since its file was read) still closes
// a watcher whose token is revoked.
TEST(Upgrade, StaffAndWhoEachAdminSessionIsComeAlong) {
    if (emulated()) GTEST_SKIP() << "upgrade is a Linux feature";
    if (!KORVAK_HAVE_SODIUM_E2E) GTEST_SKIP() << "this build has no password hashing";
    becomeSubreaper();
    TempDir dir;
    auto files = defaultFiles();
    files["auth.cfg"] += "adminPassword=upgrade pw\n";
    files["server.cfg"] = "adminPort=25253\nstaffFile=staff.cfg\n";
    files["staff.cfg"] = "staff Bob moderator " + staff::hashPassword("bob's pw", staff::HashCost::fast) + "\n";
    for (const auto& [name, content] : files) dir.write(name, content);
    const std::string binary = installBinary(dir);
    auto child = startListening(dir.path, std::nullopt, binary);
    ASSERT_TRUE(child) << "port " << kPort << " stayed busy";
    ServerProcess& server = *child;
    Session s(server);
    ASSERT_TRUE(s.waitOutput("Admin port listening on 127.0.0.1:25253")) << server.output;

    AdminSession owner(25253);
    owner.send("upgrade pw\ntoken add bridge watcher\n");
    ASSERT_TRUE(owner.waitFor("shown this once:\n")) << owner.received;
    ASSERT_TRUE(owner.waitFor("\n.\n")) << owner.received;
    const std::size_t at = owner.received.find("kvt_");
    ASSERT_NE(at, std::string::npos);
    const std::string token = owner.received.substr(at, 68);
    AdminSession bob(25253);
    bob.send("user Bob bob's pw\n");
    ASSERT_TRUE(bob.waitFor("ok\n")) << bob.received;
    AdminSession watcher(25253);
    watcher.send("token " + token + "\nwatch audit\n");
    ASSERT_TRUE(watcher.waitFor("watching audit")) << watcher.received;

    ASSERT_EQ(kill(server.pid, SIGUSR2), 0);
    s.serverMayEnd = true;
    ASSERT_TRUE(s.waitOutput("Took over 0 connections (state received in ")) << server.output;
    Inherited next;
    next.pid = successorPid(server.output);
    ASSERT_GT(next.pid, 0);
    server.waitForExit();

    bob.received.clear();
    bob.send("ban 3\n");
    EXPECT_TRUE(bob.waitFor("refused: the role moderator does not have the word ban\n")) << bob.received;
    bob.send("lockouts\n");
    EXPECT_TRUE(bob.waitFor("no address is locked\n")) << bob.received;
    owner.send("token revoke bridge\n");
    EXPECT_TRUE(owner.waitFor("token bridge revoked\n")) << owner.received;
    EXPECT_TRUE(watcher.waitFor("\"command\":\"token revoke bridge\"")) << watcher.received;
    EXPECT_FALSE(watcher.waitFor("never comes"));  // the session ended
    EXPECT_TRUE(s.waitOutput("closed: bridge is no longer on the staff")) << server.output;
    ASSERT_EQ(next.stop(), 0) << server.output;
}
