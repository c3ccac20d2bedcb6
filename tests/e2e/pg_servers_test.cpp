// Two processes of the shipped server sharing one PostgreSQL database (a
// server of the test's own). Both listen on the game port, so each runs in a
// network namespace of its own; the test reaches each one's loopback by
// entering that namespace just long enough to open a connection.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "protocol/message_types.h"
#include "settings/server_config.h"
#include "support/pg_cluster.h"
#include "support/test_server.h"

using namespace support;
using namespace std::chrono;

namespace {

// Checks that two server processes on one database act together: a ban given on one is enforced by
// the other, and kills reported to both add up to one total, even when the database goes down in
// between. The fixture starts the database first, then each server in a folder of its own, and
// lets a test begin once both have printed that they share it. The tests log in game clients
// through each server's namespace and judge by the frames sent back, the console text and the
// records table. Console text is gathered only when something calls readOutput(), so the waiting
// loops poll it.
constexpr auto kWait = seconds(10);

bool loopbackUp() {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    ifreq req{};
    std::snprintf(req.ifr_name, sizeof req.ifr_name, "lo");
    bool ok = ioctl(s, SIOCGIFFLAGS, &req) == 0;
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
    ok = ok && ioctl(s, SIOCSIFFLAGS, &req) == 0;
    close(s);
    return ok;
}

// The server binary in `dir`, in a new network namespace with its loopback
// up; its console on a pipe.
class NamespacedServer {
public:
    // The child moves to its new namespace and reports one byte on the ready pipe before it
    // becomes the server. The parent blocks on that byte, because until then /proc/<pid>/ns/net
    // would still name the test's own namespace.
    explicit NamespacedServer(const std::string& dir) {
        int out[2], ready[2];
        if (pipe(out) != 0 || pipe(ready) != 0) return;
        pid = fork();
        if (pid == 0) {
            char ok = unshare(CLONE_NEWNET) == 0 && loopbackUp() ? 'K' : 'F';
            if (write(ready[1], &ok, 1) != 1 || ok != 'K') _exit(126);
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            close(ready[0]);
            close(ready[1]);
            // The folder is changed before the exec, so a relative binary path would be looked up
            // in `dir`. 'K' has already been sent by now: a failure here shows up as output that
            // never comes, not through started().
            if (chdir(dir.c_str()) == 0) execl(KORVAK_SERVER_BINARY, KORVAK_SERVER_BINARY, nullptr);
            _exit(127);
        }
        // With the parent's copies of the write ends closed, the read below returns 0 if the child
        // dies before it reports, instead of blocking for ever.
        close(out[1]);
        close(ready[1]);
        out_ = out[0];
        // Non-blocking, so that readOutput() comes back when the pipe is empty.
        fcntl(out_, F_SETFL, fcntl(out_, F_GETFL, 0) | O_NONBLOCK);
        char ok = 0;
        // The open descriptor is what setns() takes later, and it keeps the namespace in existence
        // even after the server has ended. Close-on-exec keeps it out of servers started
        // afterwards.
        if (read(ready[0], &ok, 1) == 1 && ok == 'K')
            ns_ = open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        close(ready[0]);
    }
    ~NamespacedServer() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        if (ns_ >= 0) close(ns_);
    }
    // True once the namespace is ready; it does not tell whether the server itself runs.
    bool started() const { return ns_ >= 0; }

