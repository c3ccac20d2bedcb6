// Time as the server reads it: a monotonic millisecond count for timers,
// the UTC wall time for stamps that outlive the process (a ban's end, a
// record's date) and the local calendar time for log stamps. The server takes a Clock by reference so a
// test can drive hours of timers in microseconds.
#pragma once

#include <cstdint>

namespace platform {

// Local calendar time, fields as people read them (month 1..12).
struct LocalTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
};

// Milliseconds since boot (GetTickCount64 on Windows, CLOCK_MONOTONIC here).
std::uint64_t monotonicMs();
LocalTime localTimeNow();
// Milliseconds since 1970-01-01 00:00 UTC, as the system's clock has it
// (it may jump when the clock is set; timers use monotonicMs).
std::int64_t utcNowMs();
void sleepMs(unsigned ms);
// Finer where the system can (Windows sleeps whole milliseconds, rounded up).
void sleepMicros(unsigned us);

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint64_t nowMs() = 0;
    virtual LocalTime localTime() = 0;
    virtual std::int64_t unixMs() { return utcNowMs(); }
};

class SystemClock : public Clock {
public:
    std::uint64_t nowMs() override { return monotonicMs(); }
    LocalTime localTime() override { return localTimeNow(); }
    std::int64_t unixMs() override { return utcNowMs(); }
};

}  // namespace platform
