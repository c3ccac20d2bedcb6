// Times of bans and mutes as lists and console lines show them. They are
// kept as seconds since 1970-01-01 00:00 UTC, so a restart, a time zone or
// a summer time change never moves an end.
#pragma once

#include <cstdint>
#include <string>

namespace moderation {

// "2026-12-22 11:55:07 UTC"; negative times are shown as 1970.
std::string utcText(std::int64_t unixSeconds);
// A ban's or a mute's end: "until 2026-12-22 11:55:07 UTC", or "permanent"
// for 0 (ms).
std::string untilText(std::int64_t untilUnixMs);

}  // namespace moderation
