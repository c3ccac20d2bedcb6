#include "platform/files.h"

#include <windows.h>

#include <vector>

#include "platform/error_text_windows.h"

namespace platform {
namespace {

FileStatus failure(DWORD code, bool mayBeMissing) {
    FileStatus s;
    s.kind = mayBeMissing && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
                 ? FileStatus::Missing
                 : FileStatus::Failed;
    s.error = errorText(code);
    return s;
}

bool writeAll(HANDLE h, std::string_view content, std::size_t& written, DWORD& code) {
    written = 0;
    while (written < content.size()) {
        std::size_t left = content.size() - written;
        // WriteFile counts in 32 bits, so a piece is at most 1 GiB: 2.5 GiB left goes out as 1, 1
        // and 0.5.
        DWORD want = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!WriteFile(h, content.data() + written, want, &n, nullptr)) {
            code = GetLastError();
            return false;
        }
        written += n;
    }
    return true;
}

}  // namespace

FileStatus SystemFiles::read(const std::string& path,
                             const std::function<bool(std::string_view)>& chunk) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failure(GetLastError(), true);
    std::vector<char> buf(65536);
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
            DWORD code = GetLastError();
            CloseHandle(h);
            FileStatus s = failure(code, false);
            s.duringRead = true;
            return s;
        }
        if (n == 0 || !chunk(std::string_view(buf.data(), n))) break;
    }
    CloseHandle(h);
    return {};
}

namespace {

// Unflushed: no FlushFileBuffers, no write-through rename.
FileStatus replaceFile(const std::string& path, std::string_view content, bool flush) {
    const std::string temp = path + ".tmp";
    HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failure(GetLastError(), false);
    std::size_t written = 0;
    DWORD code = 0;
    bool ok = writeAll(h, content, written, code);
    if (ok && flush && !FlushFileBuffers(h)) {
        ok = false;
        code = GetLastError();
    }
    // Closed before the move: the handle was opened with share mode 0, and while it is open the
    // rename would be refused.
    CloseHandle(h);
    const DWORD how = MOVEFILE_REPLACE_EXISTING | (flush ? MOVEFILE_WRITE_THROUGH : 0);
    if (ok && !MoveFileExA(temp.c_str(), path.c_str(), how)) {
        ok = false;
        code = GetLastError();
    }
    if (!ok) {
        // The unused copy goes; `code` was saved before this call could change the last error.
        DeleteFileA(temp.c_str());
        return failure(code, false);
    }
    return {};
}

}  // namespace

FileStatus SystemFiles::rename(const std::string& from, const std::string& to) {
    if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        return failure(GetLastError(), true);
    return {};
}

FileStatus SystemFiles::replace(const std::string& path, std::string_view content) {
    return replaceFile(path, content, true);
}

FileStatus SystemFiles::replaceUnflushed(const std::string& path, std::string_view content) {
    return replaceFile(path, content, false);
}

namespace {

// Two processes append to one file while an upgrade hands over (console.log
// above all). Wine finds the end and writes there in two steps, so one
// process's line can land on the other's; one byte far past any data, locked
// around the write, keeps the appends whole. The wait is bounded, so a
// foreign program that holds the lock delays a line and never stops the
// loop; where the lock is refused outright the append goes ahead without it,
// as Windows itself appends whole.
class AppendLock {
public:
    explicit AppendLock(HANDLE h) : h_(h) {
        // Both halves make offset 0x7FFFFFFFFFFFFFFE. A lock may lie past the end of the file, so
        // no reader or writer of real data meets it.
        at_.Offset = 0xFFFFFFFEu;
        at_.OffsetHigh = 0x7FFFFFFFu;
        for (int tries = 0; tries < 200; ++tries) {
            if (LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at_)) {
                held_ = true;
                return;
            }
            // A violation means another handle holds the byte, worth another try; anything else is
            // a refusal and ends the tries with held_ false.
            if (GetLastError() != ERROR_LOCK_VIOLATION) return;
            Sleep(0);
        }
    }
    ~AppendLock() {
        if (held_) UnlockFileEx(h_, 0, 1, 0, &at_);
    }
    AppendLock(const AppendLock&) = delete;
    AppendLock& operator=(const AppendLock&) = delete;

private:
    HANDLE h_;
    OVERLAPPED at_{};
    bool held_ = false;
};

}  // namespace

