// The one-byte character sets the game clients write their texts in, and
// their conversion to Unicode for the tools that read the server's texts as
// JSON (the event stream, the HTTP status). server.cfg's textEncoding says
// which set the server's clients use.
#pragma once

#include <string>
#include <string_view>

enum class TextEncoding { latin1, windows1250, iso88592 };

// "latin1", "windows-1250" or "iso-8859-2"; false for anything else.
bool parseTextEncoding(std::string_view name, TextEncoding& out);
std::string_view encodingName(TextEncoding encoding);

// The character a byte stands for. A byte the set leaves undefined is
// U+FFFD, so every byte string converts to something valid.
char32_t codePoint(TextEncoding encoding, unsigned char byte);

// Appends a code point (at most U+10FFFF) as UTF-8.
void appendUtf8(std::string& out, char32_t c);
