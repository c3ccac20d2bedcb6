/*
 * Escapes control bytes and '%' on writing and undoes it on reading; as '%' itself is escaped, the
 * round trip gives back every byte.
 */
#include "files/field_escape.h"

#include "text/hex.h"

void appendEscaped(std::string& out, std::string_view field) {
    for (char c : field) {
        // Unsigned, so that bytes from 0x80 up do not compare below 0x20 where char is signed.
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || c == '%') {  // the tab is below 0x20
            out += '%';
            appendHexByte(out, b, HexCase::upper);
        } else {
            out += c;
        }
    }
}

std::string unescapeField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '%' && i + 2 < field.size() && hexDigit(field[i + 1]) >= 0 &&
            hexDigit(field[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(field[i + 1]) << 4 | hexDigit(field[i + 2]));
            i += 2;
        } else {
            out += field[i];
        }
    }
    return out;
}
