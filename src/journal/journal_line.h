// One line of a journal: the CRC-32 of the rest of the line as eight
// upper-case hexadecimal digits, a space, then the fields separated by
// tabs, each escaped as the data files' fields are (field_escape.h), and a
// line feed. The first field names what the line is; a line whose checksum
// does not match what follows it was torn by a crash or damaged on the disk.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace journal {

using Fields = std::vector<std::string>;

void appendLine(std::string& out, std::initializer_list<std::string_view> fields);
void appendLine(std::string& out, const Fields& fields);
// The fields of `line` (without its line feed); false where the checksum
// or the shape is wrong.
bool readLine(std::string_view line, Fields& fields);

// Numbers in lines: decimal; false on anything else or past the range.
bool readNumber(std::string_view text, std::uint64_t& out);
bool readSigned(std::string_view text, std::int64_t& out);
std::string hex32(std::uint32_t value);
bool readHex32(std::string_view text, std::uint32_t& out);

}  // namespace journal
