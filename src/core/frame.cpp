/*
 * Splits received bytes into frames, each a two-byte length and its payload, and queues outgoing
 * ones likewise; reading only advances inConsumed until compactInput erases what was read.
 */
#include "core/frame.h"

bool nextFrame(TBufferedSocket& client, PacketReader& reader) {
    const auto& in = client.inBuffer;
    std::size_t start = client.inConsumed;
    if (in.size() - start < 2) return false;
    // Low byte first: 5 then 1 gives 5 + 256 = 261, so 263 bytes must be waiting.
    std::size_t len = in[start] | static_cast<std::size_t>(in[start + 1]) << 8;
    if (len == 0 || in.size() - start < len + 2) return false;
    reader.reset(in.data() + start + 2, len);
    client.inConsumed = start + len + 2;
    return true;
}

// Called after the frame loop, so leftover bytes move once, not per frame.
void compactInput(TBufferedSocket& client) {
    if (client.inConsumed == 0) return;
    client.inBuffer.erase(client.inBuffer.begin(),
                          client.inBuffer.begin() + static_cast<std::ptrdiff_t>(client.inConsumed));
    client.inConsumed = 0;
}

void queueFrame(TBufferedSocket& client, const PacketWriter& writer) {
    // kick() queues its message before setting closing, so nothing follows it.
    if (client.closing) return;
    if (writer.pos > kMaxPayload) return;  // its length cannot be expressed
    auto& out = client.outBuffer;
    out.push_back(static_cast<std::uint8_t>(writer.pos & 0xFF));
    out.push_back(static_cast<std::uint8_t>((writer.pos >> 8) & 0xFF));
    out.insert(out.end(), writer.bytes(), writer.bytes() + writer.pos);
    countOutput(client);
    // The flag prevents a second entry while one stands.
    if (client.listing.outputList && !client.listing.outputListed) {
        client.listing.outputListed = true;
        client.listing.outputList->push_back(&client);
    }
}
