// The server's own files: read in pieces, replaced whole (a temporary file
// renamed over the old one, so a crash leaves the old or the new contents),
// appended. The server reaches them through a Files object so a test can put
// a full disk or a failing write in their place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

struct FileStatus {
    enum Kind { Ok, Missing, Failed };
    Kind kind = Ok;
    std::string error;  // the system's words, for a console line
    bool duringRead = false;  // Failed: the file was opened, a read of it failed
    bool ok() const { return kind == Ok; }
    bool missing() const { return kind == Missing; }
};

// Whether a call that asks after work running apart from the caller waits
// for it to end.
enum class Wait : std::uint8_t { no, untilDone };

// Work running apart from the caller; see Files::replaceInBackground.
struct BackgroundReplace {
    long id = -1;       // the system's handle of the work; -1: finished
    FileStatus status;  // how it went, once finished
};

class Files {
public:
    virtual ~Files() = default;
    // Hands the file's bytes to `chunk` in order, a piece at a time, until
    // the end or until `chunk` returns false. Missing: no such file.
    virtual FileStatus read(const std::string& path,
                            const std::function<bool(std::string_view)>& chunk) = 0;
    // Writes `content` to path + ".tmp", flushes it to the disk and renames
    // it over `path`. On any failure the temporary file goes and `path` is
    // left as it was.
    virtual FileStatus replace(const std::string& path, std::string_view content) = 0;
    // replace() without waiting for the disk (no flush): a crash of the
    // process still leaves the old or the new contents, a power cut may not.
    // For files rewritten often that nothing needs after a power cut (the
    // status and metrics files), where a flush would hold the loop for
    // milliseconds each time.
    virtual FileStatus replaceUnflushed(const std::string& path, std::string_view content) {
        return replace(path, content);
    }
    // Appends `content`, creating the file. `written` is how many leading
    // bytes reached the file: all on success, maybe some on a failure.
    virtual FileStatus append(const std::string& path, std::string_view content,
                              std::size_t& written) = 0;
    // append() to a file kept within a size: one that has reached maxBytes
    // is first renamed over `older` (the one before it goes) and a new one
    // begins. Several processes may append so at once (an upgrade's old and
    // new server): the file is moved once, by whichever finds it full.
    // Without a size to look at (a test's files) it is a plain append.
    virtual FileStatus appendWithin(const std::string& path, std::string_view content, std::uint64_t maxBytes,
                                    const std::string& older, std::size_t& written) {
        (void)maxBytes;
        (void)older;
        return append(path, content, written);
    }
    // Appends all of `content` and waits until it is on the disk (the file's
    // data, and its entry where the file is new). On a failure the file is
    // cut back to where it ended, so no part of `content` stays: a later
    // append does not follow half a line.
    virtual FileStatus appendSynced(const std::string& path, std::string_view content) = 0;
    // replace() without holding the caller while the disk catches up: the
    // bytes are copied and a thread of the files layer writes, flushes and
    // renames them. Where no thread can be had it is done at once. Poll
    // with finished().
    virtual BackgroundReplace replaceInBackground(const std::string& path,
                                                  std::string_view content) {
        BackgroundReplace work;
        work.status = replace(path, content);
        return work;
    }
    // Renames `from` over `to` (a log moved aside). Missing: no `from`.
    virtual FileStatus rename(const std::string& from, const std::string& to) = 0;
    // Any work on the files, run by the same thread in the order given,
    // after the replaces and jobs given before it. `job` must touch nothing
    // but the files and what it owns (it runs beside the caller).
    using Job = std::function<FileStatus(Files&)>;
    virtual BackgroundReplace inBackground(Job job) {
        BackgroundReplace work;
        work.status = job(*this);
        return work;
    }
    // True once the work is done (then work.status says how it went);
    // Wait::untilDone waits for it.
    virtual bool finished(BackgroundReplace& work, Wait wait) {
        (void)wait;
        return work.id < 0;
    }
    // Sets up what background replaces need (starts the disk thread), so
    // the first one finds it ready; without it the first one starts it.
    virtual void prepareBackground() {}
};

// The operating system's files.
class SystemFiles : public Files {
public:
    FileStatus read(const std::string& path,
                    const std::function<bool(std::string_view)>& chunk) override;
    FileStatus replace(const std::string& path, std::string_view content) override;
    FileStatus replaceUnflushed(const std::string& path, std::string_view content) override;
    FileStatus append(const std::string& path, std::string_view content,
                      std::size_t& written) override;
    FileStatus appendWithin(const std::string& path, std::string_view content, std::uint64_t maxBytes,
                            const std::string& older, std::size_t& written) override;
    FileStatus appendSynced(const std::string& path, std::string_view content) override;
    FileStatus rename(const std::string& from, const std::string& to) override;
    BackgroundReplace replaceInBackground(const std::string& path,
                                          std::string_view content) override;
    BackgroundReplace inBackground(Job job) override;
    bool finished(BackgroundReplace& work, Wait wait) override;
    void prepareBackground() override;

    using ReplaceFunction = std::function<FileStatus(const std::string&, std::string_view)>;
    SystemFiles();
    // The disk thread does `diskWrite` in place of replace() (a test holds
    // it there).
    explicit SystemFiles(ReplaceFunction diskWrite);
    // Waits for the background work given.
    ~SystemFiles() override;

private:
    class DiskThread;
    ReplaceFunction diskWrite_;
    std::unique_ptr<DiskThread> disk_;  // last: ended (and its work done) first
};

SystemFiles& systemFiles();

// An absolute path stays as it is; any other is taken inside `dir` (which is
// "" or ends in a separator).
std::string pathIn(const std::string& dir, const std::string& path);
// A folder as pathIn takes it: "" stays "" (the working directory), any
// other gets a separator at its end if it has none.
std::string asFolder(const std::string& dir);

}  // namespace platform
