/*
 * Reads one hexadecimal digit; the stricter overload filters by case, then calls the other.
 */
#include "text/hex.h"

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int hexDigit(char c, HexCase letters) {
    const bool upper = c >= 'A' && c <= 'F';
    const bool lower = c >= 'a' && c <= 'f';
    // Decimal digits are neither upper nor lower, so they pass under both settings.
    if ((upper && letters == HexCase::lower) || (lower && letters == HexCase::upper)) return -1;
    return hexDigit(c);
}
