// How long a ban or a mute lasts, as operators type it: digits and one
// unit (90s, 30m, 12h, 7d, 2w), or "perm" for no end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace moderation {

// Ten years of 365.25 days: long enough for any punishment, short enough
// that an end time never nears the limits of the numbers it is kept in.
constexpr std::uint64_t kMaxDurationSeconds = 315576000;

// What a refusal names as the accepted forms.
extern const char* const kDurationForms;

struct Duration {
    bool permanent = false;
    std::uint64_t seconds = 0;  // 1..kMaxDurationSeconds unless permanent
};

// False, with `problem` saying what is wrong and naming the accepted
// forms, for anything but a duration; `out` is then untouched.
bool parseDuration(std::string_view text, Duration& out, std::string& problem);

// The time left or given, in its two largest units: "45s", "29m 50s",
// "7d", "1w 3d". 0 is "0s".
std::string formatDuration(std::uint64_t seconds);

}  // namespace moderation
