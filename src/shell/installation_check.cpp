/*
 * Runs the loaders over an installation's files and turns their complaints into a printed list and
 * an exit status. loadProcessFiles goes first, as its settings name the files to look at next and
 * its configuration is needed to read bans, records and staff. Complaints reach the shared
 * LoadProblems from loaders that take it directly, from console lines that DataFileLines parses
 * back, and from checks made here. Printing waits until the end, so a problem in one file does not
 * keep the others from being checked.
 */
#include "shell/installation_check.h"

#include <cstdlib>

#include "accounts/account_cache.h"
#include "files/load_problems.h"
#include "world/language_table.h"
#include "game/medal_texts.h"
#include "journal/journal_scan.h"
#include "platform/console.h"
#include "platform/files.h"
#include "shell/process_files.h"
#include "staff/staff_file.h"
#include "store/ban_entry.h"
#include "store/ban_file.h"
#include "store/record_file.h"
#include "text/decimal.h"

namespace {

// Larger files are not read whole: the server refuses them too.
constexpr std::size_t kMaxAccountCacheBytes = 256 * 1024 * 1024;
// A journal past its rewrite bound is rewritten by the server; one far
// past the largest bound is no journal of the server's.
constexpr std::size_t kMaxJournalBytes = 2u * 1024 * 1024 * 1024 - 1;

// The data files say what is wrong with a line on the console, as
// "<name> line <n>: <what>; skipped": taken here as the check's problems.
class DataFileLines : public platform::Console {
public:
    // problems is held by reference and must outlive this object. name has to be the very name the
    // loader puts at the start of its lines, or no line is recognised and each is noted whole.
    DataFileLines(LoadProblems& problems, std::string name) : problems_(problems), name_(std::move(name)) {}
    void write(std::string_view bytes) override {
        // A write need not be a whole line: text waits here until its newline comes, and one write
        // may complete several lines.
        pending_.append(bytes);
        std::size_t end;
        while ((end = pending_.find('\n')) != std::string::npos) {
            take(pending_.substr(0, end));
            pending_.erase(0, end + 1);
        }
    }

private:
    void take(const std::string& line) {
        // The closing line about the copy kept in <file>.bad repeats the
        // problems already told.
        if (line.rfind(name_ + " had lines that were skipped", 0) == 0) return;
        const std::string prefix = name_ + " line ";
        if (line.rfind(prefix, 0) == 0) {
            const DigitRun run = leadingDigits(std::string_view(line).substr(prefix.size()));
            const std::size_t at = prefix.size() + run.length;
            // Line numbers below ten thousand million, as the reading has always taken.
            const auto number = static_cast<std::size_t>(run.value);
            // compare cannot throw, since at is at most the line's length. A line that fails this
            // test falls through to the looser forms below.
            if (run.value < 10000000000ull && line.compare(at, 2, ": ") == 0) {
                std::string what = line.substr(at + 2);
                const std::string skipped = "; skipped";
                if (what.size() >= skipped.size() &&
                    what.compare(what.size() - skipped.size(), skipped.size(), skipped) == 0)
                    what = what.substr(0, what.size() - skipped.size()) + ": the line is skipped";
                problems_.add(name_, number, what);
                return;
            }
        }
        // Without a usable line number, 0 stands for the file as a whole. The name is cut off
        // because the problem carries it already.
        if (line.rfind(name_ + " ", 0) == 0) {
            problems_.add(name_, 0, line.substr(name_.size() + 1));
            return;
        }
        problems_.add(name_, 0, line);
    }

    LoadProblems& problems_;
    std::string name_;
    std::string pending_;
};

// The whole file, up to `limit` bytes; `tooLarge` set past it.
platform::FileStatus readWhole(platform::Files& files, const std::string& path, std::size_t limit,
                               std::string& out, bool& tooLarge) {
    tooLarge = false;
    return files.read(path, [&](std::string_view piece) {
        // Tested before appending, so out does not grow past limit; a file of exactly limit bytes
        // is still taken. out is not cleared here, so callers pass an empty string.
        if (out.size() + piece.size() > limit) {
            tooLarge = true;
            return false;
        }
        out.append(piece);
        return true;
    });
}

// The journal beside a kept file: what a start would not replay of it.
void checkJournal(platform::Files& files, const std::string& name, const std::string& path,
                  LoadProblems& problems) {
    const std::string journalName = name + ".journal";
    std::string text, kept;
    bool tooLarge = false;
    platform::FileStatus status = readWhole(files, path + ".journal", kMaxJournalBytes, text, tooLarge);
    // Having no journal is a normal state: there is nothing to replay.
    if (status.missing()) return;
    if (!status.ok() || tooLarge) {
        problems.add(journalName, 0, tooLarge ? "is too large to be a journal" : "cannot be read (" + status.error + ")");
        return;
    }
    // The kept file is needed whole, because the journal is matched against a mark made from its
    // text. If the file is missing, kept stays empty and the journal is matched against that.
    status = readWhole(files, path, kMaxJournalBytes, kept, tooLarge);
    if (!status.ok() && !status.missing()) return;  // told about the file itself
    const journal::JournalScan scan = journal::scanJournal(text, journal::markOf(kept));
    using Start = journal::JournalScan::Start;
    if (scan.start == Start::NoHeader)
        problems.add(journalName, 1, "not a journal's first line: nothing of it is replayed");
    if (scan.start == Start::OtherFile)
        problems.add(journalName, 1, "follows another " + name + " than the one there: nothing of it is replayed");
    if (scan.damagedLine)
        problems.add(journalName, scan.damagedLine,
                     "damaged: it and the " + std::to_string(scan.skipped - 1) + " lines after it are not replayed");
    else if (scan.droppedLine)
        problems.warn(journalName, scan.droppedLine,
                      "the last line was cut short (the process ended while writing it): it is not replayed");
}

// The staff file: each line a start would skip, and the people who are no
// registered player of whitelist.txt (with a database they may be one of
// the shared accounts, which the check cannot see).
void checkStaffFile(platform::Files& files, const std::string& folder, const ProcessFiles& loaded,
                    LoadProblems& problems) {
    const std::string& name = loaded.settings.staffFile;
    std::string text;
    bool tooLarge = false;
    const platform::FileStatus status =
        readWhole(files, platform::pathIn(folder, name), staff::kMaxStaffFileBytes, text, tooLarge);
    if (status.missing()) return;  // the first change writes it
    if (tooLarge) return problems.add(name, 0, "is larger than 16 MiB: it is not read, there is no staff");
    if (!status.ok()) return problems.add(name, 0, "cannot be read (" + status.error + ")");
    staff::StaffBook book([&](const std::string& n) { return loaded.config.translate(n); });
    std::vector<std::string> said;
    staff::readStaffFile(text, book, said);
    for (const std::string& line : said) {
        // "line N: why"
        const std::size_t colon = line.find(':');
        const std::size_t number = static_cast<std::size_t>(std::atol(line.c_str() + 5));
        problems.add(name, number, line.substr(colon + 2) + "; skipped (the file is kept as .bad)");
    }
    if (!loaded.settings.database.empty()) return;
    for (const auto& [key, m] : book.members()) {
        // Filled by find but not used: only whether the key is registered matters here.
        std::string hash;
        if (!loaded.whitelist.find(key, hash))
            problems.warn(name, 0, m.name + " is not a registered player: no staff words in the game");
    }
}

}  // namespace

