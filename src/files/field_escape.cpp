#include "files/field_escape.h"

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void appendEscaped(std::string& out, std::string_view field) {
    static const char kHex[] = "0123456789ABCDEF";
    for (char c : field) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || c == '%') {  // the tab is below 0x20
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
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
