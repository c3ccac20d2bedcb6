// korvak-load: N bot clients on 127.0.0.1 that play the protocol as game
// clients do (login, UDP association, a state update with a correct token
// every 2 s, chat at a set rate, realms) and read everything they are sent,
// while it measures the server process: CPU per second of wall time, peak
// resident memory, the lateness of player lists and key reminders, and the
// bytes it sends. Linux only: one thread driving every socket through epoll.
//
// Lateness is taken from the kernel's receive time of each frame (the
// socket's SO_TIMESTAMPNS), not from when the bots get round to reading:
// with thousands of sockets on one thread the bots' own delay would hide
// the server's.
//
// The bots run in child processes (--procs N, one by default), each under
// the per-process descriptor limit with a share of them; this process
// only starts and stops the phases (ramp, window, the mass close), measures
// the server and merges what the children saw into one result. With
// --http-port one more child loads the status server beside them.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <vector>

#include "settings/auth_settings.h"
#include "accounts/sha1.h"
#include "accounts/whitelist.h"
#include "protocol/message_types.h"
#include "net/packet_writer.h"
#include "platform/console.h"

#ifndef IP_BIND_ADDRESS_NO_PORT
#define IP_BIND_ADDRESS_NO_PORT 24  // from linux/in.h, which clashes with netinet/in.h
#endif

