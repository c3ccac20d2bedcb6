// A journal read at start: the kept file's bytes, a zero byte, then the
// journal's (without a zero byte the whole input is the journal and the
// file is empty). The start must never fail, replay only whole lines that
// read back the same, and keep a damaged journal in .bad as it was.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "journal/journal.h"
#include "store/kept_change_line.h"
#include "platform/console.h"

namespace {

// The two files in memory.
class MemoryFiles : public platform::Files {
public:
    std::map<std::string, std::string> files;

    platform::FileStatus read(const std::string& path,
                              const std::function<bool(std::string_view)>& chunk) override {
        auto it = files.find(path);
        if (it == files.end()) return platform::FileStatus{platform::FileStatus::Missing, "none"};
        // In pieces of a few bytes, so no line is seen whole by chance.
        std::string_view rest = it->second;
        while (!rest.empty()) {
            std::size_t n = rest.size() < 7 ? rest.size() : 7;
            if (!chunk(rest.substr(0, n))) break;
            rest.remove_prefix(n);
        }
        return {};
    }
    platform::FileStatus replace(const std::string& path, std::string_view content) override {
        files[path] = std::string(content);
        return {};
    }
    platform::FileStatus append(const std::string& path, std::string_view content,
                                std::size_t& written) override {
        files[path].append(content);
        written = content.size();
        return {};
    }
    platform::FileStatus appendSynced(const std::string& path, std::string_view content) override {
        files[path].append(content);
        return {};
    }
    platform::FileStatus rename(const std::string& from, const std::string& to) override {
        auto it = files.find(from);
        if (it == files.end()) return platform::FileStatus{platform::FileStatus::Missing, "none"};
        files[to] = std::move(it->second);
        files.erase(from);
        return {};
    }
};

class NullConsole : public platform::Console {
public:
    void write(std::string_view) override {}
};

bool same(const store::StoreChange& a, const store::StoreChange& b) {
    return a.kind == b.kind && a.key == b.key && a.ban == b.ban && a.value == b.value &&
           a.record == b.record && a.seq == b.seq;
}

// A line read as a kept change is written back as a line that reads the same.
journal::Applied keptLine(const journal::Fields& f) {
    journal::KeptLine line;
    journal::Applied a = journal::readKeptLine(f, line);
    if (a != journal::Applied::Yes) return a;
    journal::Fields again;
    switch (line.what) {
        case journal::KeptLine::What::Change: again = journal::changeLine(line.change); break;
        case journal::KeptLine::What::Resend: again = journal::resendLine(line.change); break;
        case journal::KeptLine::What::Writer:
            again = journal::writerLine(line.writer, line.lastSeq);
            break;
    }
    journal::KeptLine back;
    if (journal::readKeptLine(again, back) != journal::Applied::Yes || back.what != line.what ||
        back.writer != line.writer || back.lastSeq != line.lastSeq || !same(back.change, line.change))
        std::abort();
    return line.what == journal::KeptLine::What::Change ? a : journal::Applied::Noted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t zero = input.find('\0');
    std::string_view file = zero == std::string_view::npos ? std::string_view() : input.substr(0, zero);
    std::string_view text = zero == std::string_view::npos ? input : input.substr(zero + 1);

    journal::JournalScan scan = journal::scanJournal(text, journal::markOf(file));
    std::size_t lines = 0;
    for (char c : text) lines += c == '\n';
    if (!text.empty() && text.back() != '\n') ++lines;
    if (scan.changes.size() + scan.passedOver + scan.skipped > lines) std::abort();
    if (scan.inFile.size() > scan.passedOver) std::abort();
    if (scan.appendable && !text.empty() && text.back() != '\n') std::abort();
    for (const journal::Fields& change : scan.changes) {
        if (change.empty()) std::abort();
        std::string line;
        journal::appendLine(line, change);
        journal::Fields back;
        if (!journal::readLine(std::string_view(line).substr(0, line.size() - 1), back) ||
            back != change)
            std::abort();
    }

    MemoryFiles files;
    NullConsole console;
    files.files["players.txt"] = std::string(file);
    files.files["players.txt.journal"] = std::string(text);
    journal::JournalSetup setup;
    setup.fileName = setup.filePath = "players.txt";
    journal::Journal j(files, console, setup);
    std::size_t seen = 0, inFile = 0;
    std::size_t applied = j.replay(
        [&](const journal::Fields& f) {
            ++seen;
            if (f[0] == "set") return journal::Applied::Yes;
            if (f[0] == "bad") return journal::Applied::Unusable;
            return keptLine(f);
        },
        [&](const journal::Fields& f) {
            ++inFile;
            keptLine(f);
        });
    if (seen != scan.changes.size() || applied > seen || inFile != scan.inFile.size())
        std::abort();
    auto bad = files.files.find("players.txt.journal.bad");
    if (bad != files.files.end() && bad->second != text) std::abort();
    // Whatever was found, a change now and a rewrite leave a journal that
    // follows the new file.
    j.add({"set", "k", "v"});
    j.poll(0);
    j.beginRewrite("k=v\n");
    bool ok = false;
    std::string error;
    if (!j.rewriteFinished(platform::Wait::untilDone, ok, error) || !ok) std::abort();
    journal::JournalScan after = journal::scanJournal(files.files["players.txt.journal"],
                                                      journal::markOf("k=v\n"));
    if (after.start != journal::JournalScan::Start::File || !after.changes.empty()) std::abort();
    return 0;
}
