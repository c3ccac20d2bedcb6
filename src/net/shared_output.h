// A connection's output as a stream of its own bytes and shared pieces:
// queueing a shared piece copies nothing, a send gathers the stream's front
// into one call, and what was sent is dropped from the front.
#pragma once

#include <cstddef>

#include "net/buffered_socket.h"
#include "platform/net.h"

// Appends the piece to the stream (after everything queued so far).
// An empty piece is not queued.
void queueShared(BufferedSocket& s, SharedBytes piece);

// The stream's bytes from offset `skip` on, as at most maxPieces pieces of
// together at most maxBytes; returns how many pieces were filled.
std::size_t gatherOutput(const BufferedSocket& s, std::size_t skip, platform::SendPiece* pieces,
                         std::size_t maxPieces, std::size_t maxBytes);

// Drops the first n bytes of the stream (sent). n <= queuedBytes(s).
void dropSentOutput(BufferedSocket& s, std::size_t n);

// Drops everything queued (the connection ended or was shed).
void clearOutput(BufferedSocket& s);

// Copies the shared pieces into outBuffer, in place, so outBuffer alone is
// the stream again (a handover writes it out as bytes).
void flattenOutput(BufferedSocket& s);
