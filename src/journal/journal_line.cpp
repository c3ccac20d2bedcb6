/*
 * Builds journal lines from fields and takes them apart again, with the number and hexadecimal
 * helpers both directions need. Writing escapes the fields first and computes the checksum over
 * the escaped bytes, so reading can check a line before it splits or unescapes any of it. Nothing
 * is kept between calls.
 */
#include "journal/journal_line.h"

#include "files/field_escape.h"
#include "journal/crc32.h"
#include "text/decimal.h"
#include "text/hex.h"

namespace journal {
namespace {

constexpr std::size_t kCrcDigits = 8;
// A number's digits, at most: as many as the largest 64-bit number has.
constexpr std::size_t kMaxNumberDigits = 20;

template <class Range>
void appendFields(std::string& out, const Range& fields) {
    // The string may hold earlier lines already, so the checksum and its place are counted from
    // here.
    std::size_t start = out.size();
    // Nine bytes held for the checksum and its space; the digits are filled in once the fields are
    // written.
    out.append(kCrcDigits + 1, ' ');
    bool first = true;
    for (const auto& f : fields) {
        if (!first) out += '\t';
        first = false;
        appendEscaped(out, f);
    }
    std::string crc = hex32(crc32(std::string_view(out).substr(start + kCrcDigits + 1)));
    out.replace(start, kCrcDigits, crc);
    out += '\n';
}

}  // namespace

void appendLine(std::string& out, std::initializer_list<std::string_view> fields) {
    appendFields(out, fields);
}

void appendLine(std::string& out, const Fields& fields) { appendFields(out, fields); }

bool readLine(std::string_view line, Fields& fields) {
    fields.clear();
    std::uint32_t crc = 0;
    // Ten bytes at least, so a line whose only field is empty is refused.
    if (line.size() < kCrcDigits + 2 || line[kCrcDigits] != ' ' ||
        !readHex32(line.substr(0, kCrcDigits), crc))
        return false;
    std::string_view rest = line.substr(kCrcDigits + 1);
    if (crc32(rest) != crc) return false;
    for (;;) {
        std::size_t tab = rest.find('\t');
        // Without a tab the whole rest is one field, so success gives at least one; "kills", tab,
        // "Bob", tab gives three, the last empty.
        fields.push_back(unescapeField(rest.substr(0, tab)));
        if (tab == std::string_view::npos) return true;
        rest.remove_prefix(tab + 1);
    }
}

bool readNumber(std::string_view text, std::uint64_t& out) {
    return text.size() <= kMaxNumberDigits && parseDecimal(text, out);
}

bool readSigned(std::string_view text, std::int64_t& out) {
    // The minus sign is not counted as a digit.
    const std::size_t digits = text.size() - (text.starts_with('-') ? 1 : 0);
    return digits <= kMaxNumberDigits && parseDecimal(text, out);
}

std::string hex32(std::uint32_t value) {
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = hexChar(value, HexCase::upper);
    return out;
}

bool readHex32(std::string_view text, std::uint32_t& out) {
    if (text.size() != 8) return false;
    std::uint32_t v = 0;
    for (char c : text) {
        int d = hexDigit(c);
        if (d < 0) return false;
        // Eight digits of four bits fill the 32 exactly; "0000001A" gives 26.
        v = v << 4 | static_cast<std::uint32_t>(d);
    }
    out = v;
    return true;
}

}  // namespace journal
