/*
 * Keeps the staff book and its file in step. load() fills the book from the file and rewrites the
 * file only when lines were bad; takeNewHashes() puts finished password hashes into the book and
 * saves after each one. save() writes the whole book anew. A failed write becomes a line in
 * `said`, and the book in memory stays as it is.
 */
#include "staff/staff.h"

#include "staff/staff_file.h"

namespace staff {

Actor consoleActor() { return Actor{"console", "", "console", ""}; }

std::string maskedStaffLine(const std::string& line) {
    const std::string prefix = "staff password ";
    if (line.rfind(prefix, 0) != 0) return line;
    // The search starts behind the prefix, at the name: "staff password ann secret" becomes "staff
    // password ann ***".
    const std::size_t nameEnd = line.find(' ', prefix.size());
    if (nameEnd == std::string::npos) return line;
    return line.substr(0, nameEnd) + " ***";
}

void Staff::load(platform::Files& files, std::vector<std::string>& said) {
    std::string text;
    bool tooLarge = false;
    const platform::FileStatus status = files.read(path, [&](std::string_view piece) {
        if (text.size() + piece.size() > kMaxStaffFileBytes) {
            tooLarge = true;
            return false;
        }
        text.append(piece);
        return true;
    });
    if (status.missing()) return;
    if (!status.ok()) {
        said.push_back(path + " not read: " + status.error);
        return;
    }
    if (tooLarge) {
        said.push_back(path + " not read: larger than " + std::to_string(kMaxStaffFileBytes >> 20) +
                       " MiB");
        return;
    }
    std::vector<std::string> problems;
    readStaffFile(text, book, problems);
    if (problems.empty()) return;
    for (const std::string& p : problems) said.push_back(path + " " + p);
    // The copy comes first: save() writes only what was understood, so without the copy the
    // damaged lines would be lost. If the copy fails, save() is not tried and the old file is left
    // alone.
    const platform::FileStatus kept = files.replace(path + ".bad", text);
    std::string error;
    if (!kept.ok()) said.push_back(path + ".bad not written: " + kept.error);
    else if (!save(files, error)) said.push_back(path + " not written: " + error);
    else said.push_back(path + ": the damaged file is kept as " + path + ".bad; the rest was loaded");
}

void Staff::takeNewHashes(platform::Files& files, std::vector<std::string>& said) {
    if (hashing.empty()) return;
    for (const PasswordChecks::Answer& a : hashes.answers()) {
        auto it = hashing.find(a.id);
        if (it == hashing.end()) continue;
        // A copy, because the erase destroys the entry. The job is over whatever the outcome
        // below.
        const std::string name = it->second;
        hashing.erase(it);
        std::string problem;
        if (a.hash.empty()) {
            said.push_back("Password of " + name + " not set: it could not be hashed (out of memory?)");
        } else if (!book.setPassword(name, a.hash, problem)) {
            said.push_back("Password of " + name + " not set: " + problem);
        } else if (!save(files, problem)) {
            // The book keeps the new hash although the file lacks it; the next save that works
            // writes it.
            said.push_back("Password of " + name + " set; " + path + " not written: " + problem);
        } else {
            said.push_back("Password of " + name + " set");
        }
    }
}

bool Staff::save(platform::Files& files, std::string& error) {
    const platform::FileStatus status = files.replace(path, staffFileText(book));
    if (status.ok()) {
        unsaved = false;
        return true;
    }
    error = status.error;
    return false;
}

}  // namespace staff
