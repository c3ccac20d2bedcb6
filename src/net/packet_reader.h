// A cursor over one received payload that can never read out of bounds:
// reads past the end yield 0 or the empty string and still move `pos`, and
// the handler decides from the values and atEnd() whether a message was
// well formed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class PacketReader {
public:
    PacketReader() = default;
    // A reader over a copy of the given bytes (datagrams, tests).
    PacketReader(const std::uint8_t* bytes, std::size_t count) { reset(bytes, count); }

    // Replaces the payload; reuses the buffer so cutting frames does not
    // allocate once it has grown.
    void reset(const std::uint8_t* bytes, std::size_t count);

    std::uint8_t readByte();
    std::int32_t readInt();
    std::string readString();
    bool atEnd() const { return pos == size; }

    std::vector<std::uint8_t> data;  // copy of one frame's payload
    std::int32_t pos = 0;            // next byte to read; may pass size
    std::int32_t size = 0;           // payload length
};
