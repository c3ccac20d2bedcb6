/*
 * Reads and writes the staff file, one record a line. readStaffFile() splits each line into words
 * and hands it to the reader its first word names, which returns "" or the reason it refused; a
 * refused line is reported and the rest still load. Order matters: a role must be in the book
 * before a limit, staff or token line names it, so staffFileText() writes roles first.
 * staffEntries() cuts that same text into one entry per role, person and token, and staffTextOf()
 * joins entries back into text.
 */
#include "staff/staff_file.h"

#include <algorithm>

#include "moderation/duration.h"
#include "text/decimal.h"
#include "text/hex.h"

namespace staff {
namespace {

std::vector<std::string> wordsOf(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        // Blanks at the end of a line leave nothing to take; without this test an empty word would
        // be added, and readStaffFile() looks at w[0][0].
        if (i > start) out.emplace_back(line.substr(start, i - start));
    }
    return out;
}

// On false `out` may hold a negative number, so the callers drop the whole record.
bool number(const std::string& text, std::int64_t& out) { return parseDecimal(text, out) && out >= 0; }

// A hash as the file holds it: "-" for none, else printable bytes only.
bool hashField(const std::string& text, std::string& out) {
    // An empty field would vanish in wordsOf() and shift the later ones left, hence the "-".
    if (text == "-") {
        out.clear();
        return true;
    }
    for (char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F) return false;
    out = text;
    return true;
}

std::string readRole(const std::vector<std::string>& w, StaffBook& book) {
    if (w.size() < 3) return "a role line is: role NAME RANK WORD...";
    std::int64_t rank = 0;
    // Compared as 64 bits before the cast to int, so a huge rank cannot wrap into range.
    if (!number(w[2], rank) || rank > kMaxRank) return "a rank is 0 to " + std::to_string(kMaxRank);
    // The role starts without limits and put() replaces the old one whole, unlike
    // RoleTable::set(). Limit lines therefore go after their role line: "role helper 10 mute"
    // alone takes away helper's built-in hour on mute.
    Role role;
    role.name = w[1];
    if (!validRoleName(role.name)) return "a role's name is 1 to 32 of a-z, 0-9, _ and -";
    role.rank = static_cast<int>(rank);
    for (std::size_t i = 3; i < w.size(); ++i) {
        if (!isKnownWord(w[i])) return "no such word: " + w[i];
        role.words.insert(w[i]);
    }
    if (!book.roles().find(role.name) && book.roles().roles().size() >= kMaxRoles)
        return "at most " + std::to_string(kMaxRoles) + " roles";
    book.roles().put(std::move(role));
    return "";
}

std::string readLimit(const std::vector<std::string>& w, StaffBook& book) {
    if (w.size() != 4) return "a limit line is: limit ROLE WORD DURATION";
    moderation::Duration d;
    std::string problem;
    if (!moderation::parseDuration(w[3], d, problem)) return problem;
    if (d.permanent) return "a limit is a duration, not perm";
    if (!book.roles().limit(w[1], w[2], d.seconds, problem)) return problem;
    return "";
}

std::string readMember(const std::vector<std::string>& w, StaffBook& book) {
    if (w.size() < 3 || w.size() > 6) return "a staff line is: staff NAME ROLE [HASH [ADDED BY]]";
    Member m;
    m.name = w[1];
    m.role = w[2];
    if (!validMemberName(m.name)) return "a name is 1 to 15 bytes without spaces";
    if (!book.roles().find(m.role)) return "no such role: " + m.role;
    if (w.size() > 3 && !hashField(w[3], m.passwordHash)) return "the password hash is damaged";
    if (w.size() > 4 && !number(w[4], m.addedUnixMs)) return "the time added is no number";
    if (w.size() > 5) m.addedBy = w[5];
    // put() would replace the first entry or, in a full book, drop the new one without a word, so
    // both cases are caught here. The lookup goes by key: two spellings with one key are the same
    // person, and the first line stands.
    if (book.member(m.name)) return m.name + " is listed twice";
    if (book.members().size() >= kMaxMembers) return "more people than the staff holds";
    book.put(std::move(m));
    return "";
}

std::string readToken(const std::vector<std::string>& w, StaffBook& book) {
    if (w.size() != 4 && w.size() != 7)
        return "a token line is: token LABEL ROLE HASH [CREATED BY LASTUSED]";
    Token t;
    t.label = w[1];
    t.role = w[2];
    t.hash = w[3];
    if (!validTokenLabel(t.label)) return "a label is 1 to 32 of A-Z, a-z, 0-9, _, - and .";
    if (!book.roles().find(t.role)) return "no such role: " + t.role;
    auto lowerHex = [](char c) { return hexDigit(c, HexCase::lower) >= 0; };
    // sha256Hex() gives lower case, so a digest in capitals is refused here and not kept as a text
    // that differs from it.
    if (t.hash.size() != 64 || !std::all_of(t.hash.begin(), t.hash.end(), lowerHex))
        return "a token's hash is 64 hex digits";
    if (w.size() == 7) {
        if (!number(w[4], t.createdUnixMs) || !number(w[6], t.lastUsedUnixMs))
            return "a token's times are numbers";
        t.createdBy = w[5] == "-" ? "" : w[5];
    }
    if (book.token(t.label)) return t.label + " is listed twice";
    if (book.tokens().size() >= kMaxTokens) return "more tokens than the staff holds";
    book.put(std::move(t));
    return "";
}

}  // namespace

