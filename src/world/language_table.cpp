// lang.ini: "[n]" starts the texts of language n, "i=text" sets text i of
// the current language. Everything else is ignored.
#include "world/language_table.h"

#include <map>
#include <utility>

#include "files/line_reader.h"
#include "files/load_problems.h"
#include "platform/console.h"
#include "platform/files.h"
#include "text/decimal.h"

const std::string missingText = "TSLERR";

namespace {

// Longer lines are cut to this and end the reading of the file.
constexpr std::size_t kMaxLineLength = 2047;
// The table grows to what the file names, so a typo such as [2000000000]
// must not make it allocate without bound. These cover every index the
// server uses and both language numbers a client can have, with room.
constexpr long long kMaxLanguage = 255;
constexpr long long kMaxTextIndex = 4095;

// The number at the start of s by the rules of atoi (white space, sign,
// digits up to the first non-digit, none = 0); a value past the int32
// range is held at its end, far beyond both bounds.
long long leadingNumber(const std::string& s, std::size_t from) {
    return parseAtoi(std::string_view(s).substr(from));
}

bool allDigits(const std::string& s, std::size_t from, std::size_t to) {
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

bool blank(const std::string& s) {
    for (char c : s)
        if (c != ' ' && c != '\t') return false;
    return true;
}

std::string baseName(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void LanguageTable::load(const std::string& path, platform::Console& console) {
    load(platform::systemFiles(), path, console);
}

void LanguageTable::load(platform::Files& files, const std::string& path, platform::Console& console,
                         LoadProblems* problems) {
    const std::string fileName = baseName(path);
    long long language = 0;
    auto note = [&](std::size_t line, std::string what) {
        if (problems) problems->add(fileName, line, std::move(what));
    };
    // For the check: where each text was set, to name one set twice.
    std::map<std::pair<long long, long long>, std::size_t> setAt;
    // A file that cannot be read leaves the table as it is.
    platform::FileStatus status = readLines(files, path, LineRules{kMaxLineLength, true}, [&](const TextLine& l) {
        const std::string line(l.text);
        const std::size_t lineNo = l.number;
        if (l.tooLong)
            note(lineNo, "longer than " + std::to_string(kMaxLineLength) + " bytes: cut there, and the reading ends");
        if (line.size() < 2 && !blank(line)) note(lineNo, "too short to be [language] or index=text: ignored");
        if (line.size() >= 2) {
            const char* problem = nullptr;
            if (line[0] == '[') {
                language = leadingNumber(line, 1);
                if (language < 0 || language > kMaxLanguage) {
                    problem = "language outside 0 to 255";
                } else if (problems) {
                    const std::size_t close = line.find(']');
                    if (close == std::string::npos || !allDigits(line, 1, close) || !blank(line.substr(close + 1)))
                        note(lineNo, "not [number]: read as [" + std::to_string(language) + "]");
                }
            } else if (std::size_t eq = line.find('='); eq != std::string::npos) {
                long long index = leadingNumber(line, 0);
                if (problems && !allDigits(line, 0, eq) && index >= 0 && index <= kMaxTextIndex)
                    note(lineNo, "the text index before = is not a number: read as " + std::to_string(index));
                if (problems && language >= 0 && language <= kMaxLanguage && index >= 0 &&
                    index <= kMaxTextIndex) {
                    auto [at, fresh] = setAt.emplace(std::make_pair(language, index), lineNo);
                    if (!fresh) {
                        note(at->second, "text " + std::to_string(index) + " of language " +
                                             std::to_string(language) + " is given again on line " +
                                             std::to_string(lineNo) + ", whose text is used: this one is ignored");
                        at->second = lineNo;
                    }
                }
                // The lines of a section that could not be kept are lost with it.
                if (language < 0 || language > kMaxLanguage) {
                    problem = "language outside 0 to 255";
                } else if (index < 0 || index > kMaxTextIndex) {
                    problem = "text index outside 0 to 4095";
                } else {
                    auto l = static_cast<std::size_t>(language);
                    auto i = static_cast<std::size_t>(index);
                    if (languages.size() <= l) languages.resize(l + 1);
                    auto& texts = languages[l];
                    if (texts.size() <= i) texts.resize(i + 1);
                    texts[i] = line.substr(eq + 1);
                }
            } else {
                note(lineNo, "neither [language] nor index=text: ignored");
            }
            if (problem) {
                console.write(fileName + " line " + std::to_string(lineNo) + " ignored: " +
                              problem + "\n");
                note(lineNo, std::string(problem) + ": ignored");
            }
        }
        return !l.tooLong;
    });
    if (!status.ok())
        note(0, "cannot be read (" + status.error + "): every text a player is sent is " + missingText);
}

const std::string& LanguageTable::text(std::int32_t language, std::int32_t index) const {
    if (language < 0 || static_cast<std::size_t>(language) >= languages.size()) language = 0;
    if (languages.empty()) return missingText;
    const auto& texts = languages[static_cast<std::size_t>(language)];
    if (index < 0 || static_cast<std::size_t>(index) >= texts.size()) return missingText;
    return texts[static_cast<std::size_t>(index)];
}
