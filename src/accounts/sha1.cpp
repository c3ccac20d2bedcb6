// SHA-1 (FIPS 180-1) over a byte string. Full blocks are compressed straight
// from the input and only the padded tail is copied, so hashing allocates
// nothing (the token check runs it for every state update).
#include "accounts/sha1.h"

#include <cstring>

#include "text/hex.h"

namespace {

std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

std::uint32_t loadBigEndian(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

void compress(std::uint32_t h[5], const std::uint8_t* block) {
    std::uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = loadBigEndian(block + 4 * t);
    for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
        std::uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        std::uint32_t temp = rotl(a, 5) + f + e + w[t] + k;
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = temp;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

}  // namespace

std::array<std::uint8_t, 20> sha1(const void* data, std::size_t size) {
    std::uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    const auto* in = static_cast<const std::uint8_t*>(data);

    std::size_t full = size / 64 * 64;
    for (std::size_t off = 0; off < full; off += 64) compress(h, in + off);

    // The tail, the 0x80 marker and the 64-bit bit length take one block,
    // or two when fewer than 9 bytes are left after the tail.
    std::uint8_t tail[128] = {};
    std::size_t rest = size - full;
    if (rest > 0) std::memcpy(tail, in + full, rest);
    tail[rest] = 0x80;
    std::size_t tailSize = rest + 9 <= 64 ? 64 : 128;
    std::uint64_t bits = static_cast<std::uint64_t>(size) * 8u;
    for (int i = 0; i < 8; ++i)
        tail[tailSize - 1 - static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
    compress(h, tail);
    if (tailSize == 128) compress(h, tail + 64);

    std::array<std::uint8_t, 20> digest{};
    for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<std::uint8_t>(h[i] >> (24 - 8 * j));
    return digest;
}

std::string sha1Hex(const void* data, std::size_t size) {
    auto digest = sha1(data, size);
    std::string out;
    out.reserve(40);
    for (auto b : digest) appendHexByte(out, b, HexCase::lower);
    return out;
}
