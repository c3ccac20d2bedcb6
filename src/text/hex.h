// Hexadecimal digits: one table for both cases, the one reading of a digit.
#pragma once

#include <cstdint>
#include <string>

// Which case the digits above 9 are written in.
enum class HexCase : std::uint8_t { upper, lower };

// The digit of the low four bits of `value`.
constexpr char hexChar(unsigned value, HexCase letters) {
    constexpr char kDigits[] = "0123456789ABCDEF0123456789abcdef";
    return kDigits[(letters == HexCase::lower ? 16 : 0) + (value & 15)];
}

// A byte as two digits, the high four bits first.
inline void appendHexByte(std::string& out, unsigned char byte, HexCase letters) {
    out += hexChar(byte >> 4, letters);
    out += hexChar(byte, letters);
}

// 0 to 15 for a hexadecimal digit of either case, else -1.
int hexDigit(char c);
// The same for the digits of one case only: a digit of the other case is -1.
int hexDigit(char c, HexCase letters);
