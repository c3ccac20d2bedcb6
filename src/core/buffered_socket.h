// The connection part with which every client object begins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/net.h"

// Values of TBufferedSocket::error besides OS error codes.
enum CloseReason : std::int32_t {
    CLOSE_OPEN = 0,
    CLOSE_PEER_CLOSED = 1,    // recv returned 0
    CLOSE_EXCEPTION = 2,      // the exceptional-condition test fired
    CLOSE_AFTER_FLUSH = 3,    // kicked and its output has been sent
    CLOSE_OUTPUT_LIMIT = -1,  // stopped reading: outBuffer passed kMaxOutputBytes
    CLOSE_INPUT_LIMIT = -2,   // sent more than kMaxInputBytes we cannot cut
    CLOSE_KICK_STALLED = -3,  // kicked, but its output never drained
};

struct TBufferedSocket {
    platform::SocketHandle socket = platform::kInvalidSocket;
    std::vector<std::uint8_t> inBuffer;   // received, not yet cut into frames
    std::vector<std::uint8_t> outBuffer;  // queued frames, not yet sent
    bool closing = false;                 // kicked: no more output; ends once flushed
    std::int32_t error = CLOSE_OPEN;      // why the connection ended; 0 while usable
    // Bytes at the front of inBuffer already cut into frames. Frames are
    // consumed through this offset and the buffer is compacted once per
    // processing call, so many small frames cost time linear in the bytes.
    std::size_t inConsumed = 0;
};
