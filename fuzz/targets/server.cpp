// The whole server, fed through the in-memory socket layer. The input is a
// program of operations on a handful of connections (see kOp*), game
// clients, admin-port sessions and status-server connections alike; after
// it has run, every byte the
// server sent or still holds for a game client must form whole frames, and
// what it holds for any connection must stay within its bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "settings/auth_settings.h"
#include "accounts/whitelist.h"
#include "world/message_list.h"
#include "console/admin_port.h"
#include "console/metrics_file.h"
#include "console/operator_commands.h"
#include "net/frame.h"
#include "core/korvak_server.h"
#include "settings/server_config.h"
#include "http/status_server.h"
#include "support/fake_net.h"
#include "support/harness.h"

namespace {

using namespace fuzzsupport;

// Operation codes (first byte of each operation, modulo kOpCount).
enum Op : std::uint8_t {
    kOpAccept = 0,    // [address selector]
    kOpData = 1,      // connection, length (0xFF: then uint16), bytes
    kOpTick = 2,      // [count-1 & 3]
    kOpAdvance = 3,   // time selector
    kOpClose = 4,     // connection: orderly end by the peer
    kOpReset = 5,     // connection: reset by the peer
    kOpReading = 6,   // connection, send limit (0: the peer stops reading)
    kOpUrgent = 7,    // connection: urgent data arrives
    kOpDatagram = 8,  // connection whose address sends it, length, bytes
    kOpSetFault = 9,  // the readiness set: works, every look fails, or no more watches
    kOpAdminAccept = 10,  // [address selector]: a connection to the admin port
    kOpHttpAccept = 11,   // [address selector]: a connection to the status server
    kOpCount = 12,
};

// The admin port of the installation, and its password (seeds send it).
constexpr std::uint16_t kAdminPort = 25253;
constexpr const char* kAdminPassword = "fuzz admin pw";
// The status server's port.
constexpr std::uint16_t kHttpPort = 25254;

constexpr std::size_t kMaxConnections = 24;

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}
    bool empty() const { return left_ == 0; }
    std::uint8_t byte() {
        if (left_ == 0) return 0;
        --left_;
        return *p_++;
    }
    // Up to n bytes; returns how many.
    std::size_t take(std::size_t n, const std::uint8_t*& out) {
        if (n > left_) n = left_;
        out = p_;
        p_ += n;
        left_ -= n;
        return n;
    }

private:
    const std::uint8_t* p_;
    std::size_t left_;
};

// Small steps move the per-client timers; the large ones reach the jobs
// (1, 2 and 5 minutes) and the world events (24 h, then 12 to 36 h).
std::uint64_t timeStep(std::uint8_t v) {
    static const std::uint64_t big[] = {2001,   2512,    10001,    20001,    60001,
                                        120001, 300001,  86400001, 43200001, 129600001};
    if (v < 128) return static_cast<std::uint64_t>(v) * 10;
    if (v < 192) return static_cast<std::uint64_t>(v - 128) * 250;
    return big[(v - 192) % (sizeof big / sizeof big[0])];
}

// KORVAK_FUZZ_ECHO=1 shows the console and the clients' state at the end,
// to see what a seed reaches.
class EchoConsole : public CountingConsole {
public:
    void write(std::string_view bytes) override {
        CountingConsole::write(bytes);
        if (echo) std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    }
    bool echo = std::getenv("KORVAK_FUZZ_ECHO") != nullptr;
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "server fuzz: %s\n", what.c_str());
    std::abort();
}

void checkStreams(const KorvakServer& server, const AdminPort& adminPort, const StatusServer& http) {
    if (adminPort.sessionCount() > kMaxAdminSessions)
        fail("admin sessions past their bound: " + std::to_string(adminPort.sessionCount()));
    if (http.connectionCount() > kMaxHttpConnections)
        fail("status server connections past their bound: " + std::to_string(http.connectionCount()));
    for (std::size_t i = 0; i < fakenet::connectionCount(); ++i) {
        const fakenet::Connection& c = fakenet::connection(i);
        // Admin sessions speak lines and the status server HTTP, not frames.
        if (c.port != kAdminPort && c.port != kHttpPort && c.sent.bad)
            fail("connection " + std::to_string(i) + ": " + c.sent.problem);
    }
    for (const auto& client : server.clients) {
        if (queuedBytes(*client) > kMaxOutputBytes + kMaxPayload + 2)
            fail("output buffer past its bound: " + std::to_string(queuedBytes(*client)));
        if (client->inBuffer.size() > kMaxInputBytes + kMaxReceivePerPass + kReceiveChunk)
            fail("input buffer past its bound: " + std::to_string(client->inBuffer.size()));
        // What was sent, followed by what is still queued, must end between
        // frames: the queue never starts or ends in the middle of one.
        for (std::size_t i = 0; i < fakenet::connectionCount(); ++i) {
            const fakenet::Connection& c = fakenet::connection(i);
            if (c.handle != client->socket || c.serverClosed) continue;
            fakenet::FrameChecker whole = c.sent;
            const std::vector<std::uint8_t>& own = client->outBuffer;
            std::size_t from = 0;
            for (const SharedOutput::Piece& p : client->sharedOut.pieces) {
                whole.feed(own.data() + from, p.at - from);
                whole.feed(p.bytes->data() + p.done, p.bytes->size() - p.done);
                from = p.at;
            }
            whole.feed(own.data() + from, own.size() - from);
            if (!whole.complete())
                fail("connection " + std::to_string(i) + " does not end between frames" +
                     (whole.problem.empty() ? "" : ": " + whole.problem));
        }
    }
}

