// korvak-floor: the least CPU the server's traffic can cost. It makes only
// the socket calls the protocol cannot do without, on the same port and for
// the same bots (korvak-load): it accepts the connections, receives when a
// socket has bytes (one recv per state update), and sends each client at
// most once per 10 ms pass in which something is due for it, the due
// frames coalesced: the 7-byte key reminder every 500 ms and a player list
// of the room's size on the server's own schedule (first pass past 2000 ms
// plus a fresh rand() & 511 per pass). Due times sit in a heap and a
// room's list is built once for all its members, so nothing scans every
// client. Chat lines go to the room as text lines, as the server sends
// them. It checks no tokens, keeps no records and writes no files: it is a
// yardstick, not a server. Linux only.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
#include <map>
#include <memory>
#include <queue>
#include <vector>

#include "protocol/message_types.h"
#include "net/packet_writer.h"
#include "platform/random.h"

namespace {

constexpr std::uint64_t kKeyPeriodMs = 500;
constexpr std::uint64_t kListPeriodMs = 2000;
constexpr std::size_t kRecvChunk = 16384;
// As the server: the most the kernel gives (it cuts the request to somaxconn).
constexpr int kBacklog = 1 << 30;
// epoll tag of the UDP socket; a client's tag is its slot.
constexpr std::uint64_t kUdpTag = 1ull << 41;

volatile std::sig_atomic_t stopNow = 0;
void onStop(int) { stopNow = 1; }

std::uint64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

using Frame = std::vector<std::uint8_t>;  // length header and payload

void appendFrame(Frame& out, const PacketWriter& w) {
    out.push_back(static_cast<std::uint8_t>(w.pos & 0xFF));
    out.push_back(static_cast<std::uint8_t>(w.pos >> 8));
    out.insert(out.end(), w.bytes(), w.bytes() + w.pos);
}

struct Room {
    std::vector<int> members;              // client slots, in order of joining
    std::shared_ptr<const Frame> list;     // built on demand; reset by any change
};

struct Client {
    int fd = -1;
    std::int32_t id = 0;
    std::string name;
    std::int32_t side = 0;
    bool loggedIn = false;
    std::string room;  // "" = the common room
    std::vector<std::uint8_t> in;
    Frame out;                            // owned bytes waiting to leave
    std::shared_ptr<const Frame> list;    // a list queued by reference, after out[0..listAt)
    std::size_t listAt = 0;
    bool sending = false;                 // in this pass's (or a later) send set
    bool inListWindow = false;
    std::uint64_t lastKey = 0, lastList = 0;
    std::uint32_t generation = 0;         // bumped when the slot is reused
};

struct Timer {
    std::uint64_t due;
    int slot;
    std::uint32_t generation;
    bool list;  // else key
    bool operator>(const Timer& o) const { return due > o.due; }
};

class Floor {
public:
    bool open(std::uint16_t port);
    void pass();
    std::uint64_t sends = 0, recvs = 0;

private:
    void acceptAll();
    void receive(int slot);
    void frame(int slot, const std::uint8_t* p, std::size_t n);
    void drop(int slot);
    void join(int slot, const std::string& room);
    void leave(int slot);
    void queueBytes(int slot, const PacketWriter& w);
    void queueList(int slot);
    void flush(int slot);

    int listener = -1, udp = -1, ep = -1;
    std::vector<Client> clients;
    std::vector<int> freeSlots;
    std::map<std::string, Room> rooms;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers;
    std::vector<int> listWindow;  // clients whose list may be due: drawn for every pass
    std::vector<int> sendSet;
    std::int32_t nextId = 1;
    platform::CrtRandom random;
    std::uint64_t now = 0;
    std::uint8_t scratch[kRecvChunk];
};

bool Floor::open(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, kBacklog) != 0) return false;
    // The association datagrams need somewhere to go; they are read and dropped.
    udp = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kUdpTag;
    epoll_ctl(ep, EPOLL_CTL_ADD, udp, &ev);
    return ep >= 0;
}

