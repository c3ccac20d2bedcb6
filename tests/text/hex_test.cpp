/*
 * Checks the hex helpers in both directions: nibble to digit, byte appended as two digits, and
 * digit back to value, each with the letter case chosen by the caller.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/hex.h"

TEST(Hex, BothCasesFromOneTable) {
    std::string upper, lower;
    for (unsigned v = 0; v < 16; ++v) {
        upper += hexChar(v, HexCase::upper);
        lower += hexChar(v, HexCase::lower);
    }
    EXPECT_EQ(upper, "0123456789ABCDEF");
    EXPECT_EQ(lower, "0123456789abcdef");
    EXPECT_EQ(hexChar(0x1A, HexCase::upper), 'A');  // only the low four bits count

    std::string out;
    for (unsigned char b : {0x00, 0x0F, 0xA5, 0xFF}) appendHexByte(out, b, HexCase::upper);
    appendHexByte(out, 0xC3, HexCase::lower);
    EXPECT_EQ(out, "000FA5FFc3");
}

// Every byte: a digit of the case asked for reads as its value, anything
// else as -1.
TEST(Hex, ReadingADigit) {
    const std::string lower = "0123456789abcdef", upper = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        SCOPED_TRACE(i);
        // A miss gives npos, which the cast turns into -1, the value hexDigit gives for a
        // non-digit. Byte 0 is a miss too, since find does not look at the terminator.
        const int inLower = static_cast<int>(lower.find(c)), inUpper = static_cast<int>(upper.find(c));
        const int either = inLower >= 0 ? inLower : inUpper;
        EXPECT_EQ(hexDigit(c), either);
        EXPECT_EQ(hexDigit(c, HexCase::lower), inLower);
        EXPECT_EQ(hexDigit(c, HexCase::upper), inUpper);
    }
}
