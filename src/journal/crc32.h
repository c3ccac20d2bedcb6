// CRC-32 (the polynomial of zip and Ethernet), enough to tell a line that
// reached the disk whole from one torn by a crash or damaged on the disk.
#pragma once

#include <cstdint>
#include <string_view>

namespace journal {

// `crc` continues an earlier value over more bytes; 0 starts afresh.
std::uint32_t crc32(std::string_view bytes, std::uint32_t crc = 0);

}  // namespace journal