void Floor::pass() {
    now = nowMs();
    // Every pass, as the server does: with more than 1024 sockets ready the
    // listener's event would come only every few passes.
    acceptAll();
    epoll_event events[1024];
    int n = epoll_wait(ep, events, 1024, 0);
    for (int i = 0; i < n; ++i) {
        std::uint64_t tag = events[i].data.u64;
        int slot = static_cast<int>(tag);
        if (tag == kUdpTag) {
            std::uint8_t d[64];
            while (recv(udp, d, sizeof d, 0) >= 0) ++recvs;
        } else if (clients[static_cast<std::size_t>(slot)].fd >= 0) {
            receive(slot);
        }
    }
    while (!timers.empty() && timers.top().due <= now) {
        Timer t = timers.top();
        timers.pop();
        Client& c = clients[static_cast<std::size_t>(t.slot)];
        if (c.fd < 0 || c.generation != t.generation) continue;
        if (t.list) {
            c.inListWindow = true;
            listWindow.push_back(t.slot);
        } else {
            PacketWriter w;
            w.writeByte(kServerKey);
            w.writeInt(c.id & 0x7FFF);
            queueBytes(t.slot, w);
            c.lastKey = now;
            timers.push({now + kKeyPeriodMs + 1, t.slot, c.generation, false});
        }
    }
    for (std::size_t i = 0; i < listWindow.size();) {
        int slot = listWindow[i];
        Client& c = clients[static_cast<std::size_t>(slot)];
        if (c.fd < 0 || !c.inListWindow) {
            listWindow[i] = listWindow.back();
            listWindow.pop_back();
            continue;
        }
        std::uint64_t r = static_cast<std::uint64_t>(random.next() & 511);
        if (now - c.lastList > kListPeriodMs + r) {
            queueList(slot);
            c.lastList = now;
            c.inListWindow = false;
            timers.push({now + kListPeriodMs + 1, slot, c.generation, true});
            listWindow[i] = listWindow.back();
            listWindow.pop_back();
            continue;
        }
        ++i;
    }
    std::vector<int> set;
    set.swap(sendSet);
    for (int slot : set) {
        clients[static_cast<std::size_t>(slot)].sending = false;
        flush(slot);
    }
}

void Floor::acceptAll() {
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int slot;
        if (!freeSlots.empty()) {
            slot = freeSlots.back();
            freeSlots.pop_back();
        } else {
            slot = static_cast<int>(clients.size());
            clients.emplace_back();
        }
        Client& c = clients[static_cast<std::size_t>(slot)];
        std::uint32_t gen = c.generation + 1;
        c = Client{};
        c.generation = gen;
        c.fd = fd;
        c.id = ++nextId;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = static_cast<std::uint64_t>(slot);
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    }
}

void Floor::receive(int slot) {
    Client& c = clients[static_cast<std::size_t>(slot)];
    ssize_t n = recv(c.fd, scratch, sizeof scratch, 0);
    ++recvs;
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        drop(slot);
        return;
    }
    if (n < 0) return;
    c.in.insert(c.in.end(), scratch, scratch + n);
    std::size_t at = 0;
    while (c.in.size() - at >= 2) {
        std::size_t len = c.in[at] | static_cast<std::size_t>(c.in[at + 1]) << 8;
        if (c.in.size() - at - 2 < len) break;
        frame(slot, c.in.data() + at + 2, len);
        if (clients[static_cast<std::size_t>(slot)].fd < 0) return;
        at += 2 + len;
    }
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(at));
}

// Strings as the protocol writes them: a length byte, then the bytes.
std::string readString(const std::uint8_t*& p, const std::uint8_t* end) {
    if (p >= end) return {};
    std::size_t want = *p;
    ++p;
    std::size_t len = std::min<std::size_t>(want, static_cast<std::size_t>(end - p));
    std::string s(reinterpret_cast<const char*>(p), len);
    p += len;
    return s;
}

void Floor::frame(int slot, const std::uint8_t* p, std::size_t n) {
    if (n == 0) return;
    Client& c = clients[static_cast<std::size_t>(slot)];
    const std::uint8_t* end = p + n;
    if (p[0] == kClientLogin && !c.loggedIn) {
        const std::uint8_t* q = p + 9;  // type, version, language
        if (q > end) return;
        c.name = readString(q, end);
        readString(q, end);  // password hash
        if (end - q >= 4) std::memcpy(&c.side, q, 4);
        c.loggedIn = true;
        PacketWriter w;
        w.writeByte(kServerLoginAccepted);
        w.writeInt(c.id);
        std::uint8_t chain[20] = {};
        w.writeBytes(chain, sizeof chain);
        w.writeInt(0);
        queueBytes(slot, w);
        join(slot, "");
        // Both due at once, as on the server's first pass after a login.
        timers.push({now, slot, c.generation, false});
        timers.push({now, slot, c.generation, true});
    } else if (p[0] == kClientChat && c.loggedIn) {
        const std::uint8_t* q = p + 1;
        std::string text = readString(q, end);
        if (text.rfind("/realm ", 0) == 0) {
            join(slot, text.substr(7));
        } else if (!text.empty() && text[0] != '/') {
            std::string line = "\x11\x01" + c.name + "\x11\xE1:\x11\x03 " + text;
            PacketWriter w;
            w.writeByte(kServerText);
            w.writeByte(0);
            w.writeString(line);
            w.writeInt(0);
            for (int m : rooms[c.room].members) queueBytes(m, w);
        }
    }
}

void Floor::join(int slot, const std::string& room) {
    leave(slot);
    Client& c = clients[static_cast<std::size_t>(slot)];
    c.room = room;
    Room& r = rooms[room];
    r.members.push_back(slot);
    r.list.reset();
}

