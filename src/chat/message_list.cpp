// msglist.txt: one announcement per line, re-read whole at every load.
#include "chat/message_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/random.h"

namespace {

// The longest entry kept. A longer line contributes its first kMaxLine
// bytes as one entry; the rest of that line is skipped and reading goes on
// at the next line, so a file of any shape loads in bounded memory per line.
constexpr std::size_t kMaxLine = 1022;

}  // namespace

void MessageList::load(platform::Console& console) {
    lines.clear();
    // Binary mode: a CR before the LF is dropped here on every OS alike.
    std::FILE* f = std::fopen(fileName.c_str(), "rb");
    if (!f) {
        // A missing file is an empty list, not an error.
        console.write("loaded 0 messages\n");
        return;
    }
    std::string line;
    bool pending = false;  // bytes read since the last line feed
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() > kMaxLine) line.resize(kMaxLine);
            lines.push_back(line);
            line.clear();
            pending = false;
            continue;
        }
        pending = true;
        // One byte beyond the limit is kept so that a CR ending an over-long
        // line is still recognised as the line end's.
        if (line.size() <= kMaxLine) line.push_back(static_cast<char>(c));
    }
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    std::fclose(f);
    if (pending) {
        // A last line without a line feed counts; any CR in it is its own.
        if (line.size() > kMaxLine) line.resize(kMaxLine);
        lines.push_back(line);
    }
    if (failed) {
        console.write("error reading " + fileName + ": " + std::strerror(err) + "\n");
        return;
    }
    console.write("loaded " + std::to_string(lines.size()) + " messages\n");
}

std::string MessageList::randomLine(platform::CrtRandom& random) const {
    if (lines.empty()) return "";
    return lines[static_cast<std::size_t>(random.next()) % lines.size()];
}
