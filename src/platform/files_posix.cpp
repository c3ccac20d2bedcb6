#include "platform/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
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

std::string folderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The whole replace; 0 or the errno of the step that failed. Unflushed: no
// fsync of the file or its folder.
int replaceFile(const std::string& path, std::string_view content, bool flush = true) {
    const std::string temp = path + ".tmp";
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
        return code ? code : EIO;
    }
    if (!flush) return 0;
    // The rename itself reaches the disk with the folder's entry.
    int dirFd = ::open(folderOf(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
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
            int code = errno;
            ::close(fd);
            return failure(code);
        }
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

FileStatus SystemFiles::append(const std::string& path, std::string_view content,
                               std::size_t& written) {
    written = 0;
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

// The flushes to the disk take milliseconds (tens on a busy disk), too long
// for the loop. The loop writes the temporary file itself (into the page
// cache: fast) and a helper process, started while the server is still
// small, does the waiting part: flush, rename, flush the folder. One request
// at a time over a socket pair: the path's length and bytes, answered by an
// errno (0: done).
namespace {

bool sendAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool receiveAll(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int finishReplace(const std::string& path) {
    const std::string temp = path + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int code = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (code == 0 && ::rename(temp.c_str(), path.c_str()) != 0) code = errno;
    if (code != 0) {
        ::unlink(temp.c_str());
        return code;
    }
    int dirFd = ::open(folderOf(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return 0;
}

[[noreturn]] void helperMain(int fd) {
    // It ends when the server does (the socket closes), never on the
    // signals meant for the server, and holds none of the server's sockets.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    if (fd != 3) {
        ::dup2(fd, 3);
        fd = 3;
    }
    ::close_range(4, ~0U, 0);
    for (;;) {
        std::uint32_t size = 0;
        if (!receiveAll(fd, &size, sizeof size) || size > 65536) ::_exit(0);
        std::string path(size, '\0');
        if (!receiveAll(fd, path.data(), size)) ::_exit(0);
        std::int32_t code = finishReplace(path);
        if (!sendAll(fd, &code, sizeof code)) ::_exit(0);
    }
}

}  // namespace

bool SystemFiles::startHelper() {
    if (helperFd_ >= 0) return true;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pair[0]);
        helperMain(pair[1]);
    }
    ::close(pair[1]);
    if (pid < 0) {
        ::close(pair[0]);
        return false;
    }
    helperFd_ = pair[0];
    helperPid_ = pid;
    return true;
}

void SystemFiles::stopHelper() {
    if (helperFd_ < 0) return;
    ::close(helperFd_);
    helperFd_ = -1;
    int st = 0;
    while (::waitpid(helperPid_, &st, 0) < 0 && errno == EINTR) {
    }
    helperPid_ = -1;
    helperBusy_ = false;
}

SystemFiles::~SystemFiles() { stopHelper(); }

BackgroundReplace SystemFiles::replaceInBackground(const std::string& path,
                                                   std::string_view content) {
    BackgroundReplace work;
    if (helperBusy_ || path.size() > 65536 || !startHelper()) {
        work.status = replace(path, content);  // no helper free: at once
        return work;
    }
    const std::string temp = path + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        work.status = failure(errno);
        return work;
    }
    std::size_t written = 0;
    int code = 0;
    bool ok = writeAll(fd, content, written, code);
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        work.status = failure(code);
        return work;
    }
    auto size = static_cast<std::uint32_t>(path.size());
    if (!sendAll(helperFd_, &size, sizeof size) || !sendAll(helperFd_, path.data(), size)) {
        stopHelper();  // gone: this one at once, a new helper next time
        work.status = replace(path, content);
        return work;
    }
    helperBusy_ = true;
    work.id = helperPid_;
    return work;
}

bool SystemFiles::finished(BackgroundReplace& work, bool wait) {
    if (work.id < 0) return true;
    if (helperFd_ < 0) {  // the helper went away with this write
        work.id = -1;
        work.status.kind = FileStatus::Failed;
        work.status.error = "the process that flushes files to the disk ended";
        return true;
    }
    if (!wait) {
        pollfd p{helperFd_, POLLIN, 0};
        if (::poll(&p, 1, 0) == 0) return false;
    }
    std::int32_t code = 0;
    bool answered = receiveAll(helperFd_, &code, sizeof code);
    helperBusy_ = false;
    work.id = -1;
    if (!answered) {
        stopHelper();
        work.status.kind = FileStatus::Failed;
        work.status.error = "the process that flushes files to the disk ended";
        return true;
    }
    work.status = code == 0 ? FileStatus{} : failure(code);
    return true;
}

SystemFiles& systemFiles() {
    static SystemFiles files;
    return files;
}

std::string pathIn(const std::string& dir, const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    return dir + path;
}

}  // namespace platform
