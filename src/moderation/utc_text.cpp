#include "moderation/utc_text.h"

#include <cstdio>

namespace moderation {

namespace {

struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};

// The proleptic Gregorian date of a day count from 1970-01-01, counted in
// 400-year eras of 146097 days that start on 1 March, so the leap day
// falls at the end of the counted year.
CivilDate dateOfDay(std::int64_t days) {
    days += 719468;  // days from 0000-03-01 to 1970-01-01
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const unsigned day = static_cast<unsigned>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    const unsigned month = static_cast<unsigned>(monthFromMarch < 10 ? monthFromMarch + 3
                                                                      : monthFromMarch - 9);
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

}  // namespace

std::string utcText(std::int64_t unixSeconds) {
    if (unixSeconds < 0) unixSeconds = 0;
    const std::int64_t days = unixSeconds / 86400;
    const std::int64_t rest = unixSeconds % 86400;
    const CivilDate date = dateOfDay(days);
    char out[64];
    std::snprintf(out, sizeof out, "%04lld-%02u-%02u %02d:%02d:%02d UTC",
                  static_cast<long long>(date.year), date.month, date.day,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                  static_cast<int>(rest % 60));
    return out;
}

std::string untilText(std::int64_t untilUnixMs) {
    return untilUnixMs == 0 ? "permanent" : "until " + utcText(untilUnixMs / 1000);
}

}  // namespace moderation
