// Control side of the in-memory socket layer that replaces net_posix.cpp in
// the fuzz build. The server calls the ordinary platform:: functions; a
// fuzz target plays the peers through these: it queues connections and
// their bytes, closes or resets them, stops them reading, raises urgent
// data and delivers datagrams. Nothing here touches the OS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/net.h"

namespace fakenet {

// Follows a byte stream the server wrote and checks that it is a sequence
// of frames: a uint16 little-endian length >= 1, then that many bytes whose
// first is a server message type (1..9).
class FrameChecker {
public:
    void feed(const std::uint8_t* data, std::size_t size);
    // True when no bad frame was seen and the stream ends between frames.
    bool complete() const { return !bad && headerHave == 0 && payloadLeft == 0; }
    bool bad = false;
    std::string problem;      // what was wrong, for the crash report
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;

private:
    std::uint8_t header[2] = {};
    int headerHave = 0;
    std::size_t payloadLeft = 0;
    bool atTypeByte = false;
};

// One accepted (or still pending) connection, seen from the peer's side.
struct Connection {
    std::uint32_t peerAddress = 0;        // network byte order
    std::uint16_t port = 0;               // the listener's port it is for; 0 = any
    platform::SocketHandle handle = platform::kInvalidSocket;  // the server's end
    bool accepted = false;
    bool serverClosed = false;            // the server called closeSocket
    std::deque<std::uint8_t> toServer;    // sent by the peer, not yet received
    bool peerClosed = false;              // orderly end: recv gives 0 once drained
    bool peerReset = false;               // recv and send fail
    bool urgent = false;                  // exceptional condition pending
    bool writable = true;                 // false: the peer stopped reading
    std::size_t sendLimit = 0;            // > 0: most bytes one send takes
    FrameChecker sent;                    // everything the server sent
};

// Forgets every socket, connection and datagram (between fuzz inputs).
void reset();

// Queues a connection for the listener on `port` (0: whichever listener
// accepts first); returns its index.
std::size_t addPendingConnection(std::uint32_t peerAddress, std::uint16_t port = 0);
std::size_t connectionCount();
Connection& connection(std::size_t index);

// Bytes from the peer; ignored once the server has closed the connection.
void peerSend(std::size_t index, const std::uint8_t* data, std::size_t size);
void peerClose(std::size_t index);
void peerReset(std::size_t index);

// A datagram for the server's UDP socket.
void queueDatagram(const std::uint8_t* data, std::size_t size, std::uint32_t sourceAddress,
                   std::uint16_t sourcePort);

// How the fake readiness sets (openReadinessSet ...) behave from now on:
// like epoll, every look failing, or refusing to watch another socket.
enum class SetBehaviour { Works, LooksFail, WatchFails };
void setReadinessSetBehaviour(SetBehaviour b);
SetBehaviour readinessSetBehaviour();

// Counters of what the server did, for a target's own checks.
struct Stats {
    std::uint64_t datagramsSent = 0;
    std::uint64_t urgentBytesSent = 0;
    std::size_t openSockets = 0;
};
Stats stats();

// 127.0.0.1 in network byte order, as the server stores addresses.
std::uint32_t loopback();
// a.b.c.d in network byte order.
std::uint32_t address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);

}  // namespace fakenet
