#include "console/console_log.h"

#include <chrono>
#include <cstdio>

ConsoleLog::ConsoleLog(platform::Files& files, std::string path, platform::Clock& clock)
    : files_(files), path_(std::move(path)), clock_(clock) {}

namespace {

// Before 1970 too (a clock set wrong), the second a time falls in.
std::int64_t floorDiv(std::int64_t ms, std::int64_t by) { return ms / by - (ms % by < 0 ? 1 : 0); }

}  // namespace

void ConsoleLog::write(std::string_view bytes) {
    if (bytes.empty()) return;
    std::string out;
    out.reserve(bytes.size() + 32);
    std::string stamp;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (atLineStart_) {
            // One clock reading for all the lines of one write.
            if (stamp.empty()) stamp = utcStamp(floorDiv(clock_.unixMs(), 1000));
            out += stamp;
        }
        std::size_t end = bytes.find('\n', pos);
        std::size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
        out.append(bytes.substr(pos, next - pos));
        atLineStart_ = end != std::string_view::npos;
        pos = next;
    }
    // Nowhere is left to tell of a failed write: a service has no other
    // console.
    std::size_t written = 0;
    files_.appendWithin(path_, out, maxBytes_, path_ + ".1", written);
}

std::string utcStamp(std::int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds t{std::chrono::seconds(seconds)};
    const sys_days day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss<std::chrono::seconds> time{t - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02dZ ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buf;
}
