#include "platform/clock.h"

#include <windows.h>

#include <ctime>

namespace platform {

std::uint64_t monotonicMs() { return GetTickCount64(); }

LocalTime localTimeNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_s(&tm, &t);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

void sleepMs(unsigned ms) { Sleep(ms); }

void sleepMicros(unsigned us) { Sleep((us + 999) / 1000); }

}  // namespace platform
