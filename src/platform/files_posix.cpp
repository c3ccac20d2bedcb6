/*
 * Implements the file operations on POSIX descriptors, turning errno into a FileStatus. Both
 * replaces share one routine that fills a temporary file and renames it over the target; the
 * appends write in place, and the synced one undoes a partial write. Errors are carried as a saved
 * errno, where the first failure wins and later cleanup does not overwrite it.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Missing only where the file was to be read: a write into a missing
// folder has failed.
FileStatus failure(int code, bool mayBeMissing = false) {
    FileStatus s;
    s.kind = mayBeMissing && code == ENOENT ? FileStatus::Missing : FileStatus::Failed;
    s.error = std::strerror(code);
    return s;
}

// Writes everything or reports how far it got.
bool writeAll(int fd, std::string_view content, std::size_t& written, int& code) {
    written = 0;
    // A write may take only part: after 4096 of 10000 bytes the next starts at offset 4096. So
    // `written` is also exact on failure, which the appends depend on.
    while (written < content.size()) {
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            code = errno;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// "a" gives ".", "/a" gives "/", and "logs/a" gives "logs".
std::string folderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Failures are ignored here: by now the file is already in place under its name.
void syncFolderOf(const std::string& path) {
    int dirFd = ::open(folderOf(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

// The whole replace; 0 or the errno of the step that failed. Unflushed: no
// fsync of the file or its folder.
int replaceFile(const std::string& path, std::string_view content, bool flush = true) {
    const std::string temp = path + ".tmp";
    // O_TRUNC clears whatever an interrupted replace left under the temporary name.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    std::size_t written = 0;
    int code = 0;
    bool ok = writeAll(fd, content, written, code);
    // Flushed before the rename: otherwise a power cut may leave the new
    // name pointing at an empty file.
    if (ok && flush && ::fsync(fd) != 0) {
        ok = false;
        code = errno;
    }
    // close comes first in the condition so the descriptor is released even after a failure; its
    // own error counts only if nothing failed before.
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        // 0 means success to the callers, so a failure must never return it.
        return code ? code : EIO;
    }
    // The rename itself reaches the disk with the folder's entry.
    if (flush) syncFolderOf(path);
    return 0;
}

}  // namespace

FileStatus SystemFiles::read(const std::string& path,
                             const std::function<bool(std::string_view)>& chunk) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure(errno, true);
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved at once, since close may change errno.
            int code = errno;
            ::close(fd);
            FileStatus s = failure(code);
            s.duringRead = true;
            return s;
        }
        // An empty file never reaches `chunk`, and a stop asked for by `chunk` still ends as Ok.
        if (n == 0 || !chunk(std::string_view(buf, static_cast<std::size_t>(n)))) break;
    }
    ::close(fd);
    return {};
}

FileStatus SystemFiles::replace(const std::string& path, std::string_view content) {
    int code = replaceFile(path, content);
    return code ? failure(code) : FileStatus{};
}

FileStatus SystemFiles::replaceUnflushed(const std::string& path, std::string_view content) {
    int code = replaceFile(path, content, false);
    return code ? failure(code) : FileStatus{};
}

FileStatus SystemFiles::rename(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return failure(errno, true);
    return {};
}

FileStatus SystemFiles::append(const std::string& path, std::string_view content,
                               std::size_t& written) {
    written = 0;
    // With O_APPEND the system puts each write at the file's current end, even when another
    // process appends too.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return failure(errno);
    int code = 0;
    bool ok = writeAll(fd, content, written, code);
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (!ok) return failure(code);
    return {};
}

FileStatus SystemFiles::appendWithin(const std::string& path, std::string_view content, std::uint64_t maxBytes,
                                     const std::string& older, std::size_t& written) {
    struct stat named {};
    // A cheap look without the lock; a maxBytes of 0 turns the moving off, and a missing file goes
    // straight to append.
    if (maxBytes > 0 && ::stat(path.c_str(), &named) == 0 && static_cast<std::uint64_t>(named.st_size) >= maxBytes) {
        // Held while it is moved: another process that found it full too
        // waits, then finds the name on the new file and leaves it.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            struct stat held {};
            // Everything is looked at again because flock may have waited. If `path` now names
            // another inode, the move is already done, and a second one would put the new, short
            // file over `older`.
            if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
                held.st_ino == named.st_ino && held.st_dev == named.st_dev &&
                static_cast<std::uint64_t>(held.st_size) >= maxBytes)
                ::rename(path.c_str(), older.c_str());
            ::close(fd);
        }
    }
    // Reached whether or not the move worked, so a failed rename costs the size limit for now, not
    // the content.
    return append(path, content, written);
}

FileStatus SystemFiles::appendSynced(const std::string& path, std::string_view content) {
    bool created = false;
    // Tried without O_CREAT first, to learn whether the file is new: only then does its folder
    // entry need a sync.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        created = true;
    }
    if (fd < 0) return failure(errno);
    struct stat before {};
    if (::fstat(fd, &before) != 0) {
        int code = errno;
        ::close(fd);
        return failure(code);
    }
    std::size_t written = 0;
    int code = 0;
    bool ok = writeAll(fd, content, written, code);
    if (ok && ::fdatasync(fd) != 0) {
        ok = false;
        code = errno;
    }
    // With 100 bytes before and 30 of 50 written, the file is cut from 130 back to 100. The cut
    // goes by the size taken earlier, so it counts on no one else appending meanwhile.
    if (!ok && written > 0 && ::ftruncate(fd, before.st_size) == 0) ::fdatasync(fd);
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (!ok) return failure(code ? code : EIO);
    if (created) syncFolderOf(path);
    return {};
}

SystemFiles& systemFiles() {
    // Built on the first call; its destructor at exit waits for background work still queued.
    static SystemFiles files;
    return files;
}

std::string pathIn(const std::string& dir, const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    return dir + path;
}

std::string asFolder(const std::string& dir) {
    // "" must stay "": with a slash added it would name the root instead of the working directory.
    if (dir.empty() || dir.back() == '/') return dir;
    return dir + '/';
}

}  // namespace platform
