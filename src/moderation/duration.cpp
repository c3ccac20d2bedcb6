#include "moderation/duration.h"

#include "text/decimal.h"

namespace moderation {

const char* const kDurationForms =
    "a duration is digits and one unit s, m, h, d or w (90s, 30m, 12h, 7d, 2w), or perm";

namespace {

struct Unit {
    char letter;
    std::uint64_t seconds;
};

// Largest first: formatDuration walks them in this order.
constexpr Unit kUnits[] = {
    {'w', 7 * 86400}, {'d', 86400}, {'h', 3600}, {'m', 60}, {'s', 1},
};

}  // namespace

bool parseDuration(std::string_view text, Duration& out, std::string& problem) {
    if (text == "perm") {
        out = Duration{true, 0};
        return true;
    }
    // Past the longest duration the count only needs to be too large.
    const DigitRun run = leadingDigits(text);
    const std::size_t digits = run.length;
    const std::uint64_t count = run.value;
    const Unit* unit = nullptr;
    if (digits > 0 && digits + 1 == text.size())
        for (const Unit& u : kUnits)
            if (text[digits] == u.letter) unit = &u;
    if (!unit) {
        problem = "not a duration: " + std::string(text) + " (" + kDurationForms + ")";
        return false;
    }
    if (count == 0) {
        problem = "a duration of 0 lasts no time (" + std::string(kDurationForms) + ")";
        return false;
    }
    if (count > kMaxDurationSeconds / unit->seconds) {
        problem = "too long: at most 10 years (" + std::string(kDurationForms) + ")";
        return false;
    }
    out = Duration{false, count * unit->seconds};
    return true;
}

std::string formatDuration(std::uint64_t seconds) {
    std::string out;
    int shown = 0;
    for (const Unit& u : kUnits) {
        if (shown == 2) break;
        const std::uint64_t n = seconds / u.seconds;
        if (n == 0) {
            // A unit between two shown ones is skipped, not shown as 0,
            // and the one after it is not shown: "1w 3h" would mislead.
            if (shown) break;
            continue;
        }
        if (shown) out += ' ';
        out += std::to_string(n);
        out += u.letter;
        seconds -= n * u.seconds;
        ++shown;
    }
    return out.empty() ? "0s" : out;
}

}  // namespace moderation
