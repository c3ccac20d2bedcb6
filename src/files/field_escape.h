// The fields of the ban and record files: a byte below 0x20, the tab and '%'
// are written as '%' and two upper-case hexadecimal digits, so every byte a
// name or reason may hold survives a line-based file.
#pragma once

#include <string>
#include <string_view>

void appendEscaped(std::string& out, std::string_view field);
// '%' and two hexadecimal digits (either case) give that byte; any other
// '%' stands for itself.
std::string unescapeField(std::string_view field);
