/*
 * Reads the number at the front of a text and ignores what follows; parseAtoi skips white space
 * and a sign, then clamps what leadingDigits gives to 32 bits.
 */
#include "text/decimal.h"

#include <limits>

DigitRun leadingDigits(std::string_view text) {
    DigitRun run;
    while (run.length < text.size() && text[run.length] >= '0' && text[run.length] <= '9') ++run.length;
    if (run.length == 0) return run;
    const auto [at, ec] = std::from_chars(text.data(), text.data() + run.length, run.value);
    (void)at;
    // from_chars leaves the value alone on overflow, so without this it would stay 0.
    if (ec == std::errc::result_out_of_range) run.value = std::numeric_limits<std::uint64_t>::max();
    return run;
}

std::int32_t parseAtoi(std::string_view text) {
    std::size_t i = 0;
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::uint64_t magnitude = leadingDigits(text.substr(i)).value;
    constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (negative) {
        // 2147483648 lands here too and gets INT32_MIN, its exact negative; the cast below could
        // not hold it.
        if (magnitude > kMax) return std::numeric_limits<std::int32_t>::min();
        return -static_cast<std::int32_t>(magnitude);
    }
    if (magnitude > kMax) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(magnitude);
}
