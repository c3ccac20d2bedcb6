// msglist.txt: one announcement per line, re-read whole at every load.
#include "world/message_list.h"

#include "files/line_reader.h"
#include "files/load_problems.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/random.h"

namespace {

// The longest entry kept. A longer line contributes its first kMaxLine
// bytes as one entry; the rest of that line is skipped and reading goes on
// at the next line.
constexpr std::size_t kMaxLine = 1022;

}  // namespace

void MessageList::load(platform::Console& console) { load(platform::systemFiles(), "", console); }

void MessageList::load(platform::Files& files, const std::string& dir, platform::Console& console,
                       LoadProblems* problems) {
    lines.clear();
    // A last line without a line feed counts, and any CR in it is its own.
    platform::FileStatus status =
        readLines(files, platform::pathIn(dir, fileName), LineRules{kMaxLine, true}, [&](const TextLine& l) {
            if (problems && l.tooLong)
                problems->add(fileName, l.number, "longer than " + std::to_string(kMaxLine) +
                                                      " bytes: the announcement is cut there");
            lines.emplace_back(l.text);
            return true;
        });
    if (!status.ok() && !status.duringRead) {
        // A missing file is an empty list, not an error.
        console.write("loaded 0 messages\n");
        return;
    }
    if (!status.ok()) {
        console.write("error reading " + fileName + ": " + status.error + "\n");
        if (problems) problems->add(fileName, 0, "cannot be read to its end (" + status.error + ")");
        return;
    }
    console.write("loaded " + std::to_string(lines.size()) + " messages\n");
}

std::string MessageList::randomLine(platform::CrtRandom& random) const {
    if (lines.empty()) return "";
    return lines[static_cast<std::size_t>(random.next()) % lines.size()];
}
