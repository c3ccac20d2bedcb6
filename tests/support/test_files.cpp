/*
 * Puts the faults a test has set between the server and platform::systemFiles(). Writes check
 * failWrites and spaceLeft first and are refused with one made-up full-disk status. Background
 * jobs run at once, or wait in held_ until finished() runs them in order and keeps their results
 * in heldDone_ by id. A job is handed this object as its Files, so it meets the faults in force
 * when it runs, not those when it was given.
 */
#include "support/test_files.h"

namespace support {
namespace {

platform::FileStatus diskFull() {
    platform::FileStatus s;
    s.kind = platform::FileStatus::Failed;
    s.error = "No space left on device";
    return s;
}

}  // namespace

platform::FileStatus TestFiles::read(const std::string& path,
                                     const std::function<bool(std::string_view)>& chunk) {
    reads.push_back(path);
    if (readPiece == 0) return platform::systemFiles().read(path, chunk);
    return platform::systemFiles().read(path, [&](std::string_view data) {
        // With readPiece 4, a block of 10 bytes goes out as 4, 4 and 2. Pieces do not span two
        // blocks of the system's read.
        for (std::size_t i = 0; i < data.size(); i += readPiece)
            if (!chunk(data.substr(i, readPiece))) return false;
        return true;
    });
}

platform::FileStatus TestFiles::replace(const std::string& path, std::string_view content) {
    if (failWrites || content.size() > spaceLeft) return diskFull();
    platform::FileStatus s = platform::systemFiles().replace(path, content);
    if (s.ok()) replaced.push_back(path);
    return s;
}

platform::FileStatus TestFiles::append(const std::string& path, std::string_view content,
                                       std::size_t& written) {
    ++appends;
    written = 0;
    if (failWrites) return diskFull();
    // With spaceLeft 10 and 25 bytes of content, 10 are appended, written is 10 and the answer is
    // a full disk. A real failure underneath keeps its own status.
    if (content.size() > spaceLeft) {
        platform::FileStatus s =
            platform::systemFiles().append(path, content.substr(0, spaceLeft), written);
        spaceLeft -= written;
        return s.ok() ? diskFull() : s;
    }
    platform::FileStatus s = platform::systemFiles().append(path, content, written);
    spaceLeft -= written;
    return s;
}

platform::FileStatus TestFiles::appendSynced(const std::string& path, std::string_view content) {
    if (failWrites || content.size() > spaceLeft) return diskFull();
    platform::FileStatus s = platform::systemFiles().appendSynced(path, content);
    if (!s.ok()) return s;
    spaceLeft -= content.size();
    synced.push_back(path);
    return s;
}

platform::BackgroundReplace TestFiles::replaceInBackground(const std::string& path,
                                                          std::string_view content) {
    // The content is copied, since a held job may run after the caller's bytes have gone.
    return inBackground([path, bytes = std::string(content)](platform::Files& files) {
        return files.replace(path, bytes);
    });
}

platform::BackgroundReplace TestFiles::inBackground(Job job) {
    platform::BackgroundReplace work;
    // While older jobs are held a new one queues behind them, even with holdBackground cleared, so
    // it cannot overtake them.
    if (!holdBackground && held_.empty()) {
        work.status = job(*this);
        return work;
    }
    work.id = ++jobs_;
    held_.push_back(Held{work.id, std::move(job)});
    return work;
}

bool TestFiles::finished(platform::BackgroundReplace& work, platform::Wait wait) {
    if (work.id < 0) return true;
    if (holdBackground && wait == platform::Wait::no) return false;
    // In order: everything given before it is done first.
    while (!held_.empty() && held_.front().id <= work.id) {
        Held h = std::move(held_.front());
        held_.pop_front();
        heldDone_.emplace_back(h.id, h.job(*this));
    }
    // Waiting for job 2 of three runs 1 and 2; the result of 1 stays here until its own finished()
    // call.
    for (auto it = heldDone_.begin(); it != heldDone_.end(); ++it)
        if (it->first == work.id) {
            work.status = std::move(it->second);
            heldDone_.erase(it);
            work.id = -1;
            return true;
        }
    work.status = diskFull();
    work.status.error = "no such write under way";
    work.id = -1;
    return true;
}

}  // namespace support
