// The connection part with which every client object begins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/net.h"

// Why a connection ended; open while it is usable.
enum class CloseCause : std::uint8_t {
    open,
    peerClosed,   // recv returned 0
    exception,    // the exceptional-condition test fired
    afterFlush,   // kicked and its output has been sent
    socketError,  // a send or recv failed; BufferedSocket::osError says why
    outputLimit,  // stopped reading: outBuffer passed kMaxOutputBytes
    inputLimit,   // sent more than kMaxInputBytes we cannot cut
    kickStalled,  // kicked, but its output never drained
    slowReader,   // output above the slow-reader bound for its whole time
    outputTotal,  // among the largest queues when all output passed its bound
};

// The ends the TCP layer gives for a resource bound a client passed (a
// stalled kick is not one: it was counted when it was given).
constexpr bool endedForBound(CloseCause c) {
    return c == CloseCause::outputLimit || c == CloseCause::inputLimit || c == CloseCause::slowReader ||
           c == CloseCause::outputTotal;
}

// The server's total of queued output (null: counted nowhere) and how many
// bytes of one connection's outBuffer are in it now. countOutput keeps the
// two in step.
struct OutputAccount {
    std::uint64_t* total = nullptr;
    std::size_t counted = 0;
};

// Bytes built once and queued, unchanged, to many connections (a room's
// player list): each queue holds a reference, and the bytes go when the
// last holder has sent or dropped them.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The shared pieces of one connection's output, in order. The stream is
// outBuffer with each piece spliced in before outBuffer[piece.at]: its own
// bytes before the first piece's `at`, then that piece from `done` on,
// then its own bytes up to the next piece's `at`, and so on.
struct SharedOutput {
    struct Piece {
        std::size_t at = 0;    // offset in outBuffer the piece stands before
        std::size_t done = 0;  // bytes of it already sent
        SharedBytes bytes;
    };
    // A vector, not a deque: an empty one allocates nothing, and ten
    // thousand connections mostly have none.
    std::vector<Piece> pieces;
    std::size_t bytes = 0;  // not yet sent, over all pieces
};

struct BufferedSocket;

// What the TCP layer keeps about a client for its own walks over the
// clients. Rebuilt when a connection is adopted, so it never travels in a
// handover.
struct ClientListing {
    // Number of acceptance: the order of the server's client list.
    std::uint64_t order = 0;
    // Where queueFrame announces that output is waiting, so a pass need not
    // look at every client to find the ones with something to send; null
    // when nobody keeps such a list. `outputListed`: announced, not yet
    // taken by a transfer step.
    std::vector<BufferedSocket*>* outputList = nullptr;
    bool outputListed = false;
    std::uint64_t walkMark = 0;  // the transfer walk that took this client last
    // Ended (the derived server has been told) and still in the list until
    // the walk is over; look-ups pass over it.
    bool ended = false;
    // Its connection has ended but its end waits for a later pass, the
    // pass's share of ends being used up.
    bool endWaiting = false;
    // The system's send buffer of its socket is fixed (sendBufferBytes), so
    // what the socket takes is bounded whatever it is offered: its output
    // is sent without asking first whether there is room.
    bool fixedSendBuffer = false;
    // Such a socket took less than it was offered: nothing more is offered
    // until the readiness look reports room in it.
    bool awaitingRoom = false;
};

struct BufferedSocket {
    platform::SocketHandle socket = platform::kInvalidSocket;
    std::vector<std::uint8_t> inBuffer;   // received, not yet cut into frames
    std::vector<std::uint8_t> outBuffer;  // queued frames, not yet sent
    SharedOutput sharedOut;               // pieces spliced into outBuffer's stream
    bool closing = false;                 // kicked: no more output; ends once flushed
    CloseCause closeCause = CloseCause::open;  // why the connection ended
    int osError = 0;                           // the OS's code, for CloseCause::socketError
    // Bytes at the front of inBuffer already cut into frames. Frames are
    // consumed through this offset and the buffer is compacted once per
    // processing call, so many small frames cost time linear in the bytes.
    std::size_t inConsumed = 0;
    // Where the queue is counted towards the server's total of queued
    // output; set when the server takes the connection.
    OutputAccount outputAccount;
    // Since when the queue has held more than the slow-reader bound, ms of
    // the server's clock; 0 while it holds less.
    std::uint64_t slowSince = 0;
    ClientListing listing;
};

// Every byte queued for the connection and not yet sent, shared or not.
inline std::size_t queuedBytes(const BufferedSocket& s) { return s.outBuffer.size() + s.sharedOut.bytes; }
inline bool hasOutput(const BufferedSocket& s) { return !s.outBuffer.empty() || s.sharedOut.bytes != 0; }

// Brings the server's total of queued output in step with the connection's
// queue. Called where bytes are queued and where they leave (sent, or
// dropped with the connection), so the total never needs a walk over every
// client.
inline void countOutput(BufferedSocket& s) {
    const std::size_t now = queuedBytes(s);
    OutputAccount& a = s.outputAccount;
    if (a.total) {
        if (now >= a.counted)
            *a.total += now - a.counted;
        else
            *a.total -= a.counted - now;
    }
    a.counted = now;
}