namespace {

constexpr std::uint64_t kStatePeriodUs = 2000000;
constexpr std::uint64_t kListScheduleMaxUs = 2511000;  // 2000 + 511 ms
constexpr std::uint64_t kKeyPeriodUs = 500000;
// The ramp paces its connects: a server with a short listen queue drops
// the handshakes it cannot hold and the kernel retries them a second later.
// --burst opens every connection at once instead, as players reconnecting
// after a restart do.
constexpr int kMaxConnectsInFlight = 6;
constexpr int kUdpSockets = 16;
// The bots' connections come from this many loopback addresses
// (127.0.0.1 and up), each with the whole ephemeral port range towards the
// server: 20,000 bots beside the TIME_WAIT ports of the run before need
// more than one. A bot's association datagram leaves from its own address
// (the server checks it against the connection's), so the UDP sockets are
// spread over the same addresses.
constexpr int kSourceAddresses = 4;
static_assert(kUdpSockets % kSourceAddresses == 0, "a bot's UDP socket shares its address");
// With --close-all every this-many-th bot stays connected for a few
// seconds after the others have closed, to see how long the server's
// passes grew meanwhile.
constexpr int kWatcherEvery = 50;
constexpr int kCloseWatchS = 3;
// What the coordinating process tells a bot process, one byte each.
constexpr char kCmdAllIn = 'W';     // every process has its bots logged in: the ramp is over
constexpr char kCmdMeasure = 'M';   // the measured window begins
constexpr char kCmdStop = 'S';      // it ends
constexpr char kCmdCloseAll = 'C';  // every bot but the watchers closes its connection now
constexpr char kCmdReport = 'E';    // send the figures and end
constexpr std::uint32_t kControlTag = 0xFFFFFFFFu;  // epoll tag of the control socket
// Duels (--duels, --challenges): a challenger asks again this often until its
// duel runs, and a pending challenger renews its challenge this often (each
// replaces the one before); the challenged player of a running duel reports
// being killed by its challenger this often. A duel is fought to 50 kills,
// so none ends within a window.
constexpr std::uint64_t kChallengeRetryUs = 3000000;
constexpr std::uint64_t kChallengeRenewUs = 10000000;
constexpr std::uint64_t kDuelKillUs = 4000000;
// With --churn-every a bot that left comes back this much later.
constexpr std::uint64_t kRejoinUs = 1000000;

struct Options {
    std::string scenario = "custom";
    int clients = 100;
    int realms = 0;             // 0: everyone in the common room
    std::uint64_t chatEveryMs = 0;  // 0: no chat
    std::uint64_t killEveryMs = 0;  // each bot reports being killed this often; 0: never
    int killers = 0;                // bots 0..killers-1 stay in the common room and do the killing
    int durationS = 20;
    int warmupS = 3;
    int rampTimeoutS = 240;
    int pid = 0;
    std::string dir = ".";
    std::uint16_t port = 25252;
    bool registered = false;
    int writeWhitelist = 0;
    bool noDelay = false;  // TCP_NODELAY on the bots' own sockets
    bool countSyscalls = false;  // the server's socket calls over the window (perf)
    bool burst = false;    // every connect at once instead of the paced ramp
    int upgradeAtS = -1;   // >= 0: SIGUSR2 to --pid this far into the window
    int procs = 1;         // processes the bots are spread over
    bool closeAll = false; // at the window's end every bot but the watchers closes at once
    std::uint16_t httpPort = 0;  // the status server's port: 0, no HTTP load
    int httpSlow = 0;      // connections that trickle a request head and never end it
    int httpStuck = 0;     // connections that ask for status.json and never read
    // Bots 0 .. 2*duels-1 fight duels in pairs (2k challenges 2k+1, which
    // accepts); the next 2*challenges bots are pairs whose challenge stays
    // pending (never accepted). Only the others and the pending pairs join
    // realms; a duel puts its players in a realm of its own.
    int duels = 0;
    int challenges = 0;
    // Once the ramp is over, every bot leaves this often (spread over the
    // period) and logs in again under its name a second later; 0: never.
    std::uint64_t churnEveryMs = 0;
};

// What a bot does in the duel scenarios.
enum class Role { plain, challenger, challenged, pendingChallenger, pendingTarget };

Role roleOf(const Options& o, int index) {
    if (index < 2 * o.duels) return index % 2 ? Role::challenged : Role::challenger;
    if (index < 2 * (o.duels + o.challenges))
        return index % 2 ? Role::pendingTarget : Role::pendingChallenger;
    return Role::plain;
}

bool applyScenario(Options& o, const std::string& name) {
    o.scenario = name;
    if (name == "room2000") { o.clients = 2000; o.realms = 0; o.chatEveryMs = 0; return true; }
    if (name == "realms10k") { o.clients = 10000; o.realms = 100; o.chatEveryMs = 0; return true; }
    if (name == "realms20k") { o.clients = 19500; o.realms = 195; o.chatEveryMs = 0; return true; }
    if (name == "idle5000") { o.clients = 5000; o.realms = 500; o.chatEveryMs = 0; return true; }
    if (name == "chat2000") { o.clients = 2000; o.realms = 50; o.chatEveryMs = 5000; return true; }
    // 80 % of the players in running duels, 20 % in pending challenges (in
    // realms of 100), each leaving and coming back once in 100 s.
    if (name == "duels10k") {
        o.clients = 10000; o.realms = 20; o.chatEveryMs = 0;
        o.duels = 4000; o.challenges = 1000; o.churnEveryMs = 100000;
        return true;
    }
    if (name == "duels1k") {
        o.clients = 1000; o.realms = 2; o.chatEveryMs = 0;
        o.duels = 400; o.challenges = 100; o.churnEveryMs = 100000;
        return true;
    }
    return false;
}

std::uint64_t nowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

// When a frame reached the bot's socket: the kernel's receive time of the
// last segment the read that completed the frame took in (CLOCK_REALTIME,
// us). A read takes in whatever the socket holds, and segments that queued
// up unread are merged under the newest one's time, so only a frame that
// ended a read that emptied the socket has the time of its own last
// segment; the time of any other is that of a later one.
struct Stamp {
    std::uint64_t us = 0;
    bool exact = false;
};

// Away: left on purpose (--churn-every), connecting again at backUs.
enum class BotState { Idle, Connecting, AwaitLogin, Live, Dead, Away };

struct Bot {
    int index = 0;
    int fd = -1;
    BotState state = BotState::Idle;
    std::vector<std::uint8_t> in;
    std::size_t inPos = 0;
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 20> chain{};
    std::int32_t id = 0;
    bool keyKnown = false;
    std::uint64_t nextStateUs = 0;
    std::uint64_t nextChatUs = 0;
    std::uint64_t nextKillUs = 0;
    std::uint64_t lastListUs = 0;  // the bot's clock when it read the frame
    std::uint64_t lastKeyUs = 0;
    Stamp lastListStamp;           // the kernel's receive time of the frame
    Stamp lastKeyStamp;
    bool wantsOut = false;  // EPOLLOUT registered
    bool inDuel = false;    // told its duel runs, and not yet that it ended
    bool returning = false; // left on purpose and not logged in again yet
    std::uint64_t nextChallengeUs = 0;
    std::uint64_t nextDuelKillUs = 0;
    std::uint64_t leaveUs = 0;  // --churn-every: its next leave
    std::uint64_t backUs = 0;   // while away: when it connects again
};

struct Figures {
    std::vector<std::uint32_t> listLateUs;
    std::vector<std::uint32_t> keyLateUs;
    // The same gaps by the bots' clock at read time, which adds the bots'
    // own delay in reading.
    std::vector<std::uint32_t> listReadLateUs;
    std::vector<std::uint32_t> keyReadLateUs;
    // Gaps left out of the kernel-time figures: one end was not exact.
    std::uint64_t listsInexact = 0, keysInexact = 0;
    std::uint64_t lists = 0, keys = 0, earlyLists = 0, chatLines = 0;
    // Longest wait for a key reminder while the others were still coming
    // in, beyond its 500 ms: an upper bound of the server's longest pass then.
    std::uint64_t rampKeyLateMaxUs = 0;
    std::uint64_t bytes = 0;
    // After --close-all: the longest a watcher's key reminder waited beyond
    // its 500 ms, about the server's longest pass while it ended the others.
    std::uint64_t closeKeyLateMaxUs = 0;
    // In the window: bots that left (--churn-every) and duels begun.
    std::uint64_t leaves = 0, duelStarts = 0;
};

// A bot process's counts at the end, sent to the coordinator before the
// four lists of gaps.
struct ChildCounts {
    std::uint64_t listsInexact, keysInexact, lists, keys, earlyLists, chatLines, rampKeyLateMaxUs, bytes,
        closeKeyLateMaxUs, leaves, duelStarts;
    // At the window's end: live (or away, coming back), lost, and in a duel.
    std::int32_t live, lost, kicked, duelling;
};

// What a bot process says once its bots have logged in (or the ramp timed out).
struct ChildRamp {
    std::int32_t live, lost;
};

bool writeAll(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool readAll(int fd, void* data, std::size_t n) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool writeGaps(int fd, const std::vector<std::uint32_t>& v) {
    std::uint64_t n = v.size();
    return writeAll(fd, &n, sizeof n) && writeAll(fd, v.data(), v.size() * sizeof v[0]);
}

bool readGaps(int fd, std::vector<std::uint32_t>& v) {
    std::uint64_t n = 0;
    if (!readAll(fd, &n, sizeof n) || n > (1u << 28)) return false;
    std::size_t at = v.size();
    v.resize(at + static_cast<std::size_t>(n));
    return readAll(fd, v.data() + at, static_cast<std::size_t>(n) * sizeof v[0]);
}

// One process's share of the bots: indices first .. first+count-1 of the
// scenario's, driven until the coordinator says to report.
class Load {
public:
    Load(const Options& o, int first, int count, int control)
        : opt(o), bots(static_cast<std::size_t>(count)), first_(first), control_(control) {}
    int run();

private:
    bool setUp();
    void startConnect(Bot& b);
    void onWritable(Bot& b);
    void onReadable(Bot& b, std::uint64_t t);
    void cutFrames(Bot& b, std::uint64_t t, Stamp stamp);
    void handleFrame(Bot& b, const std::uint8_t* p, std::size_t n, std::uint64_t t, Stamp stamp);
    void sendPayload(Bot& b, const PacketWriter& w);
    void flush(Bot& b);
    void setWantsOut(Bot& b, bool on);
    void kill(Bot& b, const char* why);
    void say(Bot& b, const std::string& text);
    void leave(Bot& b, std::uint64_t t);
    void duelTimers(Bot& b, std::uint64_t t);
    void timers(std::uint64_t t);
    void loopUntil(std::uint64_t endUs, bool untilAllLive);
    void command(char c);
    void closeAll();
    bool report();
    Bot& slot(std::uint32_t i) { return bots[i]; }
    std::uint32_t slotOf(const Bot& b) const { return static_cast<std::uint32_t>(b.index - first_); }

    Options opt;
    std::vector<Bot> bots;
    AuthSettings auth;
    int ep = -1;
    int udp[kUdpSockets] = {};
    sockaddr_in server{};
    int nextToStart = 0;
    int inFlight = 0;
    int live = 0;
    int lost = 0;
    int kicked = 0;
    int away = 0;  // left on purpose, coming back
    bool measuring = false;
    bool ramping = true;   // until every process has its bots in
    bool closed = false;   // after --close-all's closes
    bool ended = false;    // the coordinator asked for the report
    int liveAtStop = 0, lostAtStop = 0, duellingAtStop = 0;
    Figures fig;
    int first_ = 0;        // index of the first bot of this process
    int control_ = -1;     // socket to the coordinator
    std::vector<std::uint8_t> scratch = std::vector<std::uint8_t>(256 * 1024);
};

bool raiseDescriptorLimit(int needed) {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
    rlim_t want = static_cast<rlim_t>(needed);
    if (lim.rlim_cur >= want) return true;
    if (lim.rlim_max < want) {
        std::fprintf(stderr, "korvak-load: descriptor limit %llu is below the %d needed\n",
                     static_cast<unsigned long long>(lim.rlim_max), needed);
        return false;
    }
    lim.rlim_cur = want;
    return setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

bool Load::setUp() {
    platform::StdoutConsole console;
    loadAuthSettings(opt.dir + "/auth.cfg", auth, console);
    if (!auth.valid) {
        std::fprintf(stderr, "korvak-load: needs the server's auth.cfg in %s\n", opt.dir.c_str());
        return false;
    }
    if (!raiseDescriptorLimit(static_cast<int>(bots.size()) + kUdpSockets + 64)) return false;
    ep = epoll_create1(EPOLL_CLOEXEC);
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(opt.port);
    for (int k = 0; k < kUdpSockets; ++k) {
        int& u = udp[k];
        u = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<std::uint32_t>(k % kSourceAddresses));
        if (u < 0 || bind(u, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
    }
    for (std::size_t i = 0; i < bots.size(); ++i) bots[i].index = first_ + static_cast<int>(i);
    if (ep < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = kControlTag;
    return epoll_ctl(ep, EPOLL_CTL_ADD, control_, &ev) == 0;
}

void Load::startConnect(Bot& b) {
    b.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (b.fd < 0) {
        kill(b, "socket");
        return;
    }
    if (opt.noDelay) {
        int one = 1;
        setsockopt(b.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    int one = 1;
    setsockopt(b.fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    // The port is picked at connect, per destination, not reserved by bind.
    setsockopt(b.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<std::uint32_t>(b.index % kSourceAddresses));
    if (bind(b.fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
        kill(b, "bind");
        return;
    }
    b.state = BotState::Connecting;
    ++inFlight;
    int r = connect(b.fd, reinterpret_cast<sockaddr*>(&server), sizeof server);
    if (r != 0 && errno != EINPROGRESS) {
        kill(b, "connect");
        return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT;
    ev.data.u32 = slotOf(b);
    b.wantsOut = true;
    epoll_ctl(ep, EPOLL_CTL_ADD, b.fd, &ev);
}

void Load::setWantsOut(Bot& b, bool on) {
    if (b.wantsOut == on || b.fd < 0) return;
    b.wantsOut = on;
    epoll_event ev{};
    ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
    ev.data.u32 = slotOf(b);
    epoll_ctl(ep, EPOLL_CTL_MOD, b.fd, &ev);
}

void Load::kill(Bot& b, const char* why) {
    if (b.state == BotState::Dead) return;
    if (b.state == BotState::Connecting || b.state == BotState::AwaitLogin) --inFlight;
    if (b.state == BotState::Live) --live;
    if (b.returning) --away;
    b.returning = false;
    if (lost < 5) std::fprintf(stderr, "korvak-load: bot %d lost: %s\n", b.index, why);
    ++lost;
    b.state = BotState::Dead;
    if (b.fd >= 0) close(b.fd);
    b.fd = -1;
}

void Load::sendPayload(Bot& b, const PacketWriter& w) {
    std::size_t n = static_cast<std::size_t>(w.pos);
    b.out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    b.out.push_back(static_cast<std::uint8_t>(n >> 8));
    b.out.insert(b.out.end(), w.bytes(), w.bytes() + n);
    flush(b);
}

void Load::flush(Bot& b) {
    while (!b.out.empty() && b.fd >= 0) {
        ssize_t n = send(b.fd, b.out.data(), b.out.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            kill(b, "send");
            return;
        }
        b.out.erase(b.out.begin(), b.out.begin() + n);
    }
    if (b.fd >= 0) setWantsOut(b, !b.out.empty());
}

void Load::onWritable(Bot& b) {
    if (b.state == BotState::Connecting) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(b.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            kill(b, "connect refused");
            return;
        }
        b.state = BotState::AwaitLogin;
        PacketWriter w;
        w.writeByte(kClientLogin);
        w.writeInt(100);  // client version
        w.writeInt(0);    // language
        std::string name = (opt.registered ? "p" : "b") + std::to_string(b.index);
        w.writeString(name);
        w.writeString(opt.registered ? passwordHash("pw" + std::to_string(b.index), auth) : "");
        w.writeInt(b.index % 2 ? 200 : 50);  // side
        w.writeInt(0);                       // login info
        w.writeByte(0);                      // UDP port until the association
        w.writeByte(0);
        w.writeInt(1);  // client variant, the sample config's main variant
        sendPayload(b, w);
        return;
    }
    flush(b);
}

void Load::onReadable(Bot& b, std::uint64_t t) {
    for (;;) {
        iovec iov{scratch.data(), scratch.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t n = recvmsg(b.fd, &m, 0);
        if (n == 0) {
            kill(b, "server closed the connection");
            return;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            kill(b, "recv");
            return;
        }
        if (measuring) fig.bytes += static_cast<std::uint64_t>(n);
        Stamp stamp;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
            timespec ts{};
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            stamp.us = static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
        }
        // A full buffer may have stopped inside a segment merged with later ones.
        bool drained = static_cast<std::size_t>(n) < scratch.size();
        stamp.exact = stamp.us != 0 && drained;
        b.in.insert(b.in.end(), scratch.data(), scratch.data() + n);
        cutFrames(b, t, stamp);
        if (b.state == BotState::Dead || drained) return;
    }
}

// Hands on every complete frame; the frames completed by the latest read
// have its time, and only the one that ends what was read keeps it exact.
void Load::cutFrames(Bot& b, std::uint64_t t, Stamp stamp) {
    while (b.in.size() - b.inPos >= 2) {
        std::size_t len = b.in[b.inPos] | static_cast<std::size_t>(b.in[b.inPos + 1]) << 8;
        if (b.in.size() - b.inPos - 2 < len) break;
        Stamp s{stamp.us, stamp.exact && b.inPos + 2 + len == b.in.size()};
        handleFrame(b, b.in.data() + b.inPos + 2, len, t, s);
        if (b.state == BotState::Dead) return;
        b.inPos += 2 + len;
    }
    if (b.inPos > 0) {
        b.in.erase(b.in.begin(), b.in.begin() + static_cast<std::ptrdiff_t>(b.inPos));
        b.inPos = 0;
    }
}

std::int32_t readInt(const std::uint8_t* p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint32_t lateness(std::uint64_t gap, std::uint64_t period) {
    return static_cast<std::uint32_t>(gap > period ? gap - period : 0);
}

// The gap between two frames' kernel receive times, when both are exact.
bool stampGap(Stamp last, Stamp now, std::uint64_t& gap) {
    if (!last.exact || !now.exact || now.us < last.us) return false;
    gap = now.us - last.us;
    return true;
}

void Load::handleFrame(Bot& b, const std::uint8_t* p, std::size_t n, std::uint64_t t, Stamp stamp) {
    if (n == 0) return;
    switch (p[0]) {
        case kServerLoginAccepted: {
            if (n < 25 || b.state != BotState::AwaitLogin) return;
            b.id = readInt(p + 1);
            std::copy(p + 5, p + 25, b.chain.begin());
            b.state = BotState::Live;
            --inFlight;
            ++live;
            if (b.returning) --away;
            b.returning = false;
            b.nextStateUs = t + kStatePeriodUs;
            // The partner, next in line, is logged in by then in the ramp.
            b.nextChallengeUs = t + 500000;
            // Spread the chat lines over the period instead of in bursts.
            if (opt.chatEveryMs)
                b.nextChatUs = t + opt.chatEveryMs * 1000 * static_cast<std::uint64_t>(b.index % 97) / 97;
            if (opt.killEveryMs)
                b.nextKillUs = t + opt.killEveryMs * 1000 * static_cast<std::uint64_t>(b.index % 997) / 997;
            // The killers stay in the common room, where kills count for
            // the registered players' records; duellists wait there until
            // their duel takes them to its realm.
            const Role role = roleOf(opt, b.index);
            if (opt.realms > 0 && b.index >= opt.killers && role != Role::challenger &&
                role != Role::challenged) {
                PacketWriter w;
                w.writeByte(kClientChat);
                w.writeString("/realm r" + std::to_string(b.index % opt.realms));
                sendPayload(b, w);
            }
            break;
        }
        case kServerPlayerList:
            if (b.lastListUs && measuring) {
                fig.lists++;
                fig.listReadLateUs.push_back(lateness(t - b.lastListUs, kListScheduleMaxUs));
                std::uint64_t gap = 0;
                if (stampGap(b.lastListStamp, stamp, gap)) {
                    if (gap < 2000000) fig.earlyLists++;
                    fig.listLateUs.push_back(lateness(gap, kListScheduleMaxUs));
                } else {
                    fig.listsInexact++;
                }
            }
            b.lastListUs = t;
            b.lastListStamp = stamp;
            break;
        case kServerKey:
            if (n < 5) return;
            if (!b.keyKnown) {
                b.keyKnown = true;
                std::uint8_t d[12] = {'K', 'R', 'V', 'K'};
                std::int32_t key = readInt(p + 1);
                for (int i = 0; i < 4; ++i) {
                    d[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(b.id) >> (8 * i));
                    d[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(key) >> (8 * i));
                }
                sendto(udp[b.index % kUdpSockets], d, sizeof d, 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
            }
            if (b.lastKeyUs && ramping) {
                std::uint64_t gap = t - b.lastKeyUs;
                if (gap > kKeyPeriodUs) fig.rampKeyLateMaxUs = std::max(fig.rampKeyLateMaxUs, gap - kKeyPeriodUs);
            }
            if (b.lastKeyUs && closed) {
                // The kernel's time where it is exact, else the bot's: with
                // most bots gone the two hardly differ.
                std::uint64_t gap = t - b.lastKeyUs;
                stampGap(b.lastKeyStamp, stamp, gap);
                if (gap > kKeyPeriodUs) fig.closeKeyLateMaxUs = std::max(fig.closeKeyLateMaxUs, gap - kKeyPeriodUs);
            }
            if (b.lastKeyUs && measuring) {
                fig.keys++;
                fig.keyReadLateUs.push_back(lateness(t - b.lastKeyUs, kKeyPeriodUs));
                std::uint64_t gap = 0;
                if (stampGap(b.lastKeyStamp, stamp, gap))
                    fig.keyLateUs.push_back(lateness(gap, kKeyPeriodUs));
                else
                    fig.keysInexact++;
            }
            b.lastKeyUs = t;
            b.lastKeyStamp = stamp;
            break;
        case kServerText:
            if (measuring) fig.chatLines++;
            break;
        case kServerDuelStatus: {
            // Name (length byte first), then the status: 0 challenged, 1 the
            // duel runs, 2 it is over.
            const std::size_t nameBytes = n >= 2 ? p[1] : 0;
            if (n < 3 + nameBytes) return;
            const std::uint8_t status = p[2 + nameBytes];
            if (status == 0 && roleOf(opt, b.index) == Role::challenged && !b.inDuel) {
                say(b, "/accept");
            } else if (status == 1) {
                b.inDuel = true;
                b.nextDuelKillUs = t + kDuelKillUs;
                if (measuring && roleOf(opt, b.index) == Role::challenger) fig.duelStarts++;
            } else if (status == 2) {
                b.inDuel = false;
            }
            break;
        }
        case kServerKick:
            ++kicked;
            if (kicked <= 3 && n >= 3) {
                std::string reason(reinterpret_cast<const char*>(p + 3), std::min<std::size_t>(p[2], n - 3));
                std::fprintf(stderr, "korvak-load: bot %d kicked: %s\n", b.index, reason.c_str());
            }
            break;
        default: break;
    }
}

void Load::say(Bot& b, const std::string& text) {
    PacketWriter w;
    w.writeByte(kClientChat);
    w.writeString(text);
    sendPayload(b, w);
}

// A player who hangs up and comes back a second later under the same name;
// what it measured of its old connection's frames is not carried over.
void Load::leave(Bot& b, std::uint64_t t) {
    close(b.fd);
    b.fd = -1;
    --live;
    ++away;
    if (measuring) fig.leaves++;
    b.state = BotState::Away;
    b.returning = true;
    b.backUs = t + kRejoinUs;
    b.leaveUs += opt.churnEveryMs * 1000;
    b.in.clear();
    b.inPos = 0;
    b.out.clear();
    b.wantsOut = false;
    b.keyKnown = false;
    b.inDuel = false;
    b.lastListUs = b.lastKeyUs = 0;
    b.lastListStamp = b.lastKeyStamp = Stamp{};
}

void Load::duelTimers(Bot& b, std::uint64_t t) {
    const Role role = roleOf(opt, b.index);
    const std::string prefix = opt.registered ? "p" : "b";
    if ((role == Role::challenger && !b.inDuel) || role == Role::pendingChallenger) {
        if (t < b.nextChallengeUs) return;
        b.nextChallengeUs = t + (role == Role::challenger ? kChallengeRetryUs : kChallengeRenewUs);
        say(b, "/1v1 " + prefix + std::to_string(b.index + 1) + " 50");
        return;
    }
    if (role != Role::challenged || !b.inDuel || t < b.nextDuelKillUs) return;
    b.nextDuelKillUs = t + kDuelKillUs;
    // Killed by its challenger, whose id only the challenger's process knows.
    const int k = b.index - 1;
    if (k < first_) return;
    const Bot& killer = bots[static_cast<std::size_t>(k - first_)];
    if (killer.state != BotState::Live || !killer.inDuel) return;
    std::uint8_t mixed[20];
    for (std::size_t i = 0; i < 20; ++i) mixed[i] = b.chain[i] ^ auth.authKey[i];
    b.chain = sha1(mixed, sizeof mixed);
    PacketWriter w;
    w.writeByte(kClientKill);
    w.writeInt(killer.id);
    w.writeBytes(b.chain.data(), b.chain.size());
    sendPayload(b, w);
}

void Load::timers(std::uint64_t t) {
    for (Bot& b : bots) {
        if (b.state == BotState::Away && t >= b.backUs) startConnect(b);
        if (b.state != BotState::Live) continue;
        if (opt.churnEveryMs && !ramping && !closed && t >= b.leaveUs) {
            leave(b, t);
            continue;
        }
        if (opt.duels > 0 || opt.challenges > 0) {
            duelTimers(b, t);
            if (b.state != BotState::Live) continue;
        }
        if (t >= b.nextStateUs) {
            b.nextStateUs += kStatePeriodUs;
            std::uint8_t mixed[20];
            for (std::size_t i = 0; i < 20; ++i) mixed[i] = b.chain[i] ^ auth.authKey[i];
            b.chain = sha1(mixed, sizeof mixed);
            PacketWriter w;
            w.writeByte(kClientState);
            w.writeBytes(b.chain.data(), b.chain.size());
            w.writeInt(0);
            w.writeInt(0);
            sendPayload(b, w);
            if (b.state != BotState::Live) continue;
        }
        if (opt.killEveryMs && opt.killers > 0 && t >= b.nextKillUs) {
            b.nextKillUs += opt.killEveryMs * 1000;
            // The killer's id is known only to its own process.
            const int k = b.index % opt.killers;
            const Bot* killer = k >= first_ && k < first_ + static_cast<int>(bots.size())
                                    ? &bots[static_cast<std::size_t>(k - first_)]
                                    : nullptr;
            if (killer && killer->state == BotState::Live && killer->index != b.index) {
                std::uint8_t mixed[20];
                for (std::size_t i = 0; i < 20; ++i) mixed[i] = b.chain[i] ^ auth.authKey[i];
                b.chain = sha1(mixed, sizeof mixed);
                PacketWriter w;
                w.writeByte(kClientKill);
                w.writeInt(killer->id);
                w.writeBytes(b.chain.data(), b.chain.size());
                sendPayload(b, w);
            }
        }
        if (opt.chatEveryMs && t >= b.nextChatUs) {
            b.nextChatUs += opt.chatEveryMs * 1000;
            PacketWriter w;
            w.writeByte(kClientChat);
            w.writeString("hello from bot " + std::to_string(b.index));
            sendPayload(b, w);
        }
    }
}

void Load::loopUntil(std::uint64_t endUs, bool untilAllLive) {
    epoll_event events[512];
    std::uint64_t nextTimers = 0;
    const int count = static_cast<int>(bots.size());
    for (;;) {
        std::uint64_t t = nowUs();
        if (t >= endUs || ended) return;
        if (untilAllLive && live + lost >= count) return;
        while (nextToStart < count && (opt.burst || inFlight < kMaxConnectsInFlight))
            startConnect(bots[static_cast<std::size_t>(nextToStart++)]);
        if (t >= nextTimers) {
            timers(t);
            nextTimers = t + 5000;
        }
        int n = epoll_wait(ep, events, 512, 2);
        t = nowUs();
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u32 == kControlTag) {
                char c[16];
                ssize_t got = read(control_, c, sizeof c);
                if (got <= 0) {  // the coordinator is gone
                    ended = true;
                    return;
                }
                for (ssize_t k = 0; k < got; ++k) command(c[k]);
                continue;
            }
            Bot& b = slot(events[i].data.u32);
            if (b.state == BotState::Dead) continue;
            if (events[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) onWritable(b);
            if (b.state == BotState::Dead) continue;
            if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) onReadable(b, t);
        }
    }
}

struct ProcessTimes {
    bool ok = false;
    std::uint64_t ticks = 0;  // utime + stime
};

ProcessTimes readTimes(int pid) {
    ProcessTimes r;
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::size_t close = s.rfind(')');
    if (close == std::string::npos) return r;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    // Fields after the name start at 3 (state); utime and stime are 14, 15.
    for (int i = 3; i <= 13; ++i) rest >> field;
    std::uint64_t ut = 0, st = 0;
    if (!(rest >> ut >> st)) return r;
    r.ok = true;
    r.ticks = ut + st;
    return r;
}

long peakRssKb(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// The server's system calls over the measured window, counted by the
// kernel's tracepoints (perf stat), so a yardstick can be checked against
// the server: sends, receives and all calls per second.
struct SyscallCount {
    pid_t perf = -1;
    std::string file;
    double sendsPerS = -1, recvsPerS = -1, allPerS = -1;
};

const char* const kSendCalls[] = {"sendto", "sendmsg", "sendmmsg", "write", "writev"};
const char* const kRecvCalls[] = {"recvfrom", "recvmsg", "recvmmsg", "read", "readv"};

SyscallCount startSyscallCount(int pid) {
    SyscallCount c;
    char name[] = "/tmp/korvak-load-perf.XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return c;
    close(fd);
    c.file = name;
    std::string events = "raw_syscalls:sys_enter";
    for (const char* s : kSendCalls) events += std::string(",syscalls:sys_enter_") + s;
    for (const char* s : kRecvCalls) events += std::string(",syscalls:sys_enter_") + s;
    std::string pidText = std::to_string(pid);
    c.perf = fork();
    if (c.perf == 0) {
        execlp("perf", "perf", "stat", "-x,", "-o", c.file.c_str(), "-e", events.c_str(), "-p", pidText.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    usleep(200000);  // perf attaches before the window starts
    return c;
}

void stopSyscallCount(SyscallCount& c, double wallS) {
    if (c.perf <= 0) return;
    kill(c.perf, SIGINT);
    int status = 0;
    waitpid(c.perf, &status, 0);
    std::ifstream f(c.file);
    std::string line;
    double sends = 0, recvs = 0, all = 0;
    bool any = false;
    while (std::getline(f, line)) {
        std::size_t comma = line.find(',');
        if (comma == std::string::npos || line[0] == '#') continue;
        double n = std::atof(line.substr(0, comma).c_str());
        auto is = [&](const char* call) { return line.find(std::string("sys_enter_") + call + ",") != std::string::npos; };
        if (line.find("raw_syscalls:sys_enter,") != std::string::npos) {
            all = n;
            any = true;
        }
        for (const char* s : kSendCalls) if (is(s)) sends += n;
        for (const char* s : kRecvCalls) if (is(s)) recvs += n;
    }
    std::remove(c.file.c_str());
    if (!any) {
        std::fprintf(stderr, "korvak-load: perf stat counted nothing (is perf installed, may it trace?)\n");
        return;
    }
    c.sendsPerS = sends / wallS;
    c.recvsPerS = recvs / wallS;
    c.allPerS = all / wallS;
}

struct Quantiles {
    double p50 = 0, p99 = 0, max = 0;  // ms
};

Quantiles quantiles(std::vector<std::uint32_t>& v) {
    Quantiles q;
    if (v.empty()) return q;
    std::sort(v.begin(), v.end());
    q.p50 = v[v.size() / 2] / 1000.0;
    q.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)] / 1000.0;
    q.max = v.back() / 1000.0;
    return q;
}

void Load::command(char c) {
    switch (c) {
        case kCmdAllIn: {
            ramping = false;
            // The leaves spread evenly over the period from here on.
            const std::uint64_t t = nowUs();
            for (Bot& b : bots)
                b.leaveUs = t + opt.churnEveryMs * 1000 * static_cast<std::uint64_t>(b.index % 997 + 1) / 997;
            break;
        }
        case kCmdMeasure: measuring = true; break;
        case kCmdStop:
            measuring = false;
            liveAtStop = live + away;
            lostAtStop = lost;
            duellingAtStop = 0;
            for (const Bot& b : bots)
                if (b.state == BotState::Live && b.inDuel) ++duellingAtStop;
            break;
        case kCmdCloseAll: closeAll(); break;
        case kCmdReport: ended = true; break;
        default: break;
    }
}

// Every bot but the watchers hangs up, one close after the other as fast as
// they go: players dropped all at once by a network failure.
void Load::closeAll() {
    for (Bot& b : bots) {
        if (b.index % kWatcherEvery == 0) continue;
        if (b.state == BotState::Away) {  // does not come back
            --away;
            b.returning = false;
            b.state = BotState::Dead;
        }
        if (b.fd < 0) continue;
        close(b.fd);
        b.fd = -1;
        if (b.state == BotState::Live) --live;
        b.state = BotState::Dead;
    }
    closed = true;
}

bool Load::report() {
    ChildCounts c{fig.listsInexact, fig.keysInexact, fig.lists,      fig.keys,
                  fig.earlyLists,   fig.chatLines,   fig.rampKeyLateMaxUs, fig.bytes,
                  fig.closeKeyLateMaxUs, fig.leaves, fig.duelStarts, liveAtStop,
                  lostAtStop,       kicked,          duellingAtStop};
    return writeAll(control_, &c, sizeof c) && writeGaps(control_, fig.listLateUs) &&
           writeGaps(control_, fig.keyLateUs) && writeGaps(control_, fig.listReadLateUs) &&
           writeGaps(control_, fig.keyReadLateUs);
}

// A bot process: the ramp, then its bots play on while the coordinator
// moves through the phases, until it asks for the figures.
int Load::run() {
    ChildRamp ramp{0, 0};
    if (!setUp()) {
        ramp.lost = static_cast<std::int32_t>(bots.size());
        writeAll(control_, &ramp, sizeof ramp);
        return 1;
    }
    loopUntil(nowUs() + static_cast<std::uint64_t>(opt.rampTimeoutS) * 1000000u, true);
    ramp = ChildRamp{live, lost};
    if (!writeAll(control_, &ramp, sizeof ramp)) return 1;
    liveAtStop = live;
    lostAtStop = lost;
    loopUntil(~std::uint64_t{0}, false);
    bool sent = report();
    for (Bot& b : bots)
        if (b.fd >= 0) close(b.fd);
    return sent ? 0 : 1;
}


// The HTTP load on the status server, in a process of its own so neither
// the bots nor the coordinator's timing share a loop with it. Slow
// connections send a request head a byte a second and never end it, and
// are opened again a second after the server closes them; stuck ones send
// a whole request for status.json and never read; and a probe asks for
// status.json every second and times the answer.
constexpr std::uint64_t kHttpTrickleUs = 1000000;
constexpr std::uint64_t kHttpReopenUs = 1000000;
constexpr std::uint64_t kHttpProbeUs = 1000000;

enum class HttpRole { slow, stuck, probe };

struct HttpConn {
    HttpRole role = HttpRole::slow;
    int fd = -1;
    std::uint64_t nextUs = 0;     // slow: next byte; closed: reopen; probe: next request
    std::uint64_t sentAtUs = 0;   // when its request (head) went out; 0: not yet
    std::string received;         // the answer's start
};

// What the HTTP process saw in the window, sent before the probes' times.
struct HttpCounts {
    std::uint64_t probes, probeOk, probeBusy, probeFailed;
    std::uint64_t slowOpened, slowBusy;  // slow connections opened, told 503
};

class HttpLoad {
public:
    HttpLoad(const Options& o, int control) : opt(o), control_(control) {}
    int run();

private:
    bool setUp();
    void open(std::size_t i, std::uint64_t t);
    void finish(HttpConn& c, std::uint64_t t);
    void timers(std::uint64_t t);
    void event(std::size_t i, std::uint32_t events, std::uint64_t t);
    void watch(std::size_t i, int op, std::uint32_t events);

    Options opt;
    int control_ = -1;
    int ep = -1;
    sockaddr_in server{};
    std::vector<HttpConn> conns;
    bool measuring = false;
    bool ended = false;
    HttpCounts counts{};
    std::vector<std::uint32_t> probeUs;  // answer times of the probes answered 200
};

bool HttpLoad::setUp() {
    if (!raiseDescriptorLimit(opt.httpSlow + opt.httpStuck + 1 + 64)) return false;
    ep = epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) return false;
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(opt.httpPort);
    conns.resize(static_cast<std::size_t>(opt.httpSlow + opt.httpStuck + 1));
    for (std::size_t i = 0; i < conns.size(); ++i)
        conns[i].role = i < static_cast<std::size_t>(opt.httpSlow) ? HttpRole::slow
                        : i + 1 < conns.size()                     ? HttpRole::stuck
                                                                   : HttpRole::probe;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = kControlTag;
    return epoll_ctl(ep, EPOLL_CTL_ADD, control_, &ev) == 0;
}

void HttpLoad::watch(std::size_t i, int op, std::uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u32 = static_cast<std::uint32_t>(i);
    epoll_ctl(ep, op, conns[i].fd, &ev);
}

void HttpLoad::open(std::size_t i, std::uint64_t t) {
    HttpConn& c = conns[i];
    c.received.clear();
    c.sentAtUs = 0;
    // Whatever goes wrong, the next try is a second away.
    c.nextUs = t + (c.role == HttpRole::probe ? kHttpProbeUs : kHttpReopenUs);
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) return;
    if (connect(c.fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 && errno != EINPROGRESS) {
        close(c.fd);
        c.fd = -1;
        return;
    }
    watch(i, EPOLL_CTL_ADD, EPOLLIN | EPOLLOUT);
}

// The connection has ended (the server closed it, or it failed): counts
// what it was answered and books its next opening.
void HttpLoad::finish(HttpConn& c, std::uint64_t t) {
    const bool busy = c.received.rfind("HTTP/1.1 503 ", 0) == 0;
    if (c.role == HttpRole::probe && c.sentAtUs != 0 && measuring) {
        ++counts.probes;
        if (c.received.rfind("HTTP/1.1 200 ", 0) == 0) {
            ++counts.probeOk;
            probeUs.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(t - c.sentAtUs, UINT32_MAX)));
        } else if (busy) {
            ++counts.probeBusy;
        } else {
            ++counts.probeFailed;
        }
    }
    if (c.role == HttpRole::slow && busy && measuring) ++counts.slowBusy;
    close(c.fd);
    c.fd = -1;
    c.nextUs = t + (c.role == HttpRole::probe ? kHttpProbeUs : kHttpReopenUs);
}

void HttpLoad::timers(std::uint64_t t) {
    for (std::size_t i = 0; i < conns.size(); ++i) {
        HttpConn& c = conns[i];
        if (t < c.nextUs) continue;
        if (c.fd < 0) {
            open(i, t);
        } else if (c.role == HttpRole::slow && c.sentAtUs != 0) {
            send(c.fd, "X", 1, MSG_NOSIGNAL);  // one more byte of a header field that never ends
            c.nextUs = t + kHttpTrickleUs;
        } else {
            c.nextUs = t + kHttpProbeUs;  // a probe still waiting asks nothing more meanwhile
        }
    }
}

void HttpLoad::event(std::size_t i, std::uint32_t events, std::uint64_t t) {
    if (i >= conns.size()) return;
    HttpConn& c = conns[i];
    if (c.fd < 0) return;
    if (c.sentAtUs == 0) {
        if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return;
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0 || (events & EPOLLHUP)) {
            finish(c, t);
            return;
        }
        const char* request = c.role == HttpRole::slow ? "GET / HTTP/1.1\r\nHost: load\r\nX-Slow: "
                                                       : "GET /status.json HTTP/1.1\r\nHost: load\r\n\r\n";
        send(c.fd, request, std::strlen(request), MSG_NOSIGNAL);
        c.sentAtUs = t;
        if (c.role == HttpRole::slow) {
            c.nextUs = t + kHttpTrickleUs;
            if (measuring) ++counts.slowOpened;
        }
        // A stuck connection never reads: it waits for nothing but the end.
        watch(i, EPOLL_CTL_MOD, c.role == HttpRole::stuck ? EPOLLRDHUP : EPOLLIN);
        return;
    }
    if (c.role == HttpRole::stuck) {
        if (events & (EPOLLRDHUP | EPOLLERR | EPOLLHUP)) finish(c, t);
        return;
    }
    for (;;) {
        char buf[16384];
        ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            if (c.received.size() < 64) c.received.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0 && errno == EINTR) continue;
        finish(c, t);
        return;
    }
}

// Runs from the start of the ramp until the coordinator asks for the
// figures; only what falls in the measured window is counted. One that
// cannot start ends at once, and the coordinator finds no figures.
int HttpLoad::run() {
    if (!setUp()) {
        std::fprintf(stderr, "korvak-load: the HTTP load could not start\n");
        return 1;
    }
    epoll_event events[256];
    std::uint64_t nextTimers = 0;
    while (!ended) {
        std::uint64_t t = nowUs();
        if (t >= nextTimers) {
            timers(t);
            nextTimers = t + 5000;
        }
        int n = epoll_wait(ep, events, 256, 5);
        t = nowUs();
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u32 != kControlTag) {
                event(events[i].data.u32, events[i].events, t);
                continue;
            }
            char cmd[16];
            ssize_t got = read(control_, cmd, sizeof cmd);
            if (got <= 0) return 1;  // the coordinator is gone
            for (ssize_t k = 0; k < got; ++k) {
                if (cmd[k] == kCmdMeasure) measuring = true;
                if (cmd[k] == kCmdStop) measuring = false;
                if (cmd[k] == kCmdReport) ended = true;
            }
        }
    }
    bool sent = writeAll(control_, &counts, sizeof counts) && writeGaps(control_, probeUs);
    for (HttpConn& c : conns)
        if (c.fd >= 0) close(c.fd);
    return sent ? 0 : 1;
}

struct Child {
    pid_t pid = -1;
    int control = -1;
};

// Tells the bot processes, and the HTTP load's where there is one.
void tell(std::vector<Child>& children, const Child& http, char c) {
    for (Child& ch : children) writeAll(ch.control, &c, 1);
    if (http.control >= 0) writeAll(http.control, &c, 1);
}

// Lets the bot processes play for `us` while this one waits.
void waitUs(std::uint64_t us) {
    std::uint64_t end = nowUs() + us;
    for (std::uint64_t t = nowUs(); t < end; t = nowUs()) usleep(static_cast<useconds_t>(std::min<std::uint64_t>(end - t, 100000)));
}

// The coordinator: starts the bot processes, runs the phases, measures the
// server over the window and prints one result for all the bots.
int coordinate(const Options& opt) {
    std::vector<Child> children(static_cast<std::size_t>(opt.procs));
    const std::uint64_t start = nowUs();
    for (int k = 0; k < opt.procs; ++k) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
        const int first = static_cast<int>(static_cast<long long>(opt.clients) * k / opt.procs);
        const int last = static_cast<int>(static_cast<long long>(opt.clients) * (k + 1) / opt.procs);
        pid_t pid = fork();
        if (pid < 0) return 1;
        if (pid == 0) {
            close(pair[0]);
            for (int j = 0; j < k; ++j) close(children[static_cast<std::size_t>(j)].control);
            Load load(opt, first, last - first, pair[1]);
            std::fflush(stderr);
            _exit(load.run());
        }
        close(pair[1]);
        children[static_cast<std::size_t>(k)] = Child{pid, pair[0]};
    }
    Child http;
    if (opt.httpPort) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
        pid_t pid = fork();
        if (pid < 0) return 1;
        if (pid == 0) {
            close(pair[0]);
            for (Child& ch : children) close(ch.control);
            HttpLoad load(opt, pair[1]);
            std::fflush(stderr);
            _exit(load.run());
        }
        close(pair[1]);
        http = Child{pid, pair[0]};
    }
    int live = 0, lost = 0;
    bool ok = true;
    for (Child& ch : children) {
        ChildRamp r{};
        if (!readAll(ch.control, &r, sizeof r)) {
            ok = false;
            continue;
        }
        live += r.live;
        lost += r.lost;
    }
    double rampS = (nowUs() - start) / 1e6;
    std::fprintf(stderr, "korvak-load: %s: %d of %d clients logged in after %.1f s%s%s\n", opt.scenario.c_str(),
                 live, opt.clients, rampS, opt.burst ? " (all connects at once)" : "",
                 opt.procs > 1 ? (" (" + std::to_string(opt.procs) + " processes)").c_str() : "");
    tell(children, http, kCmdAllIn);
    waitUs(static_cast<std::uint64_t>(opt.warmupS) * 1000000u);

    SyscallCount calls = opt.countSyscalls && opt.pid ? startSyscallCount(opt.pid) : SyscallCount{};
    ProcessTimes t0 = opt.pid ? readTimes(opt.pid) : ProcessTimes{};
    std::uint64_t w0 = nowUs();
    tell(children, http, kCmdMeasure);
    if (opt.upgradeAtS >= 0 && opt.pid) {
        // A live upgrade in the middle of the window: every bot must stay,
        // and the lists' lateness shows the pause it cost.
        waitUs(static_cast<std::uint64_t>(opt.upgradeAtS) * 1000000u);
        ::kill(opt.pid, SIGUSR2);
        std::fprintf(stderr, "korvak-load: upgrade asked for (SIGUSR2 to %d)\n", opt.pid);
    }
    std::uint64_t wEnd = w0 + static_cast<std::uint64_t>(opt.durationS) * 1000000u;
    if (nowUs() < wEnd) waitUs(wEnd - nowUs());
    tell(children, http, kCmdStop);
    std::uint64_t w1 = nowUs();
    ProcessTimes t1 = opt.pid ? readTimes(opt.pid) : ProcessTimes{};
    double wall = (w1 - w0) / 1e6;
    stopSyscallCount(calls, wall);
    if (opt.closeAll) {
        tell(children, http, kCmdCloseAll);
        waitUs(static_cast<std::uint64_t>(kCloseWatchS) * 1000000u);
    }
    tell(children, http, kCmdReport);

    Figures fig;
    int kicked = 0, duelling = 0;
    live = lost = 0;
    for (Child& ch : children) {
        ChildCounts c{};
        if (!readAll(ch.control, &c, sizeof c) || !readGaps(ch.control, fig.listLateUs) ||
            !readGaps(ch.control, fig.keyLateUs) || !readGaps(ch.control, fig.listReadLateUs) ||
            !readGaps(ch.control, fig.keyReadLateUs)) {
            ok = false;
            continue;
        }
        fig.listsInexact += c.listsInexact;
        fig.keysInexact += c.keysInexact;
        fig.lists += c.lists;
        fig.keys += c.keys;
        fig.earlyLists += c.earlyLists;
        fig.chatLines += c.chatLines;
        fig.rampKeyLateMaxUs = std::max(fig.rampKeyLateMaxUs, c.rampKeyLateMaxUs);
        fig.bytes += c.bytes;
        fig.closeKeyLateMaxUs = std::max(fig.closeKeyLateMaxUs, c.closeKeyLateMaxUs);
        fig.leaves += c.leaves;
        fig.duelStarts += c.duelStarts;
        live += c.live;
        lost += c.lost;
        kicked += c.kicked;
        duelling += c.duelling;
    }
    if (!ok) std::fprintf(stderr, "korvak-load: a bot process failed\n");
    HttpCounts hc{};
    std::vector<std::uint32_t> probeUs;
    if (http.pid > 0) {
        if (!readAll(http.control, &hc, sizeof hc) || !readGaps(http.control, probeUs)) {
            std::fprintf(stderr, "korvak-load: the HTTP load process failed\n");
            ok = false;
        }
        children.push_back(http);
    }
    for (Child& ch : children) {
        close(ch.control);
        int status = 0;
        waitpid(ch.pid, &status, 0);
    }

    double cpu = -1;
    // After an upgrade the measured process is gone: no CPU or memory figure.
    if (t0.ok && t1.ok) cpu = 100.0 * static_cast<double>(t1.ticks - t0.ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall;
    long rss = opt.pid && t1.ok ? peakRssKb(opt.pid) : -1;
    Quantiles ql = quantiles(fig.listLateUs);
    Quantiles qk = quantiles(fig.keyLateUs);
    Quantiles qlr = quantiles(fig.listReadLateUs);
    Quantiles qkr = quantiles(fig.keyReadLateUs);
    auto share = [](std::uint64_t part, std::uint64_t all) { return all ? 100.0 * part / all : 0.0; };

    std::printf("scenario %s: %d clients, %d realms, chat every %llu ms, %.1f s measured, %d bot process%s\n",
                opt.scenario.c_str(), opt.clients, opt.realms, static_cast<unsigned long long>(opt.chatEveryMs), wall,
                opt.procs, opt.procs > 1 ? "es" : "");
    std::printf("  server CPU        %.1f%% of one core\n", cpu);
    std::printf("  server peak RSS   %.1f MiB\n", rss / 1024.0);
    std::printf("  player lists      %llu, late by p50 %.1f / p99 %.1f / max %.1f ms (%llu early; kernel receive "
                "times, %.1f%% of gaps left out as not exact)\n",
                static_cast<unsigned long long>(fig.lists), ql.p50, ql.p99, ql.max,
                static_cast<unsigned long long>(fig.earlyLists), share(fig.listsInexact, fig.lists));
    std::printf("  key reminders     %llu, late by p50 %.1f / p99 %.1f / max %.1f ms (kernel receive times, %.1f%% "
                "of gaps left out as not exact)\n",
                static_cast<unsigned long long>(fig.keys), qk.p50, qk.p99, qk.max, share(fig.keysInexact, fig.keys));
    std::printf("  as the bots read  lists late by p99 %.1f / max %.1f ms, key reminders by p50 %.1f / p99 %.1f / "
                "max %.1f ms\n", qlr.p99, qlr.max, qkr.p50, qkr.p99, qkr.max);
    std::printf("  received          %.2f MB/s, %llu text lines\n", fig.bytes / wall / 1e6,
                static_cast<unsigned long long>(fig.chatLines));
    std::printf("  clients lost %d, kicked %d, ramp %.1f s%s\n", lost, kicked, rampS, opt.burst ? " (burst)" : "");
    std::printf("  key reminders late during the ramp by max %.1f ms\n", fig.rampKeyLateMaxUs / 1000.0);
    const bool duelScenario = opt.duels > 0 || opt.challenges > 0 || opt.churnEveryMs > 0;
    if (duelScenario)
        std::printf("  duels             %d running duels and %d pending challenges set; at the window's end %d "
                    "players in a duel; in the window %llu duels begun and %llu leaves\n",
                    opt.duels, opt.challenges, duelling, static_cast<unsigned long long>(fig.duelStarts),
                    static_cast<unsigned long long>(fig.leaves));
    if (opt.closeAll)
        std::printf("  after the close   key reminders of the %d watchers late by max %.1f ms\n",
                    (opt.clients + kWatcherEvery - 1) / kWatcherEvery, fig.closeKeyLateMaxUs / 1000.0);
    if (calls.allPerS >= 0)
        std::printf("  server calls/s    %.0f sends, %.0f receives, %.0f system calls in all\n", calls.sendsPerS,
                    calls.recvsPerS, calls.allPerS);
    Quantiles qh = quantiles(probeUs);
    auto ull = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    if (opt.httpPort)
        std::printf("  HTTP              %d slow, %d stuck: %llu slow connections opened, %llu told 503; "
                    "probes %llu: %llu answered in p50 %.1f / p99 %.1f / max %.1f ms, %llu told 503, %llu failed\n",
                    opt.httpSlow, opt.httpStuck, ull(hc.slowOpened), ull(hc.slowBusy), ull(hc.probes),
                    ull(hc.probeOk), qh.p50, qh.p99, qh.max, ull(hc.probeBusy), ull(hc.probeFailed));
    // One line for bench/compare.
    std::printf("RESULT cpu=%.2f rss_mib=%.1f list_p50=%.2f list_p99=%.2f list_max=%.2f key_p50=%.2f key_p99=%.2f "
                "key_max=%.2f key_inexact_pct=%.1f read_list_p99=%.2f read_key_p50=%.2f read_key_p99=%.2f "
                "rx_mbs=%.2f live=%d lost=%d ramp_s=%.1f ramp_key_max=%.2f",
                cpu, rss / 1024.0, ql.p50, ql.p99, ql.max, qk.p50, qk.p99, qk.max, share(fig.keysInexact, fig.keys),
                qlr.p99, qkr.p50, qkr.p99, fig.bytes / wall / 1e6, live, lost, rampS, fig.rampKeyLateMaxUs / 1000.0);
    if (calls.allPerS >= 0)
        std::printf(" sends_s=%.0f recvs_s=%.0f calls_s=%.0f", calls.sendsPerS, calls.recvsPerS, calls.allPerS);
    if (opt.closeAll) std::printf(" close_key_max=%.2f", fig.closeKeyLateMaxUs / 1000.0);
    if (duelScenario)
        std::printf(" duelling=%d duel_starts=%llu leaves=%llu", duelling,
                    static_cast<unsigned long long>(fig.duelStarts), static_cast<unsigned long long>(fig.leaves));
    if (opt.httpPort)
        std::printf(" http_slow_opened=%llu http_probe_ok=%llu http_probe_busy=%llu http_probe_p99=%.2f "
                    "http_probe_max=%.2f",
                    ull(hc.slowOpened), ull(hc.probeOk), ull(hc.probeBusy), qh.p99, qh.max);
    std::printf("\n");
    std::fflush(stdout);
    return ok && live == opt.clients && lost == 0 ? 0 : 3;
}

int writeWhitelist(const Options& o) {
    std::ofstream f(o.dir + "/whitelist.txt", std::ios::binary);
    for (int i = 0; i < o.writeWhitelist; ++i) f << "p" << i << "\npw" << i << "\n";
    return f ? 0 : 1;
}

void usage() {
    std::fprintf(stderr,
                 "usage: korvak-load [--scenario room2000|realms10k|realms20k|idle5000|chat2000|duels10k|duels1k]\n"
                 "         [--clients N]\n"
                 "         [--realms N] [--chat-every MS] [--duration S] [--warmup S] [--ramp-timeout S]\n"
                 "         [--pid SERVER_PID] [--dir SERVER_FOLDER] [--port P] [--registered] [--client-nodelay]\n"
                 "         [--count-syscalls] [--burst] [--upgrade-at S] [--kill-every MS --killers K]\n"
                 "         [--procs N] [--close-all] [--http-port P [--http-slow N] [--http-stuck N]]\n"
                 "         [--duels N] [--challenges N] [--churn-every MS]\n"
                 "       korvak-load --write-whitelist N [--dir SERVER_FOLDER]\n"
                 "The server must run on 127.0.0.1; --dir is its working folder (auth.cfg is read there).\n"
                 "--count-syscalls counts the server's calls over the window with perf stat.\n"
                 "--burst opens every connection at once, as players reconnecting after a restart do.\n"
                 "--upgrade-at S sends SIGUSR2 (a live upgrade) to --pid S seconds into the window.\n"
                 "--kill-every MS --killers K: every bot reports being killed every MS by one of bots\n"
                 "  0..K-1, which stay in the common room (with --registered their kills are counted);\n"
                 "  with --procs only by one in its own process.\n"
                 "--procs N spreads the bots over N processes (each under the descriptor limit).\n"
                 "--close-all closes every bot at once at the window's end but one in 50, which watch\n"
                 "  the server's key reminders for 3 s more (close_key_max: about its longest pass).\n"
                 "--http-port P loads the status server on P from a process of its own: N slow connections\n"
                 "  that never end their request, N that never read their answer, and a probe of\n"
                 "  status.json every second.\n"
                 "--duels N: bots 2k and 2k+1 (k < N) fight a duel, 2k challenging, 2k+1 accepting and\n"
                 "  reporting a kill by 2k every 4 s; --challenges N: the next N pairs keep a challenge\n"
                 "  pending. --churn-every MS: after the ramp every bot leaves once per MS and logs in\n"
                 "  again a second later (its challenge or duel begins anew).\n");
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* what) -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "korvak-load: %s needs a value\n", what);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--scenario") {
            std::string s = value("--scenario");
            if (!applyScenario(o, s)) {
                std::fprintf(stderr, "korvak-load: no scenario named %s\n", s.c_str());
                return 2;
            }
        } else if (a == "--clients") o.clients = std::atoi(value("--clients").c_str());
        else if (a == "--realms") o.realms = std::atoi(value("--realms").c_str());
        else if (a == "--chat-every") o.chatEveryMs = std::strtoull(value("--chat-every").c_str(), nullptr, 10);
        else if (a == "--kill-every") o.killEveryMs = std::strtoull(value("--kill-every").c_str(), nullptr, 10);
        else if (a == "--killers") o.killers = std::atoi(value("--killers").c_str());
        else if (a == "--duration") o.durationS = std::atoi(value("--duration").c_str());
        else if (a == "--warmup") o.warmupS = std::atoi(value("--warmup").c_str());
        else if (a == "--ramp-timeout") o.rampTimeoutS = std::atoi(value("--ramp-timeout").c_str());
        else if (a == "--pid") o.pid = std::atoi(value("--pid").c_str());
        else if (a == "--upgrade-at") o.upgradeAtS = std::atoi(value("--upgrade-at").c_str());
        else if (a == "--dir") o.dir = value("--dir");
        else if (a == "--port") o.port = static_cast<std::uint16_t>(std::atoi(value("--port").c_str()));
        else if (a == "--registered") o.registered = true;
        else if (a == "--client-nodelay") o.noDelay = true;
        else if (a == "--count-syscalls") o.countSyscalls = true;
        else if (a == "--burst") o.burst = true;
        else if (a == "--procs") o.procs = std::atoi(value("--procs").c_str());
        else if (a == "--close-all") o.closeAll = true;
        else if (a == "--http-port") o.httpPort = static_cast<std::uint16_t>(std::atoi(value("--http-port").c_str()));
        else if (a == "--http-slow") o.httpSlow = std::atoi(value("--http-slow").c_str());
        else if (a == "--http-stuck") o.httpStuck = std::atoi(value("--http-stuck").c_str());
        else if (a == "--write-whitelist") o.writeWhitelist = std::atoi(value("--write-whitelist").c_str());
        else if (a == "--duels") o.duels = std::atoi(value("--duels").c_str());
        else if (a == "--challenges") o.challenges = std::atoi(value("--challenges").c_str());
        else if (a == "--churn-every") o.churnEveryMs = std::strtoull(value("--churn-every").c_str(), nullptr, 10);
        else {
            usage();
            return 2;
        }
    }
    if (o.writeWhitelist > 0) return writeWhitelist(o);
    if (o.clients <= 0 || o.durationS <= 0 || o.realms < 0 || o.procs < 1 || o.procs > o.clients ||
        o.httpSlow < 0 || o.httpStuck < 0 || o.duels < 0 || o.challenges < 0 ||
        2LL * (o.duels + o.challenges) > o.clients) {
        usage();
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    return coordinate(o);
}
