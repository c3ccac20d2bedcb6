// Sockets as the server needs them: IPv4 only, non-waiting, readiness
// tested one socket at a time or read for many at once from a set. One
// implementation per OS (net_posix.cpp, net_windows.cpp); nothing outside
// src/platform/ includes an OS socket header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Wide enough for a POSIX descriptor and a Winsock SOCKET.
using SocketHandle = std::intptr_t;
constexpr SocketHandle kInvalidSocket = -1;

// What a readiness test asks about one socket.
enum class Readiness { Readable, Writable, Exceptional };

// Outcome of one send/recv call. `bytes` is valid when ok; a call that would
// have waited is reported as wouldBlock, never as an error.
struct IoResult {
    bool ok = false;
    bool wouldBlock = false;
    std::size_t bytes = 0;
    int error = 0;  // OS error code when !ok && !wouldBlock
};

// Winsock start-up on Windows; nothing on POSIX. Result may be ignored.
bool startNetworking();

SocketHandle openTcpSocket();
SocketHandle openUdpSocket();
// The listener's address-reuse option: SO_REUSEADDR on POSIX, so a restart
// can bind while old connections linger; SO_EXCLUSIVEADDRUSE on Windows,
// where lingering connections never block a bind and SO_REUSEADDR would let
// another process take the port over.
bool setAddressReuse(SocketHandle s);
// Bind to every local IPv4 address; port 0 picks an ephemeral port.
bool bindAnyAddress(SocketHandle s, std::uint16_t port);
// Bind to one local IPv4 address (network byte order); 0 is every address.
bool bindToAddress(SocketHandle s, std::uint32_t ipv4NetworkOrder, std::uint16_t port);
bool listenOn(SocketHandle s, int backlog);
// The longest listen queue the system grants (net.core.somaxconn on Linux,
// SOMAXCONN elsewhere): a restart is followed by every player reconnecting
// at once, and a connection the queue cannot hold waits a SYN retry of 1 s
// or more.
int maxListenBacklog();
// The port a bound socket ended up on (host byte order), 0 on failure.
std::uint16_t boundPort(SocketHandle s);
// The remote port of a connected socket (host byte order), 0 on failure.
std::uint16_t peerPort(SocketHandle s);

// One zero-time-out readiness test on one socket: > 0 ready, 0 nothing,
// < 0 the test itself failed.
int testReadiness(SocketHandle s, Readiness what);

// A set of sockets whose readability and exceptional conditions are read
// in one call, so that a pass over many idle connections costs one system
// call instead of one per socket: epoll, level-triggered, on Linux. Where
// the platform has none, openReadinessSet gives kNoReadinessSet and the
// caller tests each socket on its own.
using ReadinessSet = std::intptr_t;
constexpr ReadinessSet kNoReadinessSet = -1;

// What one socket of a set reported. `readable` and `exceptional` mean what
// testReadiness would have answered for Readable and Exceptional at the
// moment of the look (an error or hang-up reads as readable); `writable`
// the same for Writable, reported only for a socket watched for it
// (watchWritable).
struct ReadyEvent {
    SocketHandle socket = kInvalidSocket;
    bool readable = false;
    bool exceptional = false;
    bool writable = false;
};

ReadinessSet openReadinessSet();
void closeReadinessSet(ReadinessSet set);
// Adds a socket for readability and exceptional conditions; false when the
// set could not take it.
bool watchSocket(ReadinessSet set, SocketHandle s);
// Removes a socket before it is closed.
void unwatchSocket(ReadinessSet set, SocketHandle s);
// Adds writability to what the set reports of a watched socket (on), or
// takes it away again: a socket whose output waits for room is then seen
// in the look once it has some. False when the set could not change it.
bool watchWritable(ReadinessSet set, SocketHandle s, bool on);
// One zero-time-out look at the whole set: fills events with the sockets
// that are readable or exceptional now, at most capacity of them. Returns
// their number, or < 0 when the look itself failed.
int readyEvents(ReadinessSet set, ReadyEvent* events, int capacity);

// Readability or writability of many sockets in one call (poll on POSIX):
// results[i] is what testReadiness(sockets[i], what) would give. False when
// the call failed as a whole; the caller then tests each socket on its own.
bool testReadinessMany(const SocketHandle* sockets, std::size_t count, Readiness what, int* results);

// Accepts one pending connection, made non-waiting. peerAddress is the
// remote IPv4 address in network byte order. kInvalidSocket on failure or
// when nothing is pending.
SocketHandle acceptConnection(SocketHandle listener, std::uint32_t& peerAddress);

// 127.0.0.1 in network byte order.
std::uint32_t loopbackAddress();
// Small writes go out at once instead of being gathered (TCP_NODELAY).
bool setNoDelay(SocketHandle s);
// Fixes how much the system holds unsent for the socket (SO_SNDBUF), in
// place of the system's own growing buffer.
bool setSendBuffer(SocketHandle s, std::size_t bytes);

IoResult sendBytes(SocketHandle s, const std::uint8_t* data, std::size_t size);
// One piece of a gathered send.
struct SendPiece {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};
// The pieces in order as one send call (sendmsg, WSASend): the socket takes
// a prefix of their bytes, as sendBytes of them joined would. At most
// kMaxSendPieces pieces.
constexpr std::size_t kMaxSendPieces = 64;
IoResult sendPieces(SocketHandle s, const SendPiece* pieces, std::size_t count);
// One byte of out-of-band data, which the peer sees as an exceptional
// condition.
IoResult sendUrgentByte(SocketHandle s, std::uint8_t byte);
IoResult receiveBytes(SocketHandle s, std::uint8_t* data, std::size_t capacity);
// One datagram to address (network byte order) and port (host order).
IoResult sendDatagram(SocketHandle s, const std::uint8_t* data, std::size_t size,
                      std::uint32_t address, std::uint16_t port);
// One datagram; sourceAddress in network byte order, sourcePort in host order.
// A datagram longer than capacity is a failed receive (its bytes are lost).
// On Windows a refused earlier send of this socket (ICMP port-unreachable)
// reads as an empty datagram, never as an error.
IoResult receiveDatagram(SocketHandle s, std::uint8_t* data, std::size_t capacity,
                         std::uint32_t& sourceAddress, std::uint16_t& sourcePort);

// Starts a connection to an IPv4 address (network byte order) and port
// (host order) without waiting; for tools, the server never connects. True
// when it is established or under way: the socket turns writable (or, on
// Winsock, exceptional) once it is settled, and pendingError says how.
bool connectTo(SocketHandle s, std::uint32_t ipv4NetworkOrder, std::uint16_t port);
// The error a settled connection attempt left on the socket; 0 = connected.
int pendingError(SocketHandle s);

void closeSocket(SocketHandle s);

// The last socket error of this thread (errno / WSAGetLastError).
int lastSocketError();
// Human-readable text for a socket error code.
std::string socketErrorText(int code);

}  // namespace platform