void Floor::leave(int slot) {
    Client& c = clients[static_cast<std::size_t>(slot)];
    auto it = rooms.find(c.room);
    if (it == rooms.end()) return;
    auto& m = it->second.members;
    auto pos = std::find(m.begin(), m.end(), slot);
    if (pos != m.end()) m.erase(pos);
    it->second.list.reset();
}

void Floor::drop(int slot) {
    Client& c = clients[static_cast<std::size_t>(slot)];
    if (c.loggedIn) leave(slot);
    epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
    close(c.fd);
    c.fd = -1;
    c.list.reset();
    freeSlots.push_back(slot);
}

void Floor::queueBytes(int slot, const PacketWriter& w) {
    Client& c = clients[static_cast<std::size_t>(slot)];
    appendFrame(c.out, w);
    if (!c.sending) {
        c.sending = true;
        sendSet.push_back(slot);
    }
}

// The list entries as the server writes them: address, port, id, name,
// clan, side, login info, kills.
void Floor::queueList(int slot) {
    Client& c = clients[static_cast<std::size_t>(slot)];
    Room& r = rooms[c.room];
    if (!r.list) {
        PacketWriter w;
        w.writeByte(kServerPlayerList);
        w.writeInt(static_cast<std::int32_t>(r.members.size()));
        for (int m : r.members) {
            const Client& e = clients[static_cast<std::size_t>(m)];
            if (w.pos + 4 + 2 + 4 + 1 + static_cast<std::int32_t>(std::min<std::size_t>(e.name.size(), 255)) + 1 + 12 >
                65535)
                break;
            std::uint8_t address[4] = {127, 0, 0, 1};
            w.writeBytes(address, sizeof address);
            w.writeByte(0);
            w.writeByte(0);
            w.writeInt(e.id);
            w.writeString(e.name);
            w.writeString("");
            w.writeInt(e.side);
            w.writeInt(0);
            w.writeInt(0);
        }
        auto f = std::make_shared<Frame>();
        appendFrame(*f, w);
        r.list = std::move(f);
    }
    if (c.list) {  // the previous one never left: it goes first, copied
        c.out.insert(c.out.begin() + static_cast<std::ptrdiff_t>(c.listAt), c.list->begin(), c.list->end());
    }
    c.list = r.list;
    c.listAt = c.out.size();
    if (!c.sending) {
        c.sending = true;
        sendSet.push_back(slot);
    }
}

// One send for everything queued, the list by reference; what does not
// leave stays queued (copied) for a later pass.
void Floor::flush(int slot) {
    Client& c = clients[static_cast<std::size_t>(slot)];
    if (c.fd < 0) return;
    iovec iov[3];
    int parts = 0;
    std::size_t total = 0;
    auto add = [&](const std::uint8_t* p, std::size_t n) {
        if (n == 0) return;
        iov[parts].iov_base = const_cast<std::uint8_t*>(p);
        iov[parts].iov_len = n;
        ++parts;
        total += n;
    };
    if (c.list) {
        add(c.out.data(), c.listAt);
        add(c.list->data(), c.list->size());
        add(c.out.data() + c.listAt, c.out.size() - c.listAt);
    } else {
        add(c.out.data(), c.out.size());
    }
    if (total == 0) return;
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = static_cast<std::size_t>(parts);
    ssize_t n = sendmsg(c.fd, &m, MSG_NOSIGNAL);
    ++sends;
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
        drop(slot);
        return;
    }
    std::size_t sent = n < 0 ? 0 : static_cast<std::size_t>(n);
    if (sent == total) {
        c.out.clear();
        c.list.reset();
        return;
    }
    Frame rest;
    for (int i = 0; i < parts; ++i) {
        auto* p = static_cast<std::uint8_t*>(iov[i].iov_base);
        std::size_t len = iov[i].iov_len;
        std::size_t skip = std::min(sent, len);
        sent -= skip;
        rest.insert(rest.end(), p + skip, p + len);
    }
    c.out.swap(rest);
    c.list.reset();
    c.sending = true;
    sendSet.push_back(slot);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint16_t port = 25252;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: korvak-floor [--port P]\n"
                                 "Serves korvak-load's bots with only the socket calls their traffic needs,\n"
                                 "until SIGTERM or SIGINT; then prints its sends and receives.\n");
            return 2;
        }
    }
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, onStop);
    std::signal(SIGINT, onStop);
    Floor f;
    if (!f.open(port)) {
        std::fprintf(stderr, "korvak-floor: cannot listen on port %u: %s\n", port, std::strerror(errno));
        return 1;
    }
    while (!stopNow) {
        f.pass();
        timespec ts{0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    std::printf("korvak-floor: %llu sends, %llu receives\n", static_cast<unsigned long long>(f.sends),
                static_cast<unsigned long long>(f.recvs));
    return 0;
}
