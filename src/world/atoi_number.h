// Numbers typed by players in chat commands, read the way the C runtime's
// atoi reads them, but without its undefined behaviour on overflow.
#pragma once

#include <cstdint>
#include <string_view>

// Skips leading white space (space, \t, \n, \v, \f, \r), takes an optional
// + or - and then decimal digits up to the first other byte; 0 when there
// are no digits. A value beyond the int32 range saturates to INT32_MAX or
// INT32_MIN, however many digits follow.
std::int32_t parseAtoi(std::string_view text);
