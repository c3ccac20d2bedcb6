// Builds one outgoing payload. Capacity grows 1, 2, 4, 8, ... bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

class PacketWriter {
public:
    void ensure(std::int32_t needed);
    void writeByte(std::uint8_t b);
    void writeInt(std::int32_t v);
    // At most 255 bytes: a longer text is cut without a signal.
    void writeString(std::string_view s);
    // Raw bytes with no length prefix (the authentication chain).
    void writeBytes(const std::uint8_t* bytes, std::size_t count);

    const std::uint8_t* bytes() const { return buf.get(); }

    std::unique_ptr<std::uint8_t[]> buf;  // absent while capacity is 0
    std::int32_t pos = 0;                 // bytes written = payload length
    std::int32_t capacity = 0;
};
