#include "accounts/whitelist_text.h"

#include <vector>

namespace {

// Longest name or password line the loader takes (Whitelist::load).
constexpr std::size_t kMaxLineChars = 254;

// One line as it stands in the file: its bytes with their ending, and its
// text without the LF (and a CR before it).
struct RawLine {
    std::string_view bytes;
    std::string_view text;
    bool complete = false;  // ended by a line feed
};

std::vector<RawLine> splitLines(std::string_view text) {
    std::vector<RawLine> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        RawLine line;
        if (lf == std::string_view::npos) {
            line.bytes = text.substr(start);
            line.text = line.bytes;
            start = text.size();
        } else {
            line.bytes = text.substr(start, lf + 1 - start);
            line.text = text.substr(start, lf - start);
            if (!line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
            line.complete = true;
            start = lf + 1;
        }
        lines.push_back(line);
    }
    return lines;
}

// The lines a complete pair starts at, as the loader pairs them: every
// second line from the first, both lines ended by a line feed.
std::size_t completePairs(const std::vector<RawLine>& lines) {
    std::size_t pairs = 0;
    while (2 * pairs + 1 < lines.size() && lines[2 * pairs].complete &&
           lines[2 * pairs + 1].complete)
        ++pairs;
    return pairs;
}

// An entry the loader takes: neither line over the limit.
bool usable(const std::vector<RawLine>& lines, std::size_t pair) {
    return lines[2 * pair].text.size() <= kMaxLineChars &&
           lines[2 * pair + 1].text.size() <= kMaxLineChars;
}

// The ending of the pair's password line, so an edited line keeps it.
std::string_view endingOf(const RawLine& line) {
    return line.bytes.substr(line.text.size());
}

}  // namespace

std::string whitelistWithPassword(std::string_view text, const std::string& name,
                                  const std::string& password, const NameKey& keyOf) {
    const std::vector<RawLine> lines = splitLines(text);
    const std::size_t pairs = completePairs(lines);
    const std::string key = keyOf(name);
    std::string out;
    out.reserve(text.size() + name.size() + password.size() + 2);
    bool done = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t pair = i / 2;
        if (!done && i % 2 == 1 && pair < pairs && usable(lines, pair) &&
            keyOf(std::string(lines[i - 1].text)) == key) {
            out += password;
            out += endingOf(lines[i]);
            done = true;
            continue;
        }
        // A new entry goes after the last complete pair, ahead of the lines
        // the loader never took (a name without its password, a last line
        // without its line end), so none of them can pair with it.
        if (!done && i == 2 * pairs) {
            out += name + "\n" + password + "\n";
            done = true;
        }
        out += lines[i].bytes;
    }
    if (!done) out += name + "\n" + password + "\n";
    return out;
}

std::string whitelistWithout(std::string_view text, const std::string& name, const NameKey& keyOf,
                             int& removed) {
    const std::vector<RawLine> lines = splitLines(text);
    const std::size_t pairs = completePairs(lines);
    const std::string key = keyOf(name);
    removed = 0;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t pair = i / 2;
        if (i % 2 == 0 && pair < pairs && keyOf(std::string(lines[i].text)) == key) {
            ++removed;
            ++i;  // the password line goes with it
            continue;
        }
        out += lines[i].bytes;
    }
    return out;
}
