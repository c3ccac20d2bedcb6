/*
 * Builds JSON text by appending to one string, with a single flag deciding where commas go. Values
 * and keys pass through beforeValue(), and strings are converted byte by byte on the way in.
 * Nothing checks nesting, so the caller must pair begins with ends and follow each key with one
 * value.
 */
#include "events/json_writer.h"

#include "text/hex.h"

namespace {

// Starts a colour escape: it and the byte after it set the colour of what
// follows in the game's chat window.
constexpr unsigned char kColourEscape = 0x11;

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

void appendJsonStringBody(std::string& out, std::string_view serverBytes, TextEncoding encoding) {
    for (std::size_t i = 0; i < serverBytes.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(serverBytes[i]);
        if (b == kColourEscape) {
            ++i;  // and the colour byte, if the text goes on
            continue;
        }
        const char32_t c = codePoint(encoding, b);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (isControl(c)) {
            out += "\\u00";
            appendHexByte(out, static_cast<unsigned char>(c), HexCase::lower);
        } else {
            appendUtf8(out, c);
        }
    }
}

// One flag serves all depths because a closed object or array counts as a value of its parent: in
// [{},1] endObject() sets it, so the 1 gets its comma.
void JsonWriter::beforeValue() {
    if (needComma_) out_ += ',';
    needComma_ = true;
}

void JsonWriter::beginObject() {
    beforeValue();
    out_ += '{';
    needComma_ = false;
}

void JsonWriter::endObject() {
    out_ += '}';
    needComma_ = true;
}

void JsonWriter::beginArray() {
    beforeValue();
    out_ += '[';
    needComma_ = false;
}

void JsonWriter::endArray() {
    out_ += ']';
    needComma_ = true;
}

void JsonWriter::key(std::string_view name) {
    beforeValue();
    out_ += '"';
    appendJsonStringBody(out_, name, encoding_);
    out_ += "\":";
    // The value after the colon must not get a comma; writing it sets the flag again for the next
    // key.
    needComma_ = false;
}

void JsonWriter::text(std::string_view serverBytes) {
    beforeValue();
    out_ += '"';
    appendJsonStringBody(out_, serverBytes, encoding_);
    out_ += '"';
}

void JsonWriter::integer(std::int64_t value) {
    beforeValue();
    out_ += std::to_string(value);
}

void JsonWriter::unsignedInteger(std::uint64_t value) {
    beforeValue();
    out_ += std::to_string(value);
}

void JsonWriter::boolean(bool value) {
    beforeValue();
    out_ += value ? "true" : "false";
}
