#include "net/ipv4_text.h"

#include "text/decimal.h"

std::string dottedQuad(std::uint32_t networkOrder) {
    // Network order in memory: the first octet is the lowest byte.
    std::string out;
    for (int i = 0; i < 4; ++i) {
        if (i) out += '.';
        out += std::to_string((networkOrder >> (8 * i)) & 0xFF);
    }
    return out;
}

bool parseDottedQuad(const std::string& text, std::uint32_t& out) {
    std::uint32_t value = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        const DigitRun octet = leadingDigits(std::string_view(text).substr(pos));
        // The length test refuses "0001", whose value alone would pass, and the empty octet in
        // "1..2.3".
        if (octet.length == 0 || octet.length > 3 || octet.value > 255) return false;
        pos += octet.length;
        value |= static_cast<std::uint32_t>(octet.value) << (8 * part);
    }
    if (pos != text.size()) return false;
    out = value;
    return true;
}
