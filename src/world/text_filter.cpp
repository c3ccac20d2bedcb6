// The chat filter: control bytes become spaces, listed words are replaced
// whatever their letter case, and runs of one byte are cut to four.
#include "world/text_filter.h"

#include <algorithm>
#include <vector>

#include "settings/server_config.h"
#include "platform/random.h"

namespace {

// Longer runs of one byte than this are cut (screens full of "!!!!!!").
constexpr std::size_t kMaxRun = 4;

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void blankControlBytes(std::string& text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
}

// Words are searched in `lower`, which keeps the text as it was before any
// replacement. Each byte of that text is a cell; a replacement is written
// over the cells of its word, one byte per cell, with the word's last cell
// taking all the bytes left over (or nothing, when the replacement is
// shorter). The result is the cells joined. So a replacement of the word's
// own length lands exactly where the word was, overlapping occurrences
// overwrite each other byte by byte, and one of another length never moves
// a later match or reaches outside the text.
//
// An empty word would match at every position and is skipped. With words
// but no replacement texts, a word is masked by as many '*' as it has
// bytes, and no random number is drawn.
void replaceWords(std::string& text, const std::string& lower, const ServerConfig& config,
                  platform::CrtRandom& random) {
    const auto& replacements = config.filterReplacements;
    std::vector<std::string> cells;  // one per byte of `lower`, made at the first match
    for (const std::string& word : config.filterWords) {
        if (word.empty()) continue;
        for (std::size_t p = lower.find(word); p != std::string::npos; p = lower.find(word, p + 1)) {
            std::string mask;
            const std::string* replacement = &mask;
            if (replacements.empty()) {
                mask.assign(word.size(), '*');
            } else {
                auto pick = static_cast<std::size_t>(random.next()) % replacements.size();
                replacement = &replacements[pick];
            }
            if (cells.empty()) {
                cells.reserve(text.size());
                for (char c : text) cells.emplace_back(1, c);
            }
            const std::size_t last = word.size() - 1;
            for (std::size_t k = 0; k <= last; ++k) {
                std::string& cell = cells[p + k];
                if (k >= replacement->size())
                    cell.clear();
                else
                    cell = replacement->substr(k, k < last ? 1 : std::string::npos);
            }
        }
    }
    if (cells.empty()) return;
    text.clear();
    for (const std::string& cell : cells) text += cell;
}

void cutRuns(std::string& text) {
    std::size_t out = 0;
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        run = (out > 0 && text[out - 1] == c) ? run + 1 : 1;
        if (run <= kMaxRun) text[out++] = c;
    }
    text.resize(out);
}

}  // namespace

void filterText(std::string& text, const ServerConfig& config, platform::CrtRandom& random) {
    blankControlBytes(text);
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), asciiLower);
    replaceWords(text, lower, config, random);
    cutRuns(text);
}
