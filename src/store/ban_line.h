// One line of the ban file: the key, a tab, the reason, and then when the
// ban was made, by whom and until when, each after a tab:
//     key TAB reason TAB created TAB by TAB until
// Times are seconds since 1970 UTC in decimal, empty when not known
// (created) or for a ban without end (until). Every field is escaped
// (field_escape.h), so a line never holds a raw tab of a field. A line of
// the first two fields alone, as older servers wrote them, is a permanent
// ban of unknown origin; fields after the fifth are ignored, so a newer
// server's additions do not make a line unreadable. A permanent ban of
// unknown origin is written in the older form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct BanLine {
    std::string key;
    std::string reason;
    std::int64_t created = 0;  // UTC seconds; 0 = not known
    std::string by;            // who made it; "" = not known
    std::int64_t until = 0;    // UTC seconds; 0 = no end
    bool operator==(const BanLine&) const = default;
};

// The line for `ban`, with its line feed.
void appendBanLine(std::string& out, const BanLine& ban);
// "" and `out` filled, or what is wrong with the line (a time that is not
// a number); `out` is then unspecified.
std::string parseBanLine(std::string_view line, BanLine& out);
