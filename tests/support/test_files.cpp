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

platform::BackgroundReplace TestFiles::replaceInBackground(const std::string& path,
                                                          std::string_view content) {
    platform::BackgroundReplace work;
    if (!holdBackground) {
        work.status = replace(path, content);
        return work;
    }
    heldPath_ = path;
    heldContent_ = content;
    work.id = 1;
    return work;
}

bool TestFiles::finished(platform::BackgroundReplace& work, bool wait) {
    if (work.id < 0) return true;
    if (holdBackground && !wait) return false;
    work.status = replace(heldPath_, heldContent_);
    work.id = -1;
    return true;
}

}  // namespace support
