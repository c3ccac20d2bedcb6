#include "accounts/sha1.h"

std::array<std::uint8_t, 20> sha1(const void*, std::size_t) { return {}; }
std::string sha1Hex(const void*, std::size_t) { return std::string(40, '0'); }
