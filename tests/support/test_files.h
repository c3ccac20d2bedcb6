// The server's files with faults put in on purpose: a disk that takes only
// so many more bytes, writes that fail outright, reads handed out in tiny
// pieces. Everything else goes to the real files underneath.
#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "platform/files.h"

namespace support {

class TestFiles : public platform::Files {
public:
    platform::FileStatus read(const std::string& path,
                              const std::function<bool(std::string_view)>& chunk) override;
    platform::FileStatus replace(const std::string& path, std::string_view content) override;
    platform::FileStatus append(const std::string& path, std::string_view content,
                                std::size_t& written) override;
    // All or nothing: a disk without room for all of it takes none of it.
    platform::FileStatus appendSynced(const std::string& path, std::string_view content) override;
    platform::FileStatus rename(const std::string& from, const std::string& to) override {
        if (failWrites) return platform::FileStatus{platform::FileStatus::Failed, "write refused", false};
        return platform::systemFiles().rename(from, to);
    }
    // Done at once, or, while holdBackground, only when finished() is told
    // to wait or holdBackground is cleared (then the held work is done in
    // the order it was given, up to the one asked for).
    platform::BackgroundReplace replaceInBackground(const std::string& path,
                                                    std::string_view content) override;
    platform::BackgroundReplace inBackground(Job job) override;
    bool finished(platform::BackgroundReplace& work, platform::Wait wait) override;

    // Bytes the disk still takes; a write past them fails as a full disk
    // does (an append keeps what fitted, a replace keeps the old file).
    std::size_t spaceLeft = std::numeric_limits<std::size_t>::max();
    bool failWrites = false;  // every write fails before a byte is written
    std::size_t readPiece = 0;  // 0: as the system reads; else pieces this long
    bool holdBackground = false;
    std::vector<std::string> replaced;  // paths of the successful replaces, in order
    std::vector<std::string> reads;     // paths read, in order
    std::vector<std::string> synced;    // paths of the successful synced appends, in order

private:
    struct Held {
        long id;
        Job job;
    };
    std::deque<Held> held_;
    std::vector<std::pair<long, platform::FileStatus>> heldDone_;
    long jobs_ = 0;
    int appends = 0;            // append calls
};

}  // namespace support
