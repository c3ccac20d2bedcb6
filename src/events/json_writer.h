// A small writer of JSON text for the tools that read the server: objects,
// arrays, numbers, true/false and strings. Strings given to text() are the
// server's own bytes in the clients' character set; they come out as valid
// UTF-8 whatever they hold: colour escapes (0x11 and the byte after it) are
// left out, control characters are \u escapes, and a byte the character
// set does not define is U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "events/text_encoding.h"

class JsonWriter {
public:
    explicit JsonWriter(TextEncoding encoding) : encoding_(encoding) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The next value's name inside an object (ASCII, as the program spells it).
    void key(std::string_view name);

    void text(std::string_view serverBytes);
    void integer(std::int64_t value);
    void unsignedInteger(std::uint64_t value);
    void boolean(bool value);

    // A key and its value in one call.
    void field(std::string_view name, std::string_view serverBytes) { key(name); text(serverBytes); }
    void integerField(std::string_view name, std::int64_t v) { key(name); integer(v); }
    void unsignedField(std::string_view name, std::uint64_t v) { key(name); unsignedInteger(v); }
    void booleanField(std::string_view name, bool v) { key(name); boolean(v); }

    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void beforeValue();

    TextEncoding encoding_;
    std::string out_;
    bool needComma_ = false;  // a value was written in the open object or array
};

// `serverBytes` as the body of a JSON string (no quotes), the same
// conversion text() makes.
void appendJsonStringBody(std::string& out, std::string_view serverBytes, TextEncoding encoding);
