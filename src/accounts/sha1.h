// SHA-1 (FIPS 180-1).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

std::array<std::uint8_t, 20> sha1(const void* data, std::size_t size);
// 40 lowercase hexadecimal digits, digest byte 0 first.
std::string sha1Hex(const void* data, std::size_t size);
