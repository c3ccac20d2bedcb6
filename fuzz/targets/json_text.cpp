// A name or chat text as the event stream and status.json write it: the
// first byte picks the character set, the rest is the text. What comes out
// must be valid UTF-8 with no raw control byte and no quote left unescaped,
// so it can never break a JSON line or a reader.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "events/json_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const TextEncoding encodings[] = {TextEncoding::latin1, TextEncoding::windows1250,
                                      TextEncoding::iso88592};
    std::string out;
    appendJsonStringBody(out, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1),
                         encodings[data[0] % 3]);
    bool escaped = false;
    for (std::size_t i = 0; i < out.size();) {
        const unsigned char b = static_cast<unsigned char>(out[i]);
        if (b < 0x20) std::abort();
        if (!escaped && b == '"') std::abort();
        escaped = !escaped && b == '\\';
        // Strict UTF-8: shortest form, no surrogates, at most U+10FFFF.
        const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > out.size()) std::abort();
        std::uint32_t c = n == 1 ? b : b & (0x7Fu >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const unsigned char t = static_cast<unsigned char>(out[i + k]);
            if ((t >> 6) != 2) std::abort();
            c = c << 6 | (t & 0x3Fu);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) std::abort();
        if (c >= 0x7F && c < 0xA0) std::abort();  // C1 controls are escaped too
        i += n;
    }
    if (escaped) std::abort();  // a lone backslash at the end
    return 0;
}
