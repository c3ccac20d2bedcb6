/*
 * Checks sha1 and sha1Hex against a table of known digests. Each input goes through both
 * functions, and the raw 20 bytes are turned into hex by a local helper, so both results are
 * compared with the same expected string. A separate test covers empty input given without a
 * buffer.
 */
#include <gtest/gtest.h>

#include <string>

#include "accounts/sha1.h"

namespace {

// Formats a digest without using sha1Hex, so the two results are checked independently. The high
// half of a byte comes first: 0xda gives 'd' (13), then 'a' (10).
std::string hexOf(const std::array<std::uint8_t, 20>& d) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Covers zero bytes and values above 127. The counter is an int because an 8-bit one could never
// reach 256 and the loop would not end.
std::string allBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

// Joins copies of unit: "01234567" taken 80 times is 640 bytes, exactly ten 64-byte blocks, so the
// padding needs a block of its own.
std::string repeated(const std::string& unit, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i) s += unit;
    return s;
}

}  // namespace

// The FIPS 180-1 and NIST examples, then lengths around the padding's block
// boundaries (55 bytes is the longest tail that fits one block) and binary
// input. Expected digests are from Python's hashlib.
TEST(Sha1, KnownDigests) {
    struct Case {
        const char* what;
        std::string input;
        const char* digest;
    };
    // Padding adds one marker byte and an 8-byte length: 55 + 1 + 8 = 64 fills a block, while 56
    // spills into a second. 119 and 120 repeat that edge after one full block (64 + 55 and 64 +
    // 56).
    const Case cases[] = {
        {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"FIPS two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"NIST 896 bits",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
         "nopqrsmnopqrstnopqrstu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {"million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"NIST 01234567 x 80", repeated("01234567", 80), "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
        {"55 a", std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {"56 a", std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {"63 a", std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {"64 a", std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {"65 a", std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
        {"119 a", std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
        {"120 a", std::string(120, 'a'), "f34c1488385346a55709ba056ddd08280dd4c6d6"},
        {"128 a", std::string(128, 'a'), "ad5b3fdbcb526778c2839d2f151ea753995e26a0"},
        {"fox", "The quick brown fox jumps over the lazy dog",
         "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
        {"bytes 0..255", allBytes(), "4916d6bdb7f78e6803698cab32d1586ea457dfc8"},
        {"one zero byte", std::string(1, '\0'), "5ba93c9db0cff93f52b521d7420e43f6eda2784f"},
        {"20 x ff", std::string(20, '\xFF'), "eff33c65a4f3862c231f9e4d6fefa7b34398dbf2"},
        {"test salts, empty password", "test-prefix-23-chars-abtest-suffix-of-26-chars-xy",
         "099963707eebdd96ceaf944b2e76b57789954f1c"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // The length is passed separately, so zero bytes count as data and do not end the input.
        EXPECT_EQ(sha1Hex(k.input.data(), k.input.size()), k.digest);
        EXPECT_EQ(hexOf(sha1(k.input.data(), k.input.size())), k.digest);
    }
}

TEST(Sha1, EmptyInputMayHaveNoBuffer) {
    EXPECT_EQ(sha1Hex(nullptr, 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}
