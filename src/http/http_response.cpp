/*
 * Builds the head of an HTTP answer as one string. responseHead is the way in: it takes the phrase
 * from reasonPhrase and the Date value from httpDate, then appends the fields in a fixed order up
 * to the empty line. Nothing is kept between calls, and the caller appends the body itself.
 */
#include "http/http_response.h"

#include <chrono>
#include <cstdio>

std::string_view reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
    }
}

std::string httpDate(std::int64_t unixMs) {
    using namespace std::chrono;
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // floor rounds towards the past, so a time before 1970 also lands in the right second: -1 ms
    // is 23:59:59 on 31 Dec 1969.
    const sys_seconds t = floor<seconds>(sys_time<milliseconds>{milliseconds{unixMs}});
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> clock{t - day};
    char buf[40];
    // The names come from the tables above, so the process's locale cannot change them. Weekdays
    // count from Sunday as 0 but months from 1, hence the - 1: 784111777000 ms has month 11, entry
    // 10, "Nov".
    std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                  kDays[weekday{day}.c_encoding()], static_cast<unsigned>(ymd.day()),
                  kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return buf;
}

std::string responseHead(int status, std::string_view contentType, std::size_t contentLength,
                         std::int64_t unixMs, std::string_view policy) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
    out += reasonPhrase(status);
    out += "\r\nDate: " + httpDate(unixMs);
    out += "\r\nContent-Type: ";
    out += contentType;
    out += "\r\nContent-Length: " + std::to_string(contentLength);
    // Every answer is of the moment; a cache would show old counts.
    out += "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    // HTTP requires a 405 to name the methods that are allowed.
    if (status == 405) out += "Allow: GET, HEAD\r\n";
    if (!policy.empty()) {
        out += "Content-Security-Policy: ";
        out += policy;
        out += "\r\nReferrer-Policy: no-referrer\r\n";
    }
    out += "Connection: close\r\n\r\n";
    return out;
}
