// audit.log: one JSON line for every staff action, appended by the disk
// thread in the order given. Past maxBytes the file is moved to audit.log.1
// (the one before goes) and begins anew. The latest lines stay in memory
// for the console's "audit".
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace staff {

// Lines kept in memory for "audit", and the most it shows at once.
constexpr std::size_t kAuditKeptLines = 1000;
// A start reads at most this much of the end of audit.log for them.
constexpr std::size_t kAuditTailBytes = 1u << 20;

class AuditLog {
public:
    // Takes the file's size and its last lines (reading it to maxBytes at
    // most); a missing file is empty.
    void open(platform::Files& files, const std::string& path, std::uint64_t maxBytes);
    bool isOpen() const { return !path_.empty(); }
    // One line with its line feed; the write is the disk thread's.
    void append(platform::Files& files, std::string line);
    // The latest `count` lines (oldest first) whose "who" is `who` ("" = all).
    std::vector<std::string> latest(std::string_view who, std::size_t count) const;
    // Takes the writes that have finished (`wait`: waits for all). Returns
    // the system's words when a write failed after one that did not, so
    // the caller says so once; else "".
    std::string poll(platform::Files& files, platform::Wait wait = platform::Wait::no);
    std::uint64_t bytes() const { return bytes_; }

private:
    void keep(std::string line);

    std::string path_;
    std::uint64_t maxBytes_ = 0;
    std::uint64_t bytes_ = 0;  // of the file as it will be once the queued writes are done
    std::deque<std::string> recent_;
    std::deque<platform::BackgroundReplace> writes_;  // not yet taken, oldest first
    bool failing_ = false;
};

}  // namespace staff