// One run of the program on a fresh server that follows work (visits only
// the clients with something to do) from `followWorkFrom` clients on.
void runProgram(const std::uint8_t* data, std::size_t size, std::size_t followWorkFrom) {
    writeInstallation();
    fakenet::reset();
    resetSecureRandom();
    const std::string& dir = scratchFolder();

    ManualClock clock;
    EchoConsole console;
    LoadedFiles files(console);
    ServerSetup setup{files.config, files.whitelist, files.messages, clock, console, dir, kServerPort};
    setup.followWorkFrom = followWorkFrom;
    // The moderation words in chat and the lock on password guessing, so
    // that administrators' words and wrong passwords reach them.
    setup.settings.moderation = 1;
    setup.settings.loginFailureLimit = 3;
    setup.settings.loginFailureSeconds = 60;
    setup.settings.loginLockSeconds = 600;
    auto server = std::make_unique<KorvakServer>(setup);
    OperatorCommands commands(*server);
    AdminPort adminPort(*server, commands);
    adminPort.open({fakenet::loopback(), kAdminPort, kAdminPassword});
    StatusServer http(clock, console, [&server] {
        const StatusSnapshot snapshot = takeStatusSnapshot(*server, true);
        return StatusBodies{std::make_shared<const std::string>(statusJson(snapshot, TextEncoding::latin1)),
                            std::make_shared<const std::string>(metricsText(*server))};
    });
    http.open(fakenet::loopback(), kHttpPort);

    Input in(data, size);
    auto pick = [&in]() -> std::size_t {
        std::uint8_t k = in.byte();
        return fakenet::connectionCount() ? k % fakenet::connectionCount() : 0;
    };
    while (!in.empty()) {
        std::uint8_t op = in.byte() % kOpCount;
        std::size_t n = fakenet::connectionCount();
        switch (op) {
            case kOpAccept: {
                std::uint8_t a = in.byte();
                if (n < kMaxConnections)
                    fakenet::addPendingConnection(
                        a < 128 ? fakenet::loopback() : fakenet::address(10, 0, 0, a), kServerPort);
                break;
            }
            case kOpAdminAccept: {
                std::uint8_t a = in.byte();
                if (n < kMaxConnections)
                    fakenet::addPendingConnection(
                        a < 128 ? fakenet::loopback() : fakenet::address(10, 0, 0, a), kAdminPort);
                break;
            }
            case kOpHttpAccept: {
                std::uint8_t a = in.byte();
                if (n < kMaxConnections)
                    fakenet::addPendingConnection(
                        a < 128 ? fakenet::loopback() : fakenet::address(10, 0, 0, a), kHttpPort);
                break;
            }
            case kOpData: {
                std::size_t k = pick();
                std::size_t len = in.byte();
                if (len == 0xFF) len = in.byte() | static_cast<std::size_t>(in.byte()) << 8;
                const std::uint8_t* bytes = nullptr;
                len = in.take(len, bytes);
                if (n) fakenet::peerSend(k, bytes, len);
                break;
            }
            case kOpTick: {
                int count = (in.byte() & 3) + 1;
                for (int i = 0; i < count; ++i) {
                    server->tick();
                    adminPort.poll();
                    http.poll();
                }
                break;
            }
            case kOpAdvance: clock.now += timeStep(in.byte()); break;
            case kOpClose: {
                std::size_t k = pick();
                if (n) fakenet::peerClose(k);
                break;
            }
            case kOpReset: {
                std::size_t k = pick();
                if (n) fakenet::peerReset(k);
                break;
            }
            case kOpReading: {
                std::size_t k = pick();
                std::uint8_t limit = in.byte();
                if (n) {
                    fakenet::connection(k).writable = limit != 0;
                    fakenet::connection(k).sendLimit = limit == 0xFF ? 0 : limit;
                }
                break;
            }
            case kOpUrgent: {
                std::size_t k = pick();
                if (n) fakenet::connection(k).urgent = true;
                break;
            }
            case kOpDatagram: {
                std::size_t k = pick();
                std::uint8_t port = in.byte();
                std::size_t len = in.byte();
                const std::uint8_t* bytes = nullptr;
                len = in.take(len, bytes);
                std::uint32_t from = n ? fakenet::connection(k).peerAddress : fakenet::loopback();
                fakenet::queueDatagram(bytes, len, from, static_cast<std::uint16_t>(4000 + port));
                break;
            }
            case kOpSetFault:
                fakenet::setReadinessSetBehaviour(
                    static_cast<fakenet::SetBehaviour>(in.byte() % 3));
                break;
            default: break;
        }
    }
    server->tick();
    adminPort.poll();
    http.poll();
    checkStreams(*server, adminPort, http);
    if (console.echo) {
        for (const auto& c : server->clients)
            std::fprintf(stderr, "client %d '%s' loggedIn=%d authOk=%d admin=%d closing=%d udp=%d\n",
                         c->id, c->name.c_str(), c->loggedIn, c->authOk, c->isAdmin, c->closing,
                         c->udpAssociated);
        for (std::size_t i = 0; i < fakenet::connectionCount(); ++i)
            std::fprintf(stderr, "connection %zu: %llu frames sent\n", i,
                         static_cast<unsigned long long>(fakenet::connection(i).sent.frames));
    }
    adminPort.close();
    http.close();
    server.reset();
    removeServerOutput();
}

}  // namespace

// Every program runs twice: a handful of connections stays below the count
// from which a real server follows work, so the second run makes the
// server follow work from its first client on.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    runProgram(data, size, kFollowWorkFrom);
    runProgram(data, size, 0);
    return 0;
}
