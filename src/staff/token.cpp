/*
 * Makes a bot's token, checks whether a text has a token's shape, and gives the hash kept in its
 * place, which hashesEqual compares with another.
 */
#include "staff/token.h"

#include <cstdint>

#include "platform/random.h"
#include "staff/sha256.h"
#include "text/hex.h"

namespace staff {

std::string newToken() {
    // Each byte is written as two digits, so 32 random bytes give the 64.
    std::uint8_t bytes[kTokenHexDigits / 2];
    if (!platform::secureRandomBytes(bytes, sizeof bytes)) return "";
    std::string out(kTokenPrefix);
    for (std::uint8_t b : bytes) appendHexByte(out, b, HexCase::lower);
    return out;
}

bool isTokenForm(std::string_view text) {
    if (text.size() != kTokenPrefix.size() + kTokenHexDigits || text.substr(0, kTokenPrefix.size()) != kTokenPrefix)
        return false;
    for (char c : text.substr(kTokenPrefix.size()))
        if (hexDigit(c, HexCase::lower) < 0) return false;
    return true;
}

std::string tokenHash(std::string_view token) { return sha256Hex(token); }

bool hashesEqual(std::string_view a, std::string_view b) {
    // Two empty hashes count as unequal, so an absent hash matches nothing.
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace staff
