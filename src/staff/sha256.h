// SHA-256 (FIPS 180-4), for the tokens of bots: a token is long and random,
// so a fast hash keeps it as safe as a slow one would.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace staff {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
// The digest as 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace staff
