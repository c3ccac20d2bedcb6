#include "net/packet_reader.h"

void PacketReader::reset(const std::uint8_t* bytes, std::size_t count) {
    data.assign(bytes, bytes + count);
    size = static_cast<std::int32_t>(count);
    pos = 0;
}

std::uint8_t PacketReader::readByte() {
    pos += 1;
    return pos <= size ? data[pos - 1] : 0;
}

std::int32_t PacketReader::readInt() {
    pos += 4;
    if (pos > size) return 0;  // never assembled from a partial tail
    std::uint32_t v = static_cast<std::uint32_t>(data[pos - 4]) |
                      static_cast<std::uint32_t>(data[pos - 3]) << 8 |
                      static_cast<std::uint32_t>(data[pos - 2]) << 16 |
                      static_cast<std::uint32_t>(data[pos - 1]) << 24;
    return static_cast<std::int32_t>(v);
}

std::string PacketReader::readString() {
    pos += 1;
    std::int32_t n = pos <= size ? data[pos - 1] : 0;
    // A length that promises more than remains gives "" and leaves pos just
    // after the length byte.
    if (pos + n > size) return std::string();
    std::string s(reinterpret_cast<const char*>(data.data()) + pos, static_cast<std::size_t>(n));
    pos += n;
    return s;
}
