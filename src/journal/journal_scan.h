// What a journal read at start holds for the file beside it. A journal's
// first line names the file it follows by the file's length and CRC-32;
// every rewrite of the file first writes a "rewritten" line naming the new
// file, then replaces the file, then begins a new journal. So whichever
// file a crash leaves, the journal says where in it that file's changes
// end: after the first line (the file it began with), after a rewritten
// line (a crash between the rename and the new journal), or nowhere (a
// journal that belongs to another file: nothing of it is replayed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal_line.h"

namespace journal {

// A file's bytes, told apart by their length and checksum.
struct FileMark {
    std::uint64_t bytes = 0;
    std::uint32_t crc = 0;
    bool operator==(const FileMark&) const = default;
};
FileMark markOf(std::string_view content);

// The first line of a journal, and the line before a rewrite.
constexpr const char* kHeaderWord = "journal";
constexpr const char* kRewrittenWord = "rewritten";
constexpr const char* kVersion = "1";
std::string headerLine(const FileMark& file);
std::string rewrittenLine(const FileMark& file);

struct JournalScan {
    enum class Start {
        Empty,       // no bytes at all
        NoHeader,    // the first line is not a journal's: nothing replayed
        File,        // follows the file as it is: every change replayed
        Rewritten,   // the file is the rewrite named in it: the changes after that
        OtherFile,   // follows neither: nothing replayed
    };
    Start start = Start::Empty;
    std::vector<Fields> changes;   // to replay, in order
    std::vector<Fields> inFile;    // Rewritten: the changes before it, in the file already
    std::size_t passedOver = 0;    // changes already in the file (or not its own)
    std::size_t droppedLine = 0;   // the last line, torn or damaged: its number (from 1)
    std::size_t damagedLine = 0;   // a damaged line with more after it: its number
    std::size_t skipped = 0;       // lines not replayed: the damaged one and those after it
    // True where new lines may follow the journal's last byte (it ends on
    // a whole line and is not damaged): otherwise a new one must begin.
    bool appendable = false;
};

JournalScan scanJournal(std::string_view text, const FileMark& file);

}  // namespace journal
