// The platform socket layer in memory: every function of platform/net.h,
// driven by the control functions of fake_net.h. Single-threaded, like the
// server.
#include "support/fake_net.h"

#include <cerrno>
#include <cstring>
#include <map>

namespace fakenet {
namespace {

// The kind set when a handle is opened decides which calls work on it and where its data lives. A
// Tcp socket can only listen and hand out pending connections, a Udp socket reads the one shared
// datagram queue, and a Connection, made only by acceptConnection, leads to a record in
// State::connections.
enum class Kind { Tcp, Udp, Connection };

// What one open handle stands for. It is erased on close, while the Connection record it points to
// stays, so a connection can still be inspected after the server has closed it.
struct Socket {
    Kind kind = Kind::Tcp;
    std::uint16_t port = 0;
    bool bound = false;
    bool listening = false;
    // Index into State::connections, meaningful only when kind is Connection. For other kinds it
    // stays 0, which is also a valid index, so check the kind first, as connectionOf does.
    std::size_t connection = 0;  // Kind::Connection
};

// One queued packet with its sender. There is no destination field, so whichever Udp socket reads
// first gets it.
struct Datagram {
    std::vector<std::uint8_t> bytes;
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

// Everything the fake knows, in one object, so that reset can replace it whole. Handles lead to
// sockets, sockets lead by index to connections, and pending holds indexes into the same
// connections.
struct State {
    std::map<platform::SocketHandle, Socket> sockets;
    // Handles only count up and are not reused after a close, so a stale handle is not found
    // rather than reaching a newer socket.
    platform::SocketHandle nextHandle = 3;
    std::deque<Connection> connections;  // deque: references stay valid
    std::deque<std::size_t> pending;     // not yet accepted, in order
    std::deque<Datagram> datagrams;
    std::uint16_t nextEphemeralPort = 40000;
    // Set by the calls that fail and left alone by those that succeed, so it means something only
    // right after a failure. A would-block result from wouldBlock does not touch it.
    int lastError = 0;
    Stats stats;
    // Each set's sockets, and whether each is watched for writability.
    std::map<platform::ReadinessSet, std::map<platform::SocketHandle, bool>> sets;
    platform::ReadinessSet nextSetId = 1;
    SetBehaviour setBehaviour = SetBehaviour::Works;
};

State& state() {
    static State s;
    return s;
}

// Null for a handle that was never opened or is already closed. The pointer stays good while other
// sockets are opened or closed, because map nodes do not move, but not once this socket itself is
// closed.
Socket* find(platform::SocketHandle s) {
    auto it = state().sockets.find(s);
    return it == state().sockets.end() ? nullptr : &it->second;
}

platform::SocketHandle open(Kind kind) {
    State& st = state();
    platform::SocketHandle h = st.nextHandle++;
    Socket s;
    s.kind = kind;
    st.sockets[h] = s;
    return h;
}

// Puts the code both in the result and in lastError, so a caller sees the same error whichever of
// the two it reads.
platform::IoResult failure(int error) {
    state().lastError = error;
    platform::IoResult r;
    r.error = error;
    return r;
}

platform::IoResult wouldBlock() {
    platform::IoResult r;
    r.wouldBlock = true;
    return r;
}

platform::IoResult done(std::size_t bytes) {
    platform::IoResult r;
    r.ok = true;
    r.bytes = bytes;
    return r;
}

// The first connection waiting for the listener on `port`.
std::deque<std::size_t>::iterator pendingFor(std::uint16_t port) {
    State& st = state();
    for (auto it = st.pending.begin(); it != st.pending.end(); ++it) {
        const std::uint16_t wanted = st.connections[*it].port;
        // A connection added with port 0 goes to whichever listener asks first. With pending ports
        // 7000, 0 and 8000, a listener on 8000 gets the second entry, because the search runs in
        // arrival order.
        if (wanted == 0 || wanted == port) return it;
    }
    return st.pending.end();
}

// Null for an unknown handle as well as for a listener or Udp socket, so the stream calls turn all
// of these into one failure.
Connection* connectionOf(platform::SocketHandle s) {
    Socket* sock = find(s);
    if (!sock || sock->kind != Kind::Connection) return nullptr;
    return &state().connections[sock->connection];
}

}  // namespace

// Follows the byte stream the server sends and checks its framing: a two-byte length, low byte
// first, then that many bytes, the first of which is a type from 1 to 9. Position is kept in
// members between calls, so a frame may be split anywhere. For example 03 00 05 AA BB is one frame
// with payload length 3 and type 5.
void FrameChecker::feed(const std::uint8_t* data, std::size_t size) {
    // Counts all bytes handed over, even those after a framing error, when the loop below no
    // longer runs.
    bytes += size;
    // The first error sticks: once bad is set the later bytes are not parsed, since frame
    // boundaries can no longer be known.
    for (std::size_t i = 0; i < size && !bad;) {
        if (payloadLeft == 0) {
            header[headerHave++] = data[i++];
            // The header may be cut between its two bytes; headerHave remembers the first one
            // until the next byte or the next call.
            if (headerHave < 2) continue;
            headerHave = 0;
            // Low byte first: 2C 01 gives 44 + 256 = 300.
            payloadLeft = header[0] | static_cast<std::size_t>(header[1]) << 8;
            if (payloadLeft == 0) {
                bad = true;
                problem = "frame of length 0 after " + std::to_string(frames) + " frames";
                return;
            }
            atTypeByte = true;
            continue;
        }
        // The type byte is looked at but not consumed here, because it counts as part of the
        // payload length and is skipped with the rest below.
        if (atTypeByte) {
            atTypeByte = false;
            if (data[i] < 1 || data[i] > 9) {
                bad = true;
                problem = "frame " + std::to_string(frames) + " has type " + std::to_string(data[i]);
                return;
            }
        }
        // Skips to the end of the payload or of this buffer, whichever comes first. With 300 bytes
        // left and 100 in the buffer, 200 stay owed to the next call, and the frame is counted
        // only when that reaches 0.
        std::size_t take = size - i < payloadLeft ? size - i : payloadLeft;
        i += take;
        payloadLeft -= take;
        if (payloadLeft == 0) ++frames;
    }
}

// Drops all sockets, connections, sets and counters, and handle numbers start again. References
// obtained from connection() and handles from before must not be used afterwards.
void reset() { state() = State(); }

void setReadinessSetBehaviour(SetBehaviour b) { state().setBehaviour = b; }
SetBehaviour readinessSetBehaviour() { return state().setBehaviour; }

// Queues a client for acceptConnection and returns its index, which names it in the other control
// functions before and after the accept. Indexes stay the same until reset, because connections
// are never removed one by one.
std::size_t addPendingConnection(std::uint32_t peerAddress, std::uint16_t port) {
    State& st = state();
    st.connections.emplace_back();
    st.connections.back().peerAddress = peerAddress;
    st.connections.back().port = port;
    st.pending.push_back(st.connections.size() - 1);
    return st.connections.size() - 1;
}

std::size_t connectionCount() { return state().connections.size(); }

// Throws std::out_of_range for an index that was never added, and so do the peer functions that go
// through it.
Connection& connection(std::size_t index) { return state().connections.at(index); }

void peerSend(std::size_t index, const std::uint8_t* data, std::size_t size) {
    Connection& c = connection(index);
    // Bytes sent after either side has closed, or after a reset, are dropped silently. Sending
    // before the accept is fine: they wait in toServer.
    if (c.serverClosed || c.peerClosed || c.peerReset) return;
    c.toServer.insert(c.toServer.end(), data, data + size);
}

// Leaves unread bytes in place, so the server reads those first and only then sees the end of the
// stream.
void peerClose(std::size_t index) { connection(index).peerClosed = true; }

void peerReset(std::size_t index) {
    Connection& c = connection(index);
    c.peerReset = true;
    // Unlike a close, a reset discards what the server has not read yet, and its next receive
    // fails at once.
    c.toServer.clear();
}

void queueDatagram(const std::uint8_t* data, std::size_t size, std::uint32_t sourceAddress,
                   std::uint16_t sourcePort) {
    state().datagrams.push_back(Datagram{std::vector<std::uint8_t>(data, data + size),
                                         sourceAddress, sourcePort});
}

Stats stats() {
    Stats s = state().stats;
    // The open socket count is taken from the table at the time of the call and filled into the
    // copy; the stored counters are left as they are.
    s.openSockets = state().sockets.size();
    return s;
}

std::uint32_t address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t bytes[4] = {a, b, c, d};
    std::uint32_t v = 0;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

std::uint32_t loopback() { return address(127, 0, 0, 1); }

}  // namespace fakenet

namespace platform {

using fakenet::Connection;

bool startNetworking() { return true; }

SocketHandle openTcpSocket() { return fakenet::open(fakenet::Kind::Tcp); }
SocketHandle openUdpSocket() { return fakenet::open(fakenet::Kind::Udp); }

bool setAddressReuse(SocketHandle s) { return fakenet::find(s) != nullptr; }

// A socket can be bound once; a second attempt fails with EINVAL, as does an unknown handle.
bool bindAnyAddress(SocketHandle s, std::uint16_t port) {
    fakenet::Socket* sock = fakenet::find(s);
    if (!sock || sock->bound) {
        fakenet::state().lastError = EINVAL;
        return false;
    }
    // Two sockets of one kind may not share a port.
    for (const auto& [h, other] : fakenet::state().sockets) {
        // Only the same kind clashes, so a Tcp and a Udp socket can both hold one port, and
        // accepted connections, which carry their listener's port, do not block it.
        if (h != s && other.bound && other.kind == sock->kind && port != 0 && other.port == port) {
            fakenet::state().lastError = EADDRINUSE;
            return false;
        }
    }
    // Port 0 asks for any port and takes the next number from 40000 up; boundPort tells the caller
    // which one it got.
    sock->port = port ? port : fakenet::state().nextEphemeralPort++;
    sock->bound = true;
    return true;
}

int maxListenBacklog() { return 4096; }

bool bindToAddress(SocketHandle s, std::uint32_t /*ipv4NetworkOrder*/, std::uint16_t port) {
    return bindAnyAddress(s, port);
}

bool listenOn(SocketHandle s, int /*backlog*/) {
    fakenet::Socket* sock = fakenet::find(s);
    // Needs a Tcp socket that is already bound, because pending connections are matched to the
    // listener by its port.
    if (!sock || sock->kind != fakenet::Kind::Tcp || !sock->bound) {
        fakenet::state().lastError = EINVAL;
        return false;
    }
    sock->listening = true;
    return true;
}

std::uint16_t boundPort(SocketHandle s) {
    fakenet::Socket* sock = fakenet::find(s);
    return sock && sock->bound ? sock->port : 0;
}

// Returns 1 for ready, 0 for not ready and -1 for an unknown handle. It only looks and takes
// nothing from a queue, so the answer stays the same until someone reads, accepts or changes the
// state.
int testReadiness(SocketHandle s, Readiness what) {
    fakenet::Socket* sock = fakenet::find(s);
    if (!sock) {
        fakenet::state().lastError = EBADF;
        return -1;
    }
    switch (sock->kind) {
        case fakenet::Kind::Tcp:
            if (what == Readiness::Readable && sock->listening)
                return fakenet::pendingFor(sock->port) == fakenet::state().pending.end() ? 0 : 1;
            return 0;
        case fakenet::Kind::Udp:
            if (what == Readiness::Readable) return fakenet::state().datagrams.empty() ? 0 : 1;
            if (what == Readiness::Writable) return 1;
            return 0;
        case fakenet::Kind::Connection: {
            const Connection& c = fakenet::state().connections[sock->connection];
            switch (what) {
                case Readiness::Readable:
                    // A close or reset counts as readable even with no bytes waiting, so that the
                    // server calls receiveBytes and finds out.
                    return !c.toServer.empty() || c.peerClosed || c.peerReset ? 1 : 0;
                // A reset connection is reported writable even when writable is off, so a server
                // waiting to send gets the EPIPE instead of waiting on.
                case Readiness::Writable: return c.writable || c.peerReset ? 1 : 0;
                case Readiness::Exceptional: return c.urgent ? 1 : 0;
            }
        }
    }
    return 0;
}

ReadinessSet openReadinessSet() {
    fakenet::State& st = fakenet::state();
    ReadinessSet id = st.nextSetId++;
    // The lookup itself creates the empty entry; without it the other set calls would treat the id
    // as unknown.
    st.sets[id];
    return id;
}

void closeReadinessSet(ReadinessSet set) { fakenet::state().sets.erase(set); }

bool watchSocket(ReadinessSet set, SocketHandle s) {
    fakenet::State& st = fakenet::state();
    auto it = st.sets.find(set);
    if (it == st.sets.end() || !fakenet::find(s)) return false;
    if (st.setBehaviour == fakenet::SetBehaviour::WatchFails) return false;
    // Starts without write interest. Adding a socket already in the set changes nothing, so its
    // write interest is kept.
    it->second.emplace(s, false);
    return true;
}

void unwatchSocket(ReadinessSet set, SocketHandle s) {
    auto it = fakenet::state().sets.find(set);
    if (it != fakenet::state().sets.end()) it->second.erase(s);
}

bool watchWritable(ReadinessSet set, SocketHandle s, bool on) {
    auto it = fakenet::state().sets.find(set);
    if (it == fakenet::state().sets.end()) return false;
    auto watched = it->second.find(s);
    if (watched == it->second.end()) return false;
    watched->second = on;
    return true;
}

// Level-triggered: sockets are tested afresh on each call, in handle order, and reported as long
// as they stay ready. Returns how many events were filled in, at most capacity, or -1 when the set
// is unknown or set to fail.
int readyEvents(ReadinessSet set, ReadyEvent* events, int capacity) {
    fakenet::State& st = fakenet::state();
    auto it = st.sets.find(set);
    if (it == st.sets.end() || st.setBehaviour == fakenet::SetBehaviour::LooksFail) {
        st.lastError = EBADF;
        return -1;
    }
    int n = 0;
    for (const auto& [s, forWriting] : it->second) {
        if (n >= capacity) break;
        // A closed socket left in the set is a caller's fault: reported as
        // an error condition, as epoll would keep an fd that was dup'ed.
        bool known = fakenet::find(s) != nullptr;
        bool readable = !known || testReadiness(s, Readiness::Readable) > 0;
        bool exceptional = known && testReadiness(s, Readiness::Exceptional) > 0;
        // Writability is reported for a known socket only after watchWritable turned it on;
        // otherwise a connection that can take data would show up in each call.
        bool writable = !known || (forWriting && testReadiness(s, Readiness::Writable) > 0);
        if (!readable && !exceptional && !writable) continue;
        events[n].socket = s;
        events[n].readable = readable;
        events[n].exceptional = exceptional;
        events[n].writable = writable;
        ++n;
    }
    return n;
}

// One test per socket, through testReadiness above; fails as a whole while
// the readiness looks are set to fail, so the callers' fallback is reached.
bool testReadinessMany(const SocketHandle* sockets, std::size_t count, Readiness what, int* results) {
    if (fakenet::state().setBehaviour == fakenet::SetBehaviour::LooksFail) return false;
    for (std::size_t i = 0; i < count; ++i) results[i] = testReadiness(sockets[i], what);
    return true;
}

// Takes the first fitting pending connection and gives it a handle of its own. An unknown or
// non-listening handle ends the same way as an empty queue, with EAGAIN. peerAddress is written
// only on success.
SocketHandle acceptConnection(SocketHandle listener, std::uint32_t& peerAddress) {
    fakenet::Socket* sock = fakenet::find(listener);
    fakenet::State& st = fakenet::state();
    auto waiting = sock && sock->listening ? fakenet::pendingFor(sock->port) : st.pending.end();
    if (waiting == st.pending.end()) {
        st.lastError = EAGAIN;
        return kInvalidSocket;
    }
    // The index must be copied out before the erase, which invalidates the iterator.
    std::size_t index = *waiting;
    st.pending.erase(waiting);
    // Opening adds to the socket map, yet sock remains valid for the port copied below, because
    // map insertion does not move existing entries.
    SocketHandle h = fakenet::open(fakenet::Kind::Connection);
    fakenet::Socket& s = st.sockets[h];
    s.connection = index;
    s.bound = true;
    s.port = sock->port;
    Connection& c = st.connections[index];
    c.handle = h;
    c.accepted = true;
    peerAddress = c.peerAddress;
    return h;
}

std::uint32_t loopbackAddress() { return fakenet::loopback(); }

std::uint16_t peerPort(SocketHandle s) {
    Connection* c = fakenet::connectionOf(s);
    return c ? static_cast<std::uint16_t>(40000 + c->handle % 1000) : 0;
}

bool setNoDelay(SocketHandle s) { return fakenet::connectionOf(s) != nullptr; }
bool setSendBuffer(SocketHandle s, std::size_t) { return fakenet::connectionOf(s) != nullptr; }

IoResult sendBytes(SocketHandle s, const std::uint8_t* data, std::size_t size) {
    Connection* c = fakenet::connectionOf(s);
    if (!c) return fakenet::failure(ENOTCONN);
    if (c->peerReset) return fakenet::failure(EPIPE);
    if (!c->writable) return fakenet::wouldBlock();
    // A sendLimit of 0 means no limit. Otherwise it caps each call, forcing short writes: with a
    // limit of 10, a send of 25 takes three calls, 10, 10 and 5.
    std::size_t n = c->sendLimit && c->sendLimit < size ? c->sendLimit : size;
    c->sent.feed(data, n);
    return fakenet::done(n);
}

IoResult sendPieces(SocketHandle s, const SendPiece* pieces, std::size_t count) {
    Connection* c = fakenet::connectionOf(s);
    if (!c) return fakenet::failure(ENOTCONN);
    if (c->peerReset) return fakenet::failure(EPIPE);
    if (!c->writable) return fakenet::wouldBlock();
    // The limit covers the whole call, not each piece. With a limit of 10 and pieces of 6 and 8
    // bytes, 6 and then 4 are taken and the result says 10, so the caller must resume inside the
    // second piece.
    std::size_t room = c->sendLimit ? c->sendLimit : static_cast<std::size_t>(-1);
    std::size_t n = 0;
    for (std::size_t i = 0; i < count && room > 0; ++i) {
        const std::size_t take = pieces[i].size < room ? pieces[i].size : room;
        c->sent.feed(pieces[i].data, take);
        n += take;
        room -= take;
    }
    return fakenet::done(n);
}

IoResult sendUrgentByte(SocketHandle s, std::uint8_t /*byte*/) {
    Connection* c = fakenet::connectionOf(s);
    if (!c) return fakenet::failure(ENOTCONN);
    // The byte is only counted and not fed to sent, as it is outside the normal stream and would
    // upset the frame check.
    ++fakenet::state().stats.urgentBytesSent;
    return fakenet::done(1);
}

IoResult receiveBytes(SocketHandle s, std::uint8_t* data, std::size_t capacity) {
    Connection* c = fakenet::connectionOf(s);
    if (!c) return fakenet::failure(ENOTCONN);
    // The order of these checks matters: a reset beats everything, waiting bytes beat a close, and
    // only an empty buffer yields either the end of the stream, a successful result of 0 bytes, or
    // would-block.
    if (c->peerReset) return fakenet::failure(ECONNRESET);
    if (c->toServer.empty()) return c->peerClosed ? fakenet::done(0) : fakenet::wouldBlock();
    std::size_t n = c->toServer.size() < capacity ? c->toServer.size() : capacity;
    for (std::size_t i = 0; i < n; ++i) data[i] = c->toServer[i];
    c->toServer.erase(c->toServer.begin(), c->toServer.begin() + static_cast<std::ptrdiff_t>(n));
    return fakenet::done(n);
}

IoResult sendDatagram(SocketHandle s, const std::uint8_t* /*data*/, std::size_t size,
                      std::uint32_t /*address*/, std::uint16_t /*port*/) {
    fakenet::Socket* sock = fakenet::find(s);
    if (!sock || sock->kind != fakenet::Kind::Udp) return fakenet::failure(ENOTSOCK);
    // The payload and destination are dropped; only the count is kept, and the whole size is
    // reported as sent.
    ++fakenet::state().stats.datagramsSent;
    return fakenet::done(size);
}

IoResult receiveDatagram(SocketHandle s, std::uint8_t* data, std::size_t capacity,
                         std::uint32_t& sourceAddress, std::uint16_t& sourcePort) {
    fakenet::Socket* sock = fakenet::find(s);
    if (!sock || sock->kind != fakenet::Kind::Udp) return fakenet::failure(ENOTSOCK);
    auto& queue = fakenet::state().datagrams;
    if (queue.empty()) return fakenet::wouldBlock();
    fakenet::Datagram d = std::move(queue.front());
    queue.pop_front();
    // The datagram has already left the queue, so one too large for the buffer is lost and the
    // next call gets the one after it. The source address and port are not written in that case.
    if (d.bytes.size() > capacity) return fakenet::failure(EMSGSIZE);
    if (!d.bytes.empty()) std::memcpy(data, d.bytes.data(), d.bytes.size());
    sourceAddress = d.address;
    sourcePort = d.port;
    return fakenet::done(d.bytes.size());
}

bool connectTo(SocketHandle s, std::uint32_t /*ipv4NetworkOrder*/, std::uint16_t /*port*/) {
    // The server never connects; tools are not run against the fake.
    fakenet::state().lastError = fakenet::find(s) ? ECONNREFUSED : EBADF;
    return false;
}

int pendingError(SocketHandle s) { return fakenet::find(s) ? ECONNREFUSED : EBADF; }

void closeSocket(SocketHandle s) {
    fakenet::State& st = fakenet::state();
    auto it = st.sockets.find(s);
    if (it == st.sockets.end()) return;
    // Marks the record so that peerSend drops further bytes. Readiness sets are not touched, so
    // the caller should unwatch the socket too; readyEvents goes on reporting a closed one left
    // there.
    if (it->second.kind == fakenet::Kind::Connection)
        st.connections[it->second.connection].serverClosed = true;
    st.sockets.erase(it);
}

int lastSocketError() { return fakenet::state().lastError; }

std::string socketErrorText(int code) { return "fake socket error " + std::to_string(code); }

}  // namespace platform
