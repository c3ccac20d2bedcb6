#include "support/loopback_delivery.h"

#include <chrono>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <vector>
#ifdef __linux__
#include <dirent.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <stdlib.h>
#endif

namespace support {
namespace {

using Steady = std::chrono::steady_clock;

#ifdef __linux__
// One TCP socket of this process, by its two ends.
struct Local {
    int fd;
    sockaddr_in self;
    sockaddr_in peer;
};

bool sameEnd(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

bool ends(int fd, sockaddr_in& self, sockaddr_in& peer) {
    socklen_t len = sizeof self;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0 || self.sin_family != AF_INET)
        return false;
    len = sizeof peer;
    return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
}

// The connected IPv4 sockets of this process: a test's connections have
// both their ends here.
std::vector<Local> connectedSockets() {
    std::vector<Local> out;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return out;
    const int own = dirfd(d);
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        Local l{atoi(e->d_name), {}, {}};
        int type = 0;
        socklen_t len = sizeof type;
        if (l.fd == own || getsockopt(l.fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
            continue;
        if (ends(l.fd, l.self, l.peer)) out.push_back(l);
    }
    closedir(d);
    return out;
}

bool info(int fd, tcp_info& i) {
    i = tcp_info{};
    socklen_t len = sizeof i;
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &i, &len) == 0;
}

// Whether everything sent on s is in its peer's receive queue: 1 yes, 0 not
// yet, -1 cannot tell. Bytes the peer has not acknowledged may still be
// there already (it holds its ACK back while they wait unread), so the
// peer itself is asked when it is in this process.
int delivered(int s, std::vector<Local>& locals, bool& listed) {
    int queued = 0;
    int unsent = 0;
    if (ioctl(s, SIOCOUTQ, &queued) != 0 || ioctl(s, SIOCOUTQNSD, &unsent) != 0) return 1;  // gone
    if (queued == 0) return 1;
    tcp_info from{};
    if (!info(s, from)) return 1;
    const long inFlight = queued - unsent;
    // Bytes not yet handed on although the peer has room for them: the
    // kernel will send them shortly. Those the peer has no room for wait
    // on its reading instead.
    if (unsent > 0 && unsent <= static_cast<long>(from.tcpi_snd_wnd) - inFlight) return 0;
    if (inFlight == 0) return 1;
    sockaddr_in self{}, peer{};
    if (!ends(s, self, peer)) return 1;
    if (!listed) {
        locals = connectedSockets();
        listed = true;
    }
    for (const Local& l : locals) {
        if (l.fd == s || !sameEnd(l.self, peer) || !sameEnd(l.peer, self)) continue;
        tcp_info to{};
        if (!info(l.fd, to)) return -1;
        return to.tcpi_bytes_received >= from.tcpi_bytes_sent - from.tcpi_bytes_retrans ? 1 : 0;
    }
    return -1;
}
#endif

}  // namespace

bool waitDelivered(const platform::SocketHandle* sockets, std::size_t count, int maxMs) {
#ifdef __linux__
    auto deadline = Steady::now() + std::chrono::milliseconds(maxMs);
    std::vector<Local> locals;
    bool listed = false;
    for (std::size_t i = 0; i < count;) {
        int d = delivered(static_cast<int>(sockets[i]), locals, listed);
        if (d < 0) return false;
        if (d > 0) {
            ++i;
            continue;
        }
        if (Steady::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
#else
    (void)sockets;
    (void)count;
    (void)maxMs;
    return false;
#endif
}

int pendingConnections(platform::SocketHandle listener) {
#ifdef __linux__
    // For a listener, Linux reports its accept queue as the unacknowledged count.
    constexpr int kListenState = 10;
    tcp_info i{};
    if (!info(static_cast<int>(listener), i) || i.tcpi_state != kListenState) return -1;
    return static_cast<int>(i.tcpi_unacked);
#else
    (void)listener;
    return -1;
#endif
}

bool waitPendingConnections(platform::SocketHandle listener, int n, int maxMs) {
    auto deadline = Steady::now() + std::chrono::milliseconds(maxMs);
    for (;;) {
        int pending = pendingConnections(listener);
        if (pending < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return true;
        }
        if (pending >= n) return true;
        if (Steady::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

}  // namespace support
