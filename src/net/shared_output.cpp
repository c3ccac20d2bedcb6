/*
 * Keeps a connection's output as one stream in two stores: its own bytes in outBuffer and
 * references to shared pieces. A piece's at is the outBuffer offset it stands before, and done
 * counts its bytes already sent. Pieces stay in order of at, so gathering, dropping and flattening
 * all walk them alternating own run and piece, ending with the own bytes after the last piece.
 */
#include "net/shared_output.h"

#include <algorithm>

void queueShared(BufferedSocket& s, SharedBytes piece) {
    if (!piece || piece->empty()) return;
    s.sharedOut.bytes += piece->size();
    // Own bytes appended later land beyond this offset and so follow the piece.
    s.sharedOut.pieces.push_back(SharedOutput::Piece{s.outBuffer.size(), 0, std::move(piece)});
}

std::size_t gatherOutput(const BufferedSocket& s, std::size_t skip, platform::SendPiece* pieces,
                         std::size_t maxPieces, std::size_t maxBytes) {
    std::size_t filled = 0;
    std::size_t own = 0;  // offset in outBuffer of the next own byte
    // Takes [from, from + n) of a run, past what is still to be skipped.
    auto take = [&](const std::uint8_t* from, std::size_t n) {
        // With own "AB", piece "xyz" at 2 and own "C" after it, skip 3 uses up "AB" and "x", and
        // the pieces filled are "yz" and "C".
        const std::size_t passed = std::min(skip, n);
        skip -= passed;
        n -= passed;
        n = std::min(n, maxBytes);
        if (n == 0 || filled == maxPieces) return;
        pieces[filled++] = platform::SendPiece{from + passed, n};
        maxBytes -= n;
    };
    for (const SharedOutput::Piece& p : s.sharedOut.pieces) {
        if (filled == maxPieces || maxBytes == 0) return filled;
        take(s.outBuffer.data() + own, p.at - own);
        own = p.at;
        if (filled == maxPieces || maxBytes == 0) return filled;
        take(p.bytes->data() + p.done, p.bytes->size() - p.done);
    }
    if (filled < maxPieces && maxBytes != 0) take(s.outBuffer.data() + own, s.outBuffer.size() - own);
    return filled;
}

void dropSentOutput(BufferedSocket& s, std::size_t n) {
    SharedOutput& shared = s.sharedOut;
    std::size_t own = 0;  // own bytes sent
    while (n > 0) {
        const std::size_t runEnd = shared.pieces.empty() ? s.outBuffer.size() : shared.pieces.front().at;
        const std::size_t fromRun = std::min(n, runEnd - own);
        own += fromRun;
        n -= fromRun;
        if (n == 0 || shared.pieces.empty()) break;
        SharedOutput::Piece& p = shared.pieces.front();
        const std::size_t fromPiece = std::min(n, p.bytes->size() - p.done);
        // A partly sent piece stays in front with done raised; its bytes are left alone because
        // other queues may refer to them.
        p.done += fromPiece;
        shared.bytes -= fromPiece;
        n -= fromPiece;
        if (p.done == p.bytes->size()) shared.pieces.erase(shared.pieces.begin());
    }
    if (own == 0) return;
    s.outBuffer.erase(s.outBuffer.begin(), s.outBuffer.begin() + static_cast<std::ptrdiff_t>(own));
    // Offsets shift with the erased front. Dropping 4 bytes of "AB", "xyz", "C" erases "AB",
    // leaves done at 2 and moves at from 2 to 0.
    for (SharedOutput::Piece& p : shared.pieces) p.at -= own;
}

void clearOutput(BufferedSocket& s) {
    s.outBuffer.clear();
    s.sharedOut.pieces.clear();
    s.sharedOut.bytes = 0;
}

void flattenOutput(BufferedSocket& s) {
    if (s.sharedOut.pieces.empty()) return;
    std::vector<std::uint8_t> whole;
    whole.reserve(queuedBytes(s));
    std::size_t own = 0;
    for (const SharedOutput::Piece& p : s.sharedOut.pieces) {
        whole.insert(whole.end(), s.outBuffer.begin() + static_cast<std::ptrdiff_t>(own),
                     s.outBuffer.begin() + static_cast<std::ptrdiff_t>(p.at));
        // Starts at done, so the part of a piece already sent is not queued again.
        whole.insert(whole.end(), p.bytes->begin() + static_cast<std::ptrdiff_t>(p.done), p.bytes->end());
        own = p.at;
    }
    whole.insert(whole.end(), s.outBuffer.begin() + static_cast<std::ptrdiff_t>(own), s.outBuffer.end());
    s.outBuffer.swap(whole);
    s.sharedOut.pieces.clear();
    s.sharedOut.bytes = 0;
}
