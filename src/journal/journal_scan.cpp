/*
 * Reads a journal's text in one forward pass and sorts its changes into those to replay and those
 * the file already holds, stopping at the first line it cannot read. The caller passes the mark of
 * the file as it is now, and a header or rewritten line with that same mark sets the point from
 * which changes count. headerLine and rewrittenLine write the lines the scan looks for, so their
 * field order must stay in step with readMark.
 */
#include "journal/journal_scan.h"

#include "journal/crc32.h"

namespace journal {
namespace {

// `at` is 2 for a header, where the version comes before the mark, and 1 for a rewritten line.
bool readMark(const Fields& f, std::size_t at, FileMark& mark) {
    return f.size() > at + 1 && readNumber(f[at], mark.bytes) && readHex32(f[at + 1], mark.crc);
}

}  // namespace

FileMark markOf(std::string_view content) { return FileMark{content.size(), crc32(content)}; }

std::string headerLine(const FileMark& file) {
    std::string out;
    appendLine(out, {kHeaderWord, kVersion, std::to_string(file.bytes), hex32(file.crc)});
    return out;
}

std::string rewrittenLine(const FileMark& file) {
    std::string out;
    appendLine(out, {kRewrittenWord, std::to_string(file.bytes), hex32(file.crc)});
    return out;
}

JournalScan scanJournal(std::string_view text, const FileMark& file) {
    JournalScan scan;
    if (text.empty()) return scan;
    Fields fields;
    std::size_t number = 0;
    bool matched = false;  // the file's changes end at a line read so far
    while (!text.empty()) {
        ++number;
        std::size_t end = text.find('\n');
        bool whole = end != std::string_view::npos;
        std::string_view line = text.substr(0, end);
        text.remove_prefix(whole ? end + 1 : text.size());
        bool last = text.empty();
        // A line without its newline is refused even if it would parse, since its write may have
        // been cut short.
        if (!whole || !readLine(line, fields)) {
            if (number == 1) {
                scan.start = JournalScan::Start::NoHeader;
                return scan;
            }
            if (last) {
                scan.droppedLine = number;
            } else {
                scan.damagedLine = number;
                for (; !text.empty(); ++scan.skipped) {
                    std::size_t next = text.find('\n');
                    text.remove_prefix(next == std::string_view::npos ? text.size() : next + 1);
                }
                ++scan.skipped;
            }
            break;
        }
        FileMark mark;
        if (number == 1) {
            if (fields[0] != kHeaderWord || !readMark(fields, 2, mark)) {
                scan.start = JournalScan::Start::NoHeader;
                return scan;
            }
            matched = mark == file;
            // OtherFile is not final: a later rewritten line can still match the file.
            scan.start = matched ? JournalScan::Start::File : JournalScan::Start::OtherFile;
            continue;
        }
        if (fields[0] == kRewrittenWord) {
            // The latest point that matches wins: it leaves the fewest
            // changes to replay, and every earlier one is in the file.
            if (readMark(fields, 1, mark) && mark == file) {
                matched = true;
                scan.start = JournalScan::Start::Rewritten;
                scan.passedOver += scan.changes.size();
                for (Fields& f : scan.changes) scan.inFile.push_back(std::move(f));
                scan.changes.clear();
            }
            continue;
        }
        scan.changes.push_back(std::move(fields));
        // A moved-from vector has no guaranteed content, so the next readLine gets a fresh one.
        fields = Fields();
    }
    if (!matched) {
        scan.passedOver += scan.changes.size();
        scan.changes.clear();
    }
    scan.appendable = matched && scan.droppedLine == 0 && scan.damagedLine == 0;
    return scan;
}

}  // namespace journal
