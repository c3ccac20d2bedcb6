#include "platform/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#ifdef __linux__
#include <sys/epoll.h>
#endif
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

bool makeNonWaiting(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

SocketHandle openSocket(int type, int protocol) {
    int fd = socket(AF_INET, type, protocol);
    if (fd < 0) return kInvalidSocket;
    // A pass never waits: even a "writable" socket may not take 16 KiB.
    makeNonWaiting(fd);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

IoResult fromCall(ssize_t n) {
    IoResult r;
    if (n >= 0) {
        r.ok = true;
        r.bytes = static_cast<std::size_t>(n);
    } else if (wouldBlock(errno)) {
        r.wouldBlock = true;
    } else if (errno == EINTR) {
        r.wouldBlock = true;  // try again next pass
    } else {
        r.error = errno;
    }
    return r;
}

}  // namespace

bool startNetworking() { return true; }

SocketHandle openTcpSocket() { return openSocket(SOCK_STREAM, IPPROTO_TCP); }
SocketHandle openUdpSocket() { return openSocket(SOCK_DGRAM, IPPROTO_UDP); }

bool setAddressReuse(SocketHandle s) {
    int one = 1;
    return setsockopt(static_cast<int>(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
}

bool bindAnyAddress(SocketHandle s, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    return bind(static_cast<int>(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool bindToAddress(SocketHandle s, std::uint32_t ipv4NetworkOrder, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ipv4NetworkOrder;
    addr.sin_port = htons(port);
    return bind(static_cast<int>(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool listenOn(SocketHandle s, int backlog) { return listen(static_cast<int>(s), backlog) == 0; }

int maxListenBacklog() {
#ifdef __linux__
    // The kernel cuts any larger request to this without saying so; read it
    // so that what the listener gets is known.
    if (FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
        long v = 0;
        bool got = std::fscanf(f, "%ld", &v) == 1;
        std::fclose(f);
        if (got && v > 0) return v > 1 << 30 ? 1 << 30 : static_cast<int>(v);
    }
#endif
    return SOMAXCONN;
}

std::uint16_t boundPort(SocketHandle s) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

std::uint16_t peerPort(SocketHandle s) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getpeername(static_cast<int>(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

int testReadiness(SocketHandle s, Readiness what) {
    // poll() on one descriptor: select()'s FD_SET would write outside the
    // set for descriptors of 1024 and above.
    pollfd p{};
    p.fd = static_cast<int>(s);
    switch (what) {
        case Readiness::Readable: p.events = POLLIN; break;
        case Readiness::Writable: p.events = POLLOUT; break;
        case Readiness::Exceptional: p.events = POLLPRI; break;
    }
    int n = poll(&p, 1, 0);
    if (n <= 0) return n;
    // Match select(): errors and hang-ups make a socket readable and
    // writable (the call that follows reports them); only urgent data is
    // an exceptional condition.
    short hits = what == Readiness::Exceptional
                     ? static_cast<short>(p.revents & POLLPRI)
                     : static_cast<short>(p.revents & (p.events | POLLERR | POLLHUP | POLLNVAL));
    return hits ? 1 : 0;
}

#ifdef __linux__
ReadinessSet openReadinessSet() {
    int fd = epoll_create1(EPOLL_CLOEXEC);
    return fd < 0 ? kNoReadinessSet : fd;
}

void closeReadinessSet(ReadinessSet set) {
    if (set != kNoReadinessSet) close(static_cast<int>(set));
}

bool watchSocket(ReadinessSet set, SocketHandle s) {
    if (set == kNoReadinessSet) return false;
    // Level-triggered: a socket stays in every look for as long as it has
    // something, exactly as a test of it would say.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLPRI;
    ev.data.fd = static_cast<int>(s);
    return epoll_ctl(static_cast<int>(set), EPOLL_CTL_ADD, static_cast<int>(s), &ev) == 0;
}

void unwatchSocket(ReadinessSet set, SocketHandle s) {
    if (set == kNoReadinessSet) return;
    epoll_event ev{};
    epoll_ctl(static_cast<int>(set), EPOLL_CTL_DEL, static_cast<int>(s), &ev);
}

bool watchWritable(ReadinessSet set, SocketHandle s, bool on) {
    if (set == kNoReadinessSet) return false;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLPRI | (on ? EPOLLOUT : 0u);
    ev.data.fd = static_cast<int>(s);
    return epoll_ctl(static_cast<int>(set), EPOLL_CTL_MOD, static_cast<int>(s), &ev) == 0;
}

int readyEvents(ReadinessSet set, ReadyEvent* events, int capacity) {
    if (set == kNoReadinessSet || capacity <= 0) return -1;
    // One call for the whole set: the caller's capacity covers every
    // socket it watches, so each ready one is reported exactly once.
    static thread_local std::vector<epoll_event> got;
    if (got.size() < static_cast<std::size_t>(capacity)) got.resize(static_cast<std::size_t>(capacity));
    int n = epoll_wait(static_cast<int>(set), got.data(), capacity, 0);
    if (n < 0) return -1;
    // Same reading as testReadiness: errors and hang-ups are readable (and
    // writable), urgent data is exceptional.
    for (int i = 0; i < n; ++i) {
        events[i].socket = got[i].data.fd;
        events[i].readable = (got[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0;
        events[i].exceptional = (got[i].events & EPOLLPRI) != 0;
        events[i].writable = (got[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0;
    }
    return n;
}
#else
// Other POSIX systems: no set; every socket is tested on its own.
ReadinessSet openReadinessSet() { return kNoReadinessSet; }
void closeReadinessSet(ReadinessSet) {}
bool watchSocket(ReadinessSet, SocketHandle) { return false; }
void unwatchSocket(ReadinessSet, SocketHandle) {}
bool watchWritable(ReadinessSet, SocketHandle, bool) { return false; }
int readyEvents(ReadinessSet, ReadyEvent*, int) { return -1; }
#endif

bool testReadinessMany(const SocketHandle* sockets, std::size_t count, Readiness what, int* results) {
    if (what == Readiness::Exceptional) {
        for (std::size_t i = 0; i < count; ++i) results[i] = testReadiness(sockets[i], what);
        return true;
    }
    const short wanted = what == Readiness::Readable ? POLLIN : POLLOUT;
    static thread_local std::vector<pollfd> fds;
    fds.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        fds[i].fd = static_cast<int>(sockets[i]);
        fds[i].events = wanted;
        fds[i].revents = 0;
    }
    if (count > 0 && poll(fds.data(), static_cast<nfds_t>(count), 0) < 0) return false;
    // As testReadiness: errors and hang-ups count as readable and writable.
    for (std::size_t i = 0; i < count; ++i)
        results[i] = (fds[i].revents & (wanted | POLLERR | POLLHUP | POLLNVAL)) ? 1 : 0;
    return true;
}

SocketHandle acceptConnection(SocketHandle listener, std::uint32_t& peerAddress) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
#ifdef __linux__
    // Both flags in the accepting call: three system calls fewer for each
    // of the thousands of connections a reconnect storm brings.
    int fd = accept4(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&addr), &len,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return kInvalidSocket;
#else
    int fd = accept(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&addr), &len);
    if (fd < 0) return kInvalidSocket;
    makeNonWaiting(fd);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
    peerAddress = addr.sin_addr.s_addr;
    return fd;
}

std::uint32_t loopbackAddress() { return htonl(INADDR_LOOPBACK); }

bool setNoDelay(SocketHandle s) {
    int one = 1;
    return setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

bool setSendBuffer(SocketHandle s, std::size_t bytes) {
    const int size = bytes > 0x40000000 ? 0x40000000 : static_cast<int>(bytes);
    return setsockopt(static_cast<int>(s), SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0;
}

IoResult sendUrgentByte(SocketHandle s, std::uint8_t byte) {
    return fromCall(send(static_cast<int>(s), &byte, 1, MSG_OOB | MSG_NOSIGNAL));
}

IoResult sendDatagram(SocketHandle s, const std::uint8_t* data, std::size_t size,
                      std::uint32_t address, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = address;
    addr.sin_port = htons(port);
    return fromCall(sendto(static_cast<int>(s), data, size, MSG_NOSIGNAL,
                           reinterpret_cast<sockaddr*>(&addr), sizeof addr));
}

IoResult sendBytes(SocketHandle s, const std::uint8_t* data, std::size_t size) {
    // MSG_NOSIGNAL: a peer that went away must not raise SIGPIPE.
    return fromCall(send(static_cast<int>(s), data, size, MSG_NOSIGNAL));
}

IoResult sendPieces(SocketHandle s, const SendPiece* pieces, std::size_t count) {
    iovec iov[kMaxSendPieces];
    if (count > kMaxSendPieces) count = kMaxSendPieces;
    for (std::size_t i = 0; i < count; ++i) {
        iov[i].iov_base = const_cast<std::uint8_t*>(pieces[i].data);
        iov[i].iov_len = pieces[i].size;
    }
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = count;
    return fromCall(sendmsg(static_cast<int>(s), &m, MSG_NOSIGNAL));
}

IoResult receiveBytes(SocketHandle s, std::uint8_t* data, std::size_t capacity) {
    return fromCall(recv(static_cast<int>(s), data, capacity, 0));
}

IoResult receiveDatagram(SocketHandle s, std::uint8_t* data, std::size_t capacity,
                         std::uint32_t& sourceAddress, std::uint16_t& sourcePort) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ssize_t n = recvfrom(static_cast<int>(s), data, capacity, MSG_TRUNC,
                         reinterpret_cast<sockaddr*>(&addr), &len);
    IoResult r = fromCall(n);
    sourceAddress = addr.sin_addr.s_addr;
    sourcePort = ntohs(addr.sin_port);
    // A datagram longer than the buffer is a failed receive, as on Winsock.
    if (r.ok && r.bytes > capacity) {
        r.ok = false;
        r.error = EMSGSIZE;
        r.bytes = 0;
    }
    return r;
}

bool connectTo(SocketHandle s, std::uint32_t ipv4NetworkOrder, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ipv4NetworkOrder;
    addr.sin_port = htons(port);
    if (connect(static_cast<int>(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    // An interrupted connect goes on in the background, like one in progress.
    return errno == EINPROGRESS || errno == EINTR;
}

int pendingError(SocketHandle s) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

void closeSocket(SocketHandle s) {
    if (s != kInvalidSocket) close(static_cast<int>(s));
}

int lastSocketError() { return errno; }

std::string socketErrorText(int code) { return std::strerror(code); }

}  // namespace platform