void readStaffFile(std::string_view text, StaffBook& book, std::vector<std::string>& problems) {
    std::size_t lineNo = 0;
    while (!text.empty()) {
        // Blank and comment lines count too, so the number in a problem is the line's place in the
        // file.
        ++lineNo;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto report = [&](const std::string& why) {
            problems.push_back("line " + std::to_string(lineNo) + ": " + why);
        };
        if (line.size() > kMaxStaffLine) {
            report("longer than " + std::to_string(kMaxStaffLine) + " bytes");
            continue;
        }
        const std::vector<std::string> w = wordsOf(line);
        if (w.empty() || w[0][0] == '#') continue;
        std::string why;
        if (w[0] == "role") why = readRole(w, book);
        else if (w[0] == "limit") why = readLimit(w, book);
        else if (w[0] == "staff") why = readMember(w, book);
        else if (w[0] == "token") why = readToken(w, book);
        else why = "not role, limit, staff or token: " + w[0];
        if (!why.empty()) report(why);
    }
}

StaffEntries staffEntries(const StaffBook& book) {
    StaffEntries out;
    const std::string text = staffFileText(book);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // The newline stays on, so entries can be joined as they are. It clings to the last word
        // but not to w[1], because the records staffFileText() writes have at least a third field.
        const std::string line = text.substr(start, end - start + 1);
        start = end + 1;
        const std::vector<std::string> w = wordsOf(line);
        if (w.size() < 2 || w[0][0] == '#') continue;
        // A limit belongs to its role's entry.
        out[(w[0] == "limit" ? "role" : w[0]) + " " + w[1]] += line;
    }
    return out;
}

std::string staffTextOf(const StaffEntries& entries) {
    std::string out;
    // One pass for each kind keeps roles ahead of the lines that name them. The heading comment of
    // the file is not brought back.
    for (const char* kind : {"role ", "staff ", "token "})
        for (const auto& [key, body] : entries)
            if (key.rfind(kind, 0) == 0) out += body;
    return out;
}

std::string staffFileText(const StaffBook& book) {
    std::string out = "# Staff of this server: written by the server after every change.\n";
    const std::vector<Role> builtIn = builtInRoles();
    for (const auto& [name, role] : book.roles().roles()) {
        bool same = false;
        // The comparison leaves out `builtIn`, so a built-in role changed and then changed back is
        // not written; a new RoleTable has it already.
        for (const Role& b : builtIn) same = same || b == role;
        if (same) continue;
        out += "role " + name + " " + std::to_string(role.rank);
        for (const std::string& w : role.words) out += " " + w;
        out += "\n";
        for (const auto& [word, seconds] : role.limits)
            out += "limit " + name + " " + word + " " + std::to_string(seconds) + "s\n";
    }
    for (const auto& [key, m] : book.members()) {
        // BY comes last here, so an empty one is left off. In a token line LASTUSED follows it, so
        // there an empty one is written as "-" to keep the seven words readToken() asks for.
        out += "staff " + m.name + " " + m.role + " " + (m.passwordHash.empty() ? "-" : m.passwordHash) +
               " " + std::to_string(m.addedUnixMs) + (m.addedBy.empty() ? "" : " " + m.addedBy) + "\n";
    }
    for (const auto& [label, t] : book.tokens()) {
        out += "token " + label + " " + t.role + " " + t.hash + " " + std::to_string(t.createdUnixMs) +
               " " + (t.createdBy.empty() ? "-" : t.createdBy) + " " +
               std::to_string(t.lastUsedUnixMs) + "\n";
    }
    return out;
}

}  // namespace staff
