// A data file the server owns: one entry per line, read once at start and
// replaced whole on every save. What the server does when the file cannot be
// read or holds lines it cannot use is the same for every such file, so it
// lives here.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace platform { class Console; }
namespace journal { class Journal; }

class DataFile {
public:
    // `name` is the file as server.cfg gives it (console lines), `path`
    // where it is; lines longer than maxLineBytes are unusable.
    // With a journal every save goes through it: the file is rewritten in
    // order with the journal's lines, and a new journal begins.
    DataFile(platform::Files& files, platform::Console& console, std::string name,
             std::string path, std::size_t maxLineBytes, journal::Journal* journal = nullptr);

    // Hands every non-empty line to `parse`, which returns "" or what is
    // wrong with it; a wrong line is reported by number and skipped. False,
    // after one console line, when the file exists but cannot be read.
    bool load(const std::function<std::string(std::string_view)>& parse);
    // Replaces the file with `content`. Before the first replace after a
    // load that skipped lines, the file as it was is kept in <file>.bad.
    bool save(const std::string& content, std::string& error);
    // The same in the background (platform::Files::replaceInBackground);
    // poll() is true once it is done and then says how it went.
    void begin(const std::string& content);
    bool poll(platform::Wait wait, bool& ok, std::string& error);
    const std::string& name() const { return name_; }

private:
    platform::Files& files_;
    platform::Console& console_;
    std::string name_;
    std::string path_;
    std::size_t maxLineBytes_;
    journal::Journal* journal_;
    // The steps before the replace itself; false with `error` set.
    bool ready(std::string& error);

    bool unreadable_ = false;  // never written in this run
    platform::BackgroundReplace work_;
    std::string beginError_;  // the save failed before its write began
    bool keepBadCopy_ = false;
};
