#include "platform/net.h"

// winsock2.h must come before windows.h, which would pull in the old
// winsock.h otherwise.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <string>

#include "platform/error_text_windows.h"

namespace platform {
namespace {

SOCKET raw(SocketHandle s) { return static_cast<SOCKET>(s); }

bool makeNonWaiting(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

SocketHandle openSocket(int type, int protocol) {
    // No handle inheritance: a child process must not keep our port open.
    SOCKET s = WSASocketW(AF_INET, type, protocol, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return kInvalidSocket;
    // A pass never waits: even a "writable" socket may not take 16 KiB.
    makeNonWaiting(s);
    return static_cast<SocketHandle>(s);
}

IoResult fromCall(int n) {
    IoResult r;
    if (n != SOCKET_ERROR) {
        r.ok = true;
        r.bytes = static_cast<std::size_t>(n);
        return r;
    }
    int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK || err == WSAEINTR || err == WSAEINPROGRESS)
        r.wouldBlock = true;  // try again next pass
    else
        r.error = err;
    return r;
}

// Winsock takes int lengths; one call never moves more than this.
int callLength(std::size_t size) {
    constexpr std::size_t kMax = 1u << 30;
    return static_cast<int>(size < kMax ? size : kMax);
}

}  // namespace

bool startNetworking() {
    // Winsock counts start-ups; once per process is enough, however many
    // servers a process builds.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

SocketHandle openTcpSocket() {
    startNetworking();
    return openSocket(SOCK_STREAM, IPPROTO_TCP);
}

SocketHandle openUdpSocket() {
    startNetworking();
    SocketHandle s = openSocket(SOCK_DGRAM, IPPROTO_UDP);
    if (s != kInvalidSocket) {
        // Without this, an ICMP port-unreachable for a datagram this socket
        // sent makes a later recvfrom fail with WSAECONNRESET. The datagram
        // receive below also reads that error as an empty datagram, in case
        // the option is not supported.
        BOOL reportResets = FALSE;
        DWORD returned = 0;
        WSAIoctl(raw(s), SIO_UDP_CONNRESET, &reportResets, sizeof reportResets, nullptr, 0,
                 &returned, nullptr, nullptr);
    }
    return s;
}

bool setAddressReuse(SocketHandle s) {
    // SO_REUSEADDR here would let another process bind the same port and
    // take over its connections. Rebinding a port whose old connections
    // linger needs no option on Windows; exclusive use keeps others off.
    BOOL one = TRUE;
    return setsockopt(raw(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
                      sizeof one) == 0;
}

bool bindAnyAddress(SocketHandle s, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    return bind(raw(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool bindToAddress(SocketHandle s, std::uint32_t ipv4NetworkOrder, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ipv4NetworkOrder;
    addr.sin_port = htons(port);
    return bind(raw(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool listenOn(SocketHandle s, int backlog) { return listen(raw(s), backlog) == 0; }

// Winsock reads SOMAXCONN as "the provider's own maximum".
int maxListenBacklog() { return SOMAXCONN; }

std::uint16_t boundPort(SocketHandle s) {
    sockaddr_in addr{};
    int len = sizeof addr;
    if (getsockname(raw(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

std::uint16_t peerPort(SocketHandle s) {
    sockaddr_in addr{};
    int len = sizeof addr;
    if (getpeername(raw(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

int testReadiness(SocketHandle s, Readiness what) {
    // A Winsock fd_set is a list of handles, not a bit map, so a set of one
    // is safe whatever the handle's value; the first argument is ignored.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(raw(s), &set);
    timeval zero{0, 0};
    fd_set* readSet = what == Readiness::Readable ? &set : nullptr;
    fd_set* writeSet = what == Readiness::Writable ? &set : nullptr;
    fd_set* exceptSet = what == Readiness::Exceptional ? &set : nullptr;
    int n = select(0, readSet, writeSet, exceptSet, &zero);
    return n == SOCKET_ERROR ? -1 : n;
}

// No readiness set here: the server tests each socket on its own, as it
// always has on this platform.
ReadinessSet openReadinessSet() { return kNoReadinessSet; }
void closeReadinessSet(ReadinessSet) {}
bool watchSocket(ReadinessSet, SocketHandle) { return false; }
void unwatchSocket(ReadinessSet, SocketHandle) {}
bool watchWritable(ReadinessSet, SocketHandle, bool) { return false; }
int readyEvents(ReadinessSet, ReadyEvent*, int) { return -1; }

// One test per socket: select() on a set of many would cap their number.
bool testReadinessMany(const SocketHandle* sockets, std::size_t count, Readiness what, int* results) {
    for (std::size_t i = 0; i < count; ++i) results[i] = testReadiness(sockets[i], what);
    return true;
}

SocketHandle acceptConnection(SocketHandle listener, std::uint32_t& peerAddress) {
    sockaddr_in addr{};
    int len = sizeof addr;
    SOCKET s = accept(raw(listener), reinterpret_cast<sockaddr*>(&addr), &len);
    if (s == INVALID_SOCKET) return kInvalidSocket;
    // An accepted socket inherits the listener's non-waiting mode; say so
    // anyway rather than rely on it.
    makeNonWaiting(s);
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    peerAddress = addr.sin_addr.s_addr;
    return static_cast<SocketHandle>(s);
}

std::uint32_t loopbackAddress() { return htonl(INADDR_LOOPBACK); }

bool connectTo(SocketHandle s, std::uint32_t ipv4NetworkOrder, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ipv4NetworkOrder;
    addr.sin_port = htons(port);
    if (connect(raw(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    // A non-waiting connect reports WSAEWOULDBLOCK where POSIX says
    // EINPROGRESS; a failed attempt later shows in the exception set.
    return WSAGetLastError() == WSAEWOULDBLOCK;
}

int pendingError(SocketHandle s) {
    int err = 0;
    int len = sizeof err;
    if (getsockopt(raw(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
        return WSAGetLastError();
    return err;
}

bool setNoDelay(SocketHandle s) {
    BOOL one = TRUE;
    return setsockopt(raw(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                      sizeof one) == 0;
}

bool setSendBuffer(SocketHandle s, std::size_t bytes) {
    const int size = bytes > 0x40000000 ? 0x40000000 : static_cast<int>(bytes);
    return setsockopt(raw(s), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size),
                      sizeof size) == 0;
}

IoResult sendBytes(SocketHandle s, const std::uint8_t* data, std::size_t size) {
    // Winsock raises no signal for a peer that went away.
    return fromCall(send(raw(s), reinterpret_cast<const char*>(data), callLength(size), 0));
}

IoResult sendPieces(SocketHandle s, const SendPiece* pieces, std::size_t count) {
    WSABUF bufs[kMaxSendPieces];
    if (count > kMaxSendPieces) count = kMaxSendPieces;
    for (std::size_t i = 0; i < count; ++i) {
        bufs[i].buf = reinterpret_cast<char*>(const_cast<std::uint8_t*>(pieces[i].data));
        bufs[i].len = static_cast<ULONG>(callLength(pieces[i].size));
    }
    DWORD sent = 0;
    if (WSASend(raw(s), bufs, static_cast<DWORD>(count), &sent, 0, nullptr, nullptr) == SOCKET_ERROR)
        return fromCall(SOCKET_ERROR);
    return fromCall(static_cast<int>(sent));
}

IoResult sendUrgentByte(SocketHandle s, std::uint8_t byte) {
    char c = static_cast<char>(byte);
    return fromCall(send(raw(s), &c, 1, MSG_OOB));
}

IoResult receiveBytes(SocketHandle s, std::uint8_t* data, std::size_t capacity) {
    return fromCall(recv(raw(s), reinterpret_cast<char*>(data), callLength(capacity), 0));
}

IoResult sendDatagram(SocketHandle s, const std::uint8_t* data, std::size_t size,
                      std::uint32_t address, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = address;
    addr.sin_port = htons(port);
    return fromCall(sendto(raw(s), reinterpret_cast<const char*>(data), callLength(size), 0,
                           reinterpret_cast<sockaddr*>(&addr), sizeof addr));
}

IoResult receiveDatagram(SocketHandle s, std::uint8_t* data, std::size_t capacity,
                         std::uint32_t& sourceAddress, std::uint16_t& sourcePort) {
    sockaddr_in addr{};
    int len = sizeof addr;
    int n = recvfrom(raw(s), reinterpret_cast<char*>(data), callLength(capacity), 0,
                     reinterpret_cast<sockaddr*>(&addr), &len);
    IoResult r = fromCall(n);
    sourceAddress = addr.sin_addr.s_addr;
    sourcePort = ntohs(addr.sin_port);
    if (!r.ok && r.error == WSAECONNRESET) {
        // An earlier datagram of ours was refused; nothing arrived. Reported
        // as a datagram with no bytes so the caller reads on.
        r = IoResult{};
        r.ok = true;
    }
    // WSAEMSGSIZE (a datagram longer than the buffer, its rest dropped)
    // stays a failed receive, as the POSIX layer reports it too.
    return r;
}

void closeSocket(SocketHandle s) {
    if (s != kInvalidSocket) closesocket(raw(s));
}

int lastSocketError() { return WSAGetLastError(); }

std::string socketErrorText(int code) {
    // System messages end in ".\r\n"; the caller adds its own line end.
    std::string out = systemMessage(static_cast<unsigned long>(code));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    if (out.empty()) out = "Winsock error " + std::to_string(code);
    return out;
}

}  // namespace platform
