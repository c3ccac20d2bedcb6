/*
 * The same clock and sleep functions on Windows, built on the system's tick count, file time and
 * Sleep.
 */
#include "platform/clock.h"

#include <windows.h>

#include <ctime>

namespace platform {

std::uint64_t monotonicMs() { return GetTickCount64(); }

LocalTime localTimeNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // The result comes first here, the reverse of localtime_r.
    localtime_s(&tm, &t);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

std::int64_t utcNowMs() {
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    // 100 ns steps since 1601-01-01; 11644473600 s lie between that and 1970.
    const std::int64_t ticks =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
    return (ticks - 116444736000000000LL) / 10000;
}

void sleepMs(unsigned ms) { Sleep(ms); }

// Rounded up so a short wait does not become Sleep(0): 1 us gives 1 ms, 1500 us give 2.
void sleepMicros(unsigned us) { Sleep((us + 999) / 1000); }

}  // namespace platform
