// Decimal numbers in byte strings, all read with std::from_chars: the whole
// of a text as one number, the digits at its front, and atoi's reading.
// This folder includes no other, so every folder may use it.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>

enum class DecimalRead : std::uint8_t {
    ok,
    notANumber,  // empty, or a byte that does not belong
    outOfRange,  // the digits hold a value the type cannot, whatever follows them
};

// The decimal number that is all of `text`: digits, after a '-' where T is
// signed. Nothing else is taken: no '+', no white space, nothing after the
// digits. Leading zeros are taken, however many. `out` is set only when ok.
template <std::integral T>
DecimalRead readDecimal(std::string_view text, T& out) {
    T value{};
    const char* const end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, value);
    if (ec == std::errc::result_out_of_range) return DecimalRead::outOfRange;
    if (ec != std::errc{} || at != end) return DecimalRead::notANumber;
    out = value;
    return DecimalRead::ok;
}

// readDecimal when only success counts.
template <std::integral T>
bool parseDecimal(std::string_view text, T& out) {
    return readDecimal(text, out) == DecimalRead::ok;
}

// The run of decimal digits at the front of a text.
struct DigitRun {
    std::size_t length = 0;   // 0: the text does not begin with a digit
    std::uint64_t value = 0;  // the largest std::uint64_t where they are more
};
DigitRun leadingDigits(std::string_view text);

// A number as the C runtime's atoi reads it, without its undefined
// behaviour on overflow: leading white space (space, \t, \n, \v, \f, \r),
// an optional + or -, then decimal digits up to the first other byte; 0
// when there are none. A value beyond the int32 range saturates to
// INT32_MAX or INT32_MIN, however many digits follow.
std::int32_t parseAtoi(std::string_view text);