// Returns the process's exit status. Files are looked for in folder; shownFolder appears only in
// the closing line.
int checkInstallation(platform::Files& files, const std::string& folder, const std::string& shownFolder,
                      platform::Console& out) {
    LoadProblems problems;
    // The loaders' own console lines say what the problems say.
    platform::CapturingConsole quiet;
    ProcessFiles loaded;
    loadProcessFiles(files, folder, quiet, loaded, &problems);
    const ServerSettings& settings = loaded.settings;

    LanguageTable languages;
    languages.load(files, platform::pathIn(folder, "lang.ini"), quiet, &problems);
    MedalTexts medals;
    readMedalTexts(files, platform::pathIn(folder, "medals.cfg"), medals, &problems);

    if (!settings.banFile.empty()) {
        const std::string path = platform::pathIn(folder, settings.banFile);
        // Given to the ban file as its console, so its complaints become problems under the name
        // that server.cfg uses. The loaded list itself is dropped at the end of the block.
        DataFileLines lines(problems, settings.banFile);
        BanList bans;
        BanFile(files, lines, settings.banFile, path)
            .load(bans, [&](const std::string& key) { return store::banKeyOf(loaded.config, key); });
        // Comes after the load, which is where an unreadable ban file is told; checkJournal
        // returns silently in that case.
        checkJournal(files, settings.banFile, path, problems);
    }
    if (!settings.recordFile.empty()) {
        const std::string path = platform::pathIn(folder, settings.recordFile);
        DataFileLines lines(problems, settings.recordFile);
        RecordList records;
        RecordFile(files, lines, settings.recordFile, path)
            .load(records, [&](const std::string& name) { return loaded.config.translate(name); });
        checkJournal(files, settings.recordFile, path, problems);
    }
    if (!settings.database.empty()) {
        const std::string name = settings.accountCache.empty() ? kDefaultAccountCache : settings.accountCache;
        std::string text, error;
        bool tooLarge = false;
        platform::FileStatus status =
            readWhole(files, platform::pathIn(folder, name), kMaxAccountCacheBytes, text, tooLarge);
        AccountList accounts;
        // The order of the tests matters: an oversized file was not taken whole, so its text must
        // not be parsed. A missing cache passes without a word.
        if (tooLarge)
            problems.add(name, 0, "is larger than 256 MiB: it is not used");
        else if (!status.ok() && !status.missing())
            problems.add(name, 0, "cannot be read (" + status.error + ")");
        else if (status.ok() && !readAccountCache(text, accounts, error))
            problems.add(name, 0, error + ": a start while the database is away admits no registered player");
    }
    if (!settings.staffFile.empty()) checkStaffFile(files, folder, loaded, problems);
    // A mismatch between two files, so it can be tested only once both are loaded.
    if (settings.adminPort != 0 && loaded.auth.adminPassword.empty())
        problems.add("server.cfg", 0, "adminPort is set, but auth.cfg has no adminPassword: the admin port stays closed");

    for (const LoadProblem& p : problems.list()) out.write(problemLine(p) + "\n");
    // count leaves warnings out, which the subtraction below relies on: three entries, one of them
    // a warning, give "2 problems, 1 warning" and status 1. With one warning alone the line begins
    // "no problems, 1 warning" and the status is 0.
    const std::size_t wrong = problems.count();
    const std::size_t warnings = problems.list().size() - wrong;
    std::string last = wrong == 0 ? "no problems" : std::to_string(wrong) + (wrong == 1 ? " problem" : " problems");
    if (warnings > 0) last += ", " + std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
    out.write(last + " in " + shownFolder + "\n");
    return wrong == 0 ? 0 : 1;
}
