/*
 * Appends bytes, integers and short strings at pos, growing the buffer before each write. Growth
 * replaces the block, so a pointer from bytes() holds only until the next write.
 */
#include "net/packet_writer.h"

#include <cstring>

void PacketWriter::ensure(std::int32_t needed) {
    if (needed < capacity) return;
    // Doubles from the present capacity: at 4, a need of 5 gives 8.
    std::int64_t grown = capacity ? capacity : 1;
    while (grown < needed) grown *= 2;
    auto fresh = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(grown));
    if (capacity) std::memcpy(fresh.get(), buf.get(), static_cast<std::size_t>(capacity));
    buf = std::move(fresh);
    capacity = static_cast<std::int32_t>(grown);
}

void PacketWriter::writeByte(std::uint8_t b) {
    ensure(pos + 1);
    buf[pos] = b;
    pos += 1;
}

void PacketWriter::writeInt(std::int32_t v) {
    ensure(pos + 4);
    auto u = static_cast<std::uint32_t>(v);
    // Low byte first whatever the host's order: 0x01020304 is written 04 03 02 01.
    for (int i = 0; i < 4; ++i) buf[pos + i] = static_cast<std::uint8_t>(u >> (8 * i));
    pos += 4;
}

void PacketWriter::writeString(std::string_view s) {
    // The length goes out in one byte, so 300 characters become 255 and the prefix matches what
    // follows.
    std::int32_t n = s.size() > 255 ? 255 : static_cast<std::int32_t>(s.size());
    ensure(pos + 1);
    buf[pos] = static_cast<std::uint8_t>(n);
    pos += 1;
    ensure(pos + n);
    if (n) std::memcpy(buf.get() + pos, s.data(), static_cast<std::size_t>(n));
    pos += n;
}

void PacketWriter::writeBytes(const std::uint8_t* bytes, std::size_t count) {
    auto n = static_cast<std::int32_t>(count);
    ensure(pos + n);
    if (n) std::memcpy(buf.get() + pos, bytes, count);
    pos += n;
}