    void readOutput() {
        char buf[4096];
        for (;;) {
            ssize_t n = read(out_, buf, sizeof buf);
            // Ends both on an empty pipe (-1) and when the server has closed its end (0).
            if (n <= 0) return;
            output.append(buf, static_cast<std::size_t>(n));
        }
    }
    bool waitForOutput(const std::string& text) {
        auto deadline = steady_clock::now() + kWait;
        while (steady_clock::now() < deadline) {
            readOutput();
            // Searches everything printed so far, so text that came before the call counts too.
            if (output.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return false;
    }

    // A connection to its game port, opened inside its namespace.
    std::unique_ptr<TestClient> connect() {
        // setns() moves only the calling thread, and a socket stays in the namespace it was
        // created in. The client therefore keeps working after the thread has gone home. `home` is
        // opened first, as the way back.
        int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (home < 0 || setns(ns_, CLONE_NEWNET) != 0) {
            if (home >= 0) close(home);
            return nullptr;
        }
        std::unique_ptr<TestClient> c;
        auto deadline = steady_clock::now() + kWait;
        while (!c && steady_clock::now() < deadline) {
            // The constructor throws while nothing listens yet, so it is tried again until the
            // deadline.
            try {
                c = std::make_unique<TestClient>(kServerPort);
            } catch (const std::exception&) {
                std::this_thread::sleep_for(milliseconds(20));
            }
        }
        if (setns(home, CLONE_NEWNET) != 0) std::abort();  // the test would talk to the wrong net
        close(home);
        return c;
    }

    int stop() {
        kill(pid, SIGTERM);
        int status = -1;
        auto deadline = steady_clock::now() + kWait;
        while (steady_clock::now() < deadline) {
            readOutput();
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                readOutput();
                return status;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        return -1;
    }

    pid_t pid = -1;
    std::string output;

private:
    int out_ = -1;
    int ns_ = -1;
};

// One logged-in game client.
struct Client {
    std::unique_ptr<TestClient> conn;
    std::int32_t id = 0;
    std::array<std::uint8_t, 20> chain{};
};

// Waits for the first frame of one of the types; its payload or empty.
Bytes firstFrame(TestClient& c, std::initializer_list<std::uint8_t> types) {
    // Frames of other types are dropped, and so are those that follow the match in the same batch.
    auto deadline = steady_clock::now() + kWait;
    while (steady_clock::now() < deadline) {
        c.drain();
        for (Bytes& f : c.takeFrames())
            for (std::uint8_t t : types)
                if (!f.empty() && f[0] == t) return f;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return {};
}

// Little-endian: the bytes 2D 00 00 00 give 45. The caller makes sure that four bytes exist from
// `at` on. The value is put together unsigned, so the top byte can be shifted into the sign bit.
std::int32_t readI32(const Bytes& b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
    return static_cast<std::int32_t>(v);
}

// The main game variant of the test configuration: only its kills count
// for the record.
std::int32_t mainVariant() {
    TempDir dir;
    dir.write("config.cfg", defaultFiles().at("config.cfg"));
    ServerConfig config(dir.path + "config.cfg");
    config.load();
    return static_cast<std::int32_t>(config.mainVariant);
}

bool logIn(NamespacedServer& server, Client& c, const std::string& name, const std::string& hash) {
    c.conn = server.connect();
    if (!c.conn) return false;
    c.conn->sendPayload(loginPayload(name, hash, 100, 0, 200, 7, 4000, mainVariant()));
    Bytes accepted = firstFrame(*c.conn, {kServerLoginAccepted});
    // The reply is 29 bytes: the type at 0, the player's id at 1 to 4, the 20-byte chain at 5 to
    // 24 and the kill total at 25 to 28. A refused login is not looked for, so it ends here with
    // an empty frame after the full wait.
    if (accepted.size() != 29) return false;
    c.id = readI32(accepted, 1);
    std::copy(accepted.begin() + 5, accepted.begin() + 25, c.chain.begin());
    return true;
}

// The victim sends the report and names the killer; the link comes from the chain that the victim
// got at login.
void reportKill(Client& victim, std::int32_t killerId) {
    auto link = nextLink(victim.chain);
    victim.conn->sendPayload(Msg().byte(kClientKill).i32(killerId).raw(Bytes(link.begin(), link.end())));
}

class TwoServerProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        const char* cmd = std::getenv("KORVAK_SERVER_CMD");
        // NamespacedServer runs the built binary whatever this variable says, so a run meant for
        // another server would test the wrong one.
        if (cmd && *cmd) GTEST_SKIP() << "the server under test is not this build (" << cmd << ")";
        cluster = std::make_unique<PgCluster>();
        KORVAK_REQUIRE_DATABASE(cluster->ok(), cluster->why());
        for (const char* name : {"eu-1", "us-1"}) {
            auto& dir = dirs.emplace_back(std::make_unique<TempDir>());
            for (const auto& [file, content] : defaultFiles()) dir->write(file, content);
            // The new namespace has no interface but its loopback, so the conninfo must work
            // without the host's network.
            dir->write("server.cfg", "database=" + cluster->conninfo() + "\nserverName=" + name +
                                         "\nbanFile=bans.txt\nrecordFile=records.txt\n");
            servers.push_back(std::make_unique<NamespacedServer>(dir->path));
            KORVAK_REQUIRE_DATABASE(servers.back()->started(), "no network namespace (needs root)");
        }
        // A second loop, so that both servers start up side by side.
        for (auto& s : servers)
            ASSERT_TRUE(s->waitForOutput("database: bans and records shared through")) << s->output;
    }

    // The kill total the database holds for a translated name, -1 for none.
    long long dbKills(const std::string& key) {
        PgSession db(cluster->conninfo());
        auto rows = db.query("SELECT kills::text FROM korvak_records WHERE name = $1", {key});
        return rows.empty() ? -1 : std::atoll(rows[0][0].c_str());
    }
    // Both consoles are read on every turn, so `pred` sees current output and no server stalls on
    // a full pipe. The limit is checked only between calls: a slow `pred` can overrun it.
    bool until(const std::function<bool()>& pred, milliseconds limit = duration_cast<milliseconds>(kWait)) {
        auto deadline = steady_clock::now() + limit;
        while (steady_clock::now() < deadline) {
            for (auto& s : servers) s->readOutput();
            if (pred()) return true;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return false;
    }

    // Members are destroyed in reverse order: the servers are killed first, then their folders go,
    // and the database last.
    std::unique_ptr<PgCluster> cluster;
    std::vector<std::unique_ptr<TempDir>> dirs;
    // Held by pointer because the destructor kills the process: a copy made when the vector grows
    // would take the server down with it.
    std::vector<std::unique_ptr<NamespacedServer>> servers;
};

TEST_F(TwoServerProcesses, ABanOnOneRefusesThePlayerOnTheOtherWithinTwoSeconds) {
    NamespacedServer& a = *servers[0];
    NamespacedServer& b = *servers[1];
    Client admin, bob;
    ASSERT_TRUE(logIn(a, admin, "Admin", testPasswordHash("secret"))) << a.output;
    ASSERT_TRUE(logIn(a, bob, "Bob", testPasswordHash("pw")));
    admin.conn->sendPayload(Msg().byte(kClientChat).str("/ban " + std::to_string(bob.id) + " aimbot"));
    auto banned = steady_clock::now();

    // Bob tries the other server until it refuses him.
    Bytes refusal;
    // Trying for 3 s, longer than the 2 s allowed below, lets a late ban fail with its measured
    // time. A login accepted before the ban has arrived is dropped with its connection, and the
    // next turn tries afresh.
    while (refusal.empty() && steady_clock::now() - banned < seconds(3)) {
        auto c = b.connect();
        ASSERT_TRUE(c);
        c->sendPayload(loginPayload("Bob", testPasswordHash("pw")));
        Bytes f = firstFrame(*c, {kServerLoginAccepted, kServerKick});
        if (!f.empty() && f[0] == kServerKick) refusal = f;
        else std::this_thread::sleep_for(milliseconds(20));
    }
    auto took = duration_cast<milliseconds>(steady_clock::now() - banned).count();
    ASSERT_FALSE(refusal.empty()) << b.output;
    EXPECT_NE(stringOf(refusal).find(" aimbot"), std::string::npos);
    EXPECT_LT(took, 2000);
    std::printf("ban on one process refused the login on the other after %lld ms\n",
                static_cast<long long>(took));
}

TEST_F(TwoServerProcesses, KillsOnBothAddUpAndNothingIsLostWhileTheDatabaseIsDown) {
    NamespacedServer& a = *servers[0];
    NamespacedServer& b = *servers[1];
    Client killerA, victimA, killerB, victimB;
    ASSERT_TRUE(logIn(a, killerA, "Admin", testPasswordHash("secret")));
    ASSERT_TRUE(logIn(a, victimA, "Gus", ""));
    ASSERT_TRUE(logIn(b, killerB, "Admin", testPasswordHash("secret")));
    ASSERT_TRUE(logIn(b, victimB, "Vic", ""));
    for (int i = 0; i < 20; ++i) {
        reportKill(victimA, killerA.id);
        reportKill(victimB, killerB.id);
    }
    ServerConfig config(dirs[0]->path + "config.cfg");
    config.load();
    // Records are stored under the translated name, so the lookup needs the same translation.
    const std::string key = config.translate("Admin");
    ASSERT_TRUE(until([&] { return dbKills(key) == 40; })) << dbKills(key);

    ASSERT_TRUE(cluster->stop());
    for (int i = 0; i < 5; ++i) reportKill(victimA, killerA.id);
    // The database stays down until the server has noticed, so the five kills are tested against a
    // real outage.
    ASSERT_TRUE(until([&] { return a.output.find("database: lost") != std::string::npos; }))
        << a.output;
    ASSERT_TRUE(cluster->start());
    // 40 from before and 5 from the outage. The longer limit leaves time to reconnect and write
    // them.
    ASSERT_TRUE(until([&] { return dbKills(key) == 45; }, seconds(20))) << a.output;
    EXPECT_TRUE(until([&] { return a.output.find("database: back") != std::string::npos; }));
    // The other server learns the new total and reports it at the next login.
    killerB.conn.reset();
    std::int32_t reported = -1;
    EXPECT_TRUE(until([&] {
        auto c = b.connect();
        c->sendPayload(loginPayload("Admin", testPasswordHash("secret"), 100, 0, 200, 7, 4000,
                                    mainVariant()));
        // Refused while the server has not yet seen the old connection end.
        Bytes f = firstFrame(*c, {kServerLoginAccepted, kServerKick});
        // Only an accepted login has 29 bytes. A kick, a timeout or a total still at 40 makes
        // until() log in again.
        reported = f.size() == 29 ? readI32(f, 25) : -1;
        return reported == 45;
    })) << reported;
}

}  // namespace
