// The journal at start: which of its changes the file beside it lacks,
// replayed in order, and one console line for anything out of the way.
// Nothing already in the file is touched by a journal that does not follow
// it.
#include <string>

#include "journal/journal.h"
#include "platform/console.h"

namespace journal {
namespace {

// Reads a whole file; Missing where there is none.
platform::FileStatus readAll(platform::Files& files, const std::string& path, std::string& out) {
    out.clear();
    return files.read(path, [&](std::string_view piece) {
        out.append(piece);
        return true;
    });
}

std::string changes(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " change" : " changes");
}

}  // namespace

void Journal::copyToBad(std::string_view text) {
    platform::FileStatus s = files_.replace(path_ + ".bad", text);
    if (!s.ok())
        console_.write(name_ + " cannot be kept in " + name_ + ".bad (" + s.error + ")\n");
}

std::size_t Journal::replay(const Apply& apply, const InFile& inFile) {
    if (disabled_) return 0;
    std::string content;
    platform::FileStatus file = readAll(files_, setup_.filePath, content);
    if (!file.ok() && !file.missing()) {
        // The file's own loading has said so; it is not rewritten in this
        // run, so a journal could only grow.
        disabled_ = true;
        return 0;
    }
    loaded_ = markOf(content);
    content.clear();
    content.shrink_to_fit();

    std::string text;
    platform::FileStatus read = readAll(files_, path_, text);
    if (read.missing()) {
        // Begun by the first change; before this server kept journals, or
        // a first start.
        needsHeader_ = appendable_ = true;
        if (!file.missing())
            console_.write("no " + name_ + " beside " + setup_.fileName +
                           "; a new one is begun\n");
        return 0;
    }
    if (!read.ok()) {
        console_.write(name_ + " cannot be read (" + read.error + "); nothing in it was " +
                       "replayed, and a new one is begun when " + setup_.fileName +
                       " is rewritten\n");
        return 0;
    }
    bytes_ = text.size();
    JournalScan scan = scanJournal(text, loaded_);
    using Start = JournalScan::Start;
    switch (scan.start) {
        case Start::Empty:
            needsHeader_ = appendable_ = true;
            console_.write(name_ + " is empty; a new one is begun\n");
            return 0;
        case Start::NoHeader:
            console_.write(name_ + " does not begin as a journal does; nothing in it was " +
                           "replayed (it is kept in " + name_ + ".bad)\n");
            copyToBad(text);
            return 0;
        case Start::OtherFile:
            if (scan.passedOver == 0 && !scan.damagedLine) {
                // A file edited by hand after a clean stop: nothing to keep.
                console_.write(name_ + " held no changes for " + setup_.fileName +
                               " as it is now; a new one is begun\n");
                return 0;
            }
            console_.write(name_ + " does not follow " + setup_.fileName + " as it is now; its " +
                           changes(scan.passedOver) + " were not replayed (it is kept in " +
                           name_ + ".bad)\n");
            copyToBad(text);
            return 0;
        case Start::Rewritten:
            console_.write(name_ + " was begun before " + setup_.fileName +
                           " was last rewritten; the " + changes(scan.passedOver) +
                           " already in it were passed over\n");
            break;
        case Start::File: break;
    }

    if (inFile)
        for (const Fields& line : scan.inFile) inFile(line);
    std::size_t applied = 0, unknown = 0, unusable = 0;
    std::string unknownKinds;
    for (const Fields& change : scan.changes) {
        switch (apply(change)) {
            case Applied::Yes: ++applied; break;
            case Applied::Noted: break;
            case Applied::UnknownKind:
                ++unknown;
                if (unknownKinds.find(" " + change[0] + ",") == std::string::npos &&
                    unknownKinds.size() < 200)
                    unknownKinds += " " + change[0] + ",";
                break;
            case Applied::Unusable: ++unusable; break;
        }
    }
    if (scan.droppedLine)
        console_.write(name_ + " line " + std::to_string(scan.droppedLine) +
                       ", the last, is incomplete or damaged (written as the server ended); " +
                       "dropped\n");
    if (scan.damagedLine) {
        console_.write(name_ + " line " + std::to_string(scan.damagedLine) +
                       " is damaged; the replay stopped there and the " +
                       std::to_string(scan.skipped) + " lines from it on were skipped (it is " +
                       "kept in " + name_ + ".bad)\n");
        copyToBad(text);
    }
    if (unknown) {
        unknownKinds.pop_back();
        console_.write(name_ + ": " + changes(unknown) + " of kinds this server does not know " +
                       "were skipped (" + unknownKinds.substr(1) + ")\n");
    }
    if (unusable)
        console_.write(name_ + ": " + changes(unusable) + " that could not be used " +
                       "were skipped\n");
    console_.write("replayed " + changes(applied) + " from " + name_ + "\n");
    appendable_ = scan.appendable;
    return applied;
}

}  // namespace journal