FileStatus SystemFiles::append(const std::string& path, std::string_view content,
                               std::size_t& written) {
    written = 0;
    // Shared for deleting too: appendWithin may move the file meanwhile.
    HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failure(GetLastError(), false);
    DWORD code = 0;
    bool ok;
    {
        AppendLock lock(h);
        ok = writeAll(h, content, written, code);
    }
    CloseHandle(h);
    if (!ok) return failure(code, false);
    return {};
}

namespace {

bool sameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

FileStatus SystemFiles::appendWithin(const std::string& path, std::string_view content, std::uint64_t maxBytes,
                                     const std::string& older, std::size_t& written) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = maxBytes == 0 ? INVALID_HANDLE_VALUE
                             : CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER size{};
        if (GetFileSizeEx(h, &size) && static_cast<std::uint64_t>(size.QuadPart) >= maxBytes) {
            // The appends' lock byte, held while the file is moved: another
            // process that found it full too waits, then finds the name on
            // the new file and leaves it.
            HANDLE locking = CreateFileA(path.c_str(), FILE_APPEND_DATA, share, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
            if (locking != INVALID_HANDLE_VALUE) {
                {
                    AppendLock lock(locking);
                    HANDLE now = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr);
                    const bool stillIt = now != INVALID_HANDLE_VALUE && sameFile(now, locking);
                    if (now != INVALID_HANDLE_VALUE) CloseHandle(now);
                    // A file some other program holds unshared is moved at a
                    // later line.
                    if (stillIt) MoveFileExA(path.c_str(), older.c_str(), MOVEFILE_REPLACE_EXISTING);
                }
                CloseHandle(locking);
            }
        }
        CloseHandle(h);
    }
    return append(path, content, written);
}

FileStatus SystemFiles::appendSynced(const std::string& path, std::string_view content) {
    // GENERIC_WRITE (not only appending) so a failed append can be cut off.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failure(GetLastError(), false);
    LARGE_INTEGER end{};
    LARGE_INTEGER zero{};
    // This handle writes at its pointer, so it is moved to the end; `end` also keeps the old
    // length for the cut.
    if (!SetFilePointerEx(h, zero, &end, FILE_END)) {
        DWORD code = GetLastError();
        CloseHandle(h);
        return failure(code, false);
    }
    std::size_t written = 0;
    DWORD code = 0;
    bool ok = writeAll(h, content, written, code);
    if (ok && !FlushFileBuffers(h)) {
        ok = false;
        code = GetLastError();
    }
    // SetEndOfFile cuts at the pointer, so that goes back first: 40 of 100 bytes written to a file
    // of 1000 leave it at 1000.
    if (!ok && written > 0 && SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h))
        FlushFileBuffers(h);
    CloseHandle(h);
    if (!ok) return failure(code, false);
    return {};
}

SystemFiles& systemFiles() {
    static SystemFiles files;
    return files;
}

std::string pathIn(const std::string& dir, const std::string& path) {
    // C:\..., C:/..., \\server\share and \folder are all outside `dir`.
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return path;
    // "C:a.txt" counts as outside too: a drive cannot follow a folder.
    if (path.size() >= 2 && path[1] == ':') return path;
    return dir + path;
}

// Either slash counts as an ending, and empty stays empty: a backslash alone would mean the root
// of the current drive.
std::string asFolder(const std::string& dir) {
    if (dir.empty() || dir.back() == '/' || dir.back() == '\\') return dir;
    return dir + '\\';
}

}  // namespace platform
