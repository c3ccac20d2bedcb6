// The console of a server run as a Windows service, which has no console
// window: every line is appended to a file (console.log in the working
// folder) after its time in UTC, "2025-05-20 12:34:56Z ", so whoever reads
// the file later knows when each thing happened, whatever the machine's
// time zone.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"

class ConsoleLog : public platform::Console {
public:
    // The stamps are the clock's UTC wall time.
    ConsoleLog(platform::Files& files, std::string path, platform::Clock& clock);
    // Each line gets its stamp when its first byte is written; a write may
    // hold several lines or part of one.
    void write(std::string_view bytes) override;

private:
    platform::Files& files_;
    std::string path_;
    platform::Clock& clock_;
    bool atLineStart_ = true;
};

// "2025-05-20 12:34:56Z " for the given second since 1970-01-01 00:00 UTC.
std::string utcStamp(std::int64_t seconds);
