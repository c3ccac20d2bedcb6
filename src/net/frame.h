// The seam between the byte buffers of a connection and whole messages.
#pragma once

#include "net/buffered_socket.h"
#include "net/packet_reader.h"
#include "net/packet_writer.h"

// The frame length field is 16 bits; nothing longer can be sent.
constexpr std::int32_t kMaxPayload = 65535;

// Cuts the next complete frame from the unconsumed part of inBuffer into
// the reader. A frame header 00 00 is never consumed, so once it reaches the
// front nothing more from that client is processed.
bool nextFrame(BufferedSocket& client, PacketReader& reader);

// Drops the bytes that nextFrame has consumed (once per processing call).
void compactInput(BufferedSocket& client);

// Appends the payload as one frame to outBuffer unless the client is closing
// or the payload does not fit a frame.
void queueFrame(BufferedSocket& client, const PacketWriter& writer);

// While it lives, frames queued to the client are not announced to a pass
// that follows work: they leave with the client's next announced frame (a
// logged-in client's key reminder comes within 500 ms), so a frame for every
// client costs no send of its own. A pass that walks every client sends
// them at once.
class OutputWithNext {
public:
    explicit OutputWithNext(BufferedSocket& client) : client_(client), list_(client.listing.outputList) {
        client.listing.outputList = nullptr;
    }
    ~OutputWithNext() { client_.listing.outputList = list_; }
    OutputWithNext(const OutputWithNext&) = delete;
    OutputWithNext& operator=(const OutputWithNext&) = delete;

private:
    BufferedSocket& client_;
    std::vector<BufferedSocket*>* list_;
};

// The same for a payload of `head` then `tail`, where tail is shared with
// other queues and stays as it is: head is copied, tail only referenced, so
// a large frame queued to many clients is built and held once.
void queueFrame(BufferedSocket& client, const std::uint8_t* head, std::size_t headSize, const SharedBytes& tail);
