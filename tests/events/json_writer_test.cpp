#include "events/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string jsonString(std::string_view bytes, TextEncoding e = TextEncoding::latin1) {
    JsonWriter w(e);
    w.text(bytes);
    return w.take();
}

// Strict UTF-8: shortest forms, no surrogates, nothing past U+10FFFF.
bool validUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t >> 6) != 2) return false;
            c = c << 6 | (t & 0x3F);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

TEST(JsonText, ConvertsEachCharacterSet) {
    struct Case {
        TextEncoding encoding;
        std::string bytes;
        std::string json;
    } cases[] = {
        {TextEncoding::latin1, "Andr\xE9", "\"Andr\xC3\xA9\""},
        {TextEncoding::windows1250, "Andr\xE9", "\"Andr\xC3\xA9\""},
        {TextEncoding::iso88592, "Andr\xE9", "\"Andr\xC3\xA9\""},
        // Where the sets differ: 0x8A is a C1 control in Latin-1, Š in 1250;
        // 0xA9 is © in 1250 and Š in Latin-2; 0xF5 is ő in both of the latter.
        {TextEncoding::latin1, "\x8A", "\"\\u008a\""},
        {TextEncoding::windows1250, "\x8A\xA9\xF5", "\"\xC5\xA0\xC2\xA9\xC5\x91\""},
        {TextEncoding::iso88592, "\xA9\xF5", "\"\xC5\xA0\xC5\x91\""},
        {TextEncoding::windows1250, "\x80", "\"\xE2\x82\xAC\""},  // the euro sign
        // A byte Windows 1250 leaves undefined.
        {TextEncoding::windows1250, "\x81", "\"\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jsonString(c.bytes, c.encoding), c.json) << encodingName(c.encoding);
}

TEST(JsonText, DropsColourEscapesAndEscapesTheRest) {
    // A colour escape takes the byte after it, even a quote; one at the end
    // goes alone.
    EXPECT_EQ(jsonString("\x11\x01" "Bob\x11\xE1:\x11\x03 hi\x11"), "\"Bob: hi\"");
    EXPECT_EQ(jsonString("a\x11\"b"), "\"ab\"");
    EXPECT_EQ(jsonString("say \"hi\" \\o/"), "\"say \\\"hi\\\" \\\\o/\"");
    EXPECT_EQ(jsonString(std::string("\x00\x01\n\r\t\x1F\x7F", 7)),
              "\"\\u0000\\u0001\\u000a\\u000d\\u0009\\u001f\\u007f\"");
}

TEST(JsonText, EveryByteStringBecomesValidUtf8) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (TextEncoding e : {TextEncoding::latin1, TextEncoding::windows1250, TextEncoding::iso88592}) {
        const std::string json = jsonString(all, e);
        EXPECT_TRUE(validUtf8(json)) << encodingName(e);
        // No raw control byte is left for a JSON reader to refuse.
        for (char c : json) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
    }
    // Surrogates' range and the top of the planes come out well-formed.
    std::string wide;
    appendUtf8(wide, 0x10FFFF);
    appendUtf8(wide, 0x7FF);
    EXPECT_EQ(wide, "\xF4\x8F\xBF\xBF\xDF\xBF");
}

TEST(JsonWriter, NestsWithCommasWhereTheyBelong) {
    JsonWriter w(TextEncoding::latin1);
    w.beginObject();
    w.field("a", "x");
    w.key("list");
    w.beginArray();
    w.beginObject();
    w.integerField("n", -3);
    w.booleanField("b", false);
    w.endObject();
    w.beginObject();
    w.endObject();
    w.unsignedInteger(18446744073709551615u);
    w.endArray();
    w.key("empty");
    w.beginArray();
    w.endArray();
    w.booleanField("t", true);
    w.endObject();
    EXPECT_EQ(w.str(),
              "{\"a\":\"x\",\"list\":[{\"n\":-3,\"b\":false},{},18446744073709551615],\"empty\":[],"
              "\"t\":true}");
}

TEST(TextEncodingName, ReadsTheThreeSetsAndNothingElse) {
    TextEncoding e = TextEncoding::latin1;
    for (TextEncoding want : {TextEncoding::latin1, TextEncoding::windows1250, TextEncoding::iso88592}) {
        ASSERT_TRUE(parseTextEncoding(encodingName(want), e));
        EXPECT_EQ(e, want);
    }
    for (const char* bad : {"", "utf-8", "Latin1", "windows1250", "iso-8859-1"})
        EXPECT_FALSE(parseTextEncoding(bad, e)) << bad;
}

}  // namespace
