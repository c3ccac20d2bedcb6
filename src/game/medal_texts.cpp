/*
 * Reads the pairs through one callback run per line: haveCode tells a code line from a text line,
 * and codeLine carries the code over to the next call. A pair enters the map only when its text
 * line arrives, so the pairs before an early end are kept. Noting problems does not change what is
 * stored.
 */
#include "game/medal_texts.h"

#include "files/line_reader.h"
#include "files/load_problems.h"

namespace {

// Longest line that is taken (without its CR LF); a longer one ends the file.
constexpr std::size_t kMaxMedalLine = 1023;

}  // namespace

void readMedalTexts(platform::Files& files, const std::string& path, MedalTexts& medals,
                    LoadProblems* problems, const std::string& name) {
    auto note = [&](std::size_t line, std::string what) {
        if (problems) problems->add(name, line, std::move(what));
    };
    std::string codeLine;
    bool haveCode = false;
    std::size_t codeAt = 0;
    std::map<std::uint16_t, std::size_t> setAt;  // for the check: where each code was given
    platform::FileStatus status = readLines(files, path, LineRules{kMaxMedalLine, false}, [&](const TextLine& l) {
        if (l.tooLong || !l.ended) {
            note(l.number, l.tooLong ? "longer than " + std::to_string(kMaxMedalLine) +
                                           " bytes: the reading ends here"
                                     : std::string("the last line has no line feed: it is not read"));
            return false;
        }
        // Blank lines are not skipped: a stray one counts as a code or a text and shifts the
        // pairing of the lines after it.
        if (!haveCode) {
            codeLine = l.text;
            codeAt = l.number;
            haveCode = true;
            return true;
        }
        haveCode = false;
        // Two characters, low byte first; missing bytes count as 0.
        std::uint16_t low = codeLine.size() > 0 ? static_cast<std::uint8_t>(codeLine[0]) : 0;
        std::uint16_t high = codeLine.size() > 1 ? static_cast<std::uint8_t>(codeLine[1]) : 0;
        // "K1" is 0x4B then 0x31, which gives 0x314B.
        const auto code = static_cast<std::uint16_t>(low | high << 8);
        if (problems) {
            if (codeLine.size() != 2)
                note(codeAt, "a medal's code is two characters, not " + std::to_string(codeLine.size()) +
                                 (codeLine.size() > 2 ? ": the rest is ignored" : ": the missing ones count as 0"));
            auto [at, fresh] = setAt.emplace(code, codeAt);
            if (!fresh) {
                note(at->second, "the medal's code is given again on line " + std::to_string(codeAt) +
                                     ", whose text is used: this one is ignored");
                // Moved on to the newest use, so a third one is noted against the second, not the
                // first.
                at->second = codeAt;
            }
        }
        medals[code] = std::string(l.text);
        return true;
    });
    // Also true when the text line itself was refused above, as haveCode is still set then.
    if (haveCode) note(codeAt, "a medal's code without a text line after it: ignored");
    if (!status.ok())
        note(0, "cannot be read (" + status.error + "): medals are announced without their names");
}
