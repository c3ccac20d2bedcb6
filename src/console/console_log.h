// The console of a server run as a Windows service, which has no console
// window: every line is appended to a file (console.log in the working
// folder) after its time in UTC, "2025-05-20 12:34:56Z ", so whoever reads
// the file later knows when each thing happened, whatever the machine's
// time zone. Past its bound the file is continued in a new one, the full
// one kept as console.log.1 (and the one before that gone), so a service
// that runs for months does not fill its disk.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"

// The bound until server.cfg's consoleLogMaxBytes is read.
constexpr std::uint64_t kConsoleLogMaxBytes = 64ull * 1024 * 1024;

class ConsoleLog : public platform::Console {
public:
    // The stamps are the clock's UTC wall time.
    ConsoleLog(platform::Files& files, std::string path, platform::Clock& clock);
    // The file's bound in bytes (server.cfg's consoleLogMaxBytes); 0: none.
    void setMaxBytes(std::uint64_t maxBytes) { maxBytes_ = maxBytes; }
    // Each line gets its stamp when its first byte is written; a write may
    // hold several lines or part of one.
    void write(std::string_view bytes) override;

private:
    platform::Files& files_;
    std::string path_;
    platform::Clock& clock_;
    bool atLineStart_ = true;
    std::uint64_t maxBytes_ = kConsoleLogMaxBytes;
};

// "2025-05-20 12:34:56Z " for the given second since 1970-01-01 00:00 UTC.
std::string utcStamp(std::int64_t seconds);
