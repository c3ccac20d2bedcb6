/*
 * Cuts length-prefixed messages out of a connection's input and appends them to its output.
 * Reading moves inConsumed over each frame and leaves the bytes in place until compactInput erases
 * them together. Writing puts a two-byte length, low byte first, before the payload, then enters
 * the client in its output list if it has one.
 */
#include "net/frame.h"

#include <algorithm>

#include "net/shared_output.h"

bool nextFrame(BufferedSocket& client, PacketReader& reader) {
    const auto& in = client.inBuffer;
    std::size_t start = client.inConsumed;
    if (in.size() - start < 2) return false;
    // Bytes 05 00 give len 5, so seven bytes must be there before the frame is cut and inConsumed
    // moves by seven; a partial frame changes nothing.
    std::size_t len = in[start] | static_cast<std::size_t>(in[start + 1]) << 8;
    if (len == 0 || in.size() - start < len + 2) return false;
    reader.reset(in.data() + start + 2, len);
    client.inConsumed = start + len + 2;
    return true;
}

void compactInput(BufferedSocket& client) {
    if (client.inConsumed == 0) return;
    client.inBuffer.erase(client.inBuffer.begin(),
                          client.inBuffer.begin() + static_cast<std::ptrdiff_t>(client.inConsumed));
    client.inConsumed = 0;
}

namespace {

void appendHeader(std::vector<std::uint8_t>& out, std::size_t length) {
    const std::uint8_t header[2] = {static_cast<std::uint8_t>(length & 0xFF),
                                    static_cast<std::uint8_t>((length >> 8) & 0xFF)};
    out.insert(out.end(), header, header + 2);
}

// Room for a frame of `bytes` in one step: a queue that gave its memory
// back would otherwise grow twice for its header and its payload.
void makeRoom(std::vector<std::uint8_t>& out, std::size_t bytes) {
    // Growing at least twofold spares later frames a reallocation: at size and capacity 100, a
    // 10-byte frame reserves 200, not 110.
    if (out.capacity() - out.size() < bytes) out.reserve(std::max(out.size() + bytes, 2 * out.capacity()));
}

void announceOutput(BufferedSocket& client) {
    countOutput(client);
    // outputListed keeps a client with several queued frames from being listed again for each.
    if (client.listing.outputList && !client.listing.outputListed) {
        client.listing.outputListed = true;
        client.listing.outputList->push_back(&client);
    }
}

}  // namespace

void queueFrame(BufferedSocket& client, const PacketWriter& writer) {
    if (client.closing) return;
    if (writer.pos > kMaxPayload) return;  // its length cannot be expressed
    auto& out = client.outBuffer;
    makeRoom(out, 2 + static_cast<std::size_t>(writer.pos));
    appendHeader(out, static_cast<std::size_t>(writer.pos));
    out.insert(out.end(), writer.bytes(), writer.bytes() + writer.pos);
    announceOutput(client);
}

void queueFrame(BufferedSocket& client, const std::uint8_t* head, std::size_t headSize, const SharedBytes& tail) {
    if (client.closing) return;
    const std::size_t length = headSize + (tail ? tail->size() : 0);
    if (length > static_cast<std::size_t>(kMaxPayload)) return;
    auto& out = client.outBuffer;
    makeRoom(out, 2 + headSize);
    appendHeader(out, length);
    out.insert(out.end(), head, head + headSize);
    // The piece takes its place from outBuffer's current size, so the header and head must already
    // be in.
    queueShared(client, tail);
    announceOutput(client);
}
