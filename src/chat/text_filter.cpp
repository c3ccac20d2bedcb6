// The chat filter: control bytes become spaces, listed words are replaced
// whatever their letter case, and runs of one byte are cut to four.
#include "chat/text_filter.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "game/server_config.h"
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
// replacement; every match found there is then placed in the changed text.
// A replacement may be shorter or longer than its word, so a match at
// position p of `lower` is written at p plus the length changes of all
// earlier replacements that started before p, kept within the text. It
// takes the word's length of bytes there, or what is left of the text.
// Replacements of the word's own length thus land exactly where the word
// was, and other lengths never read or write outside the text.
//
// An empty word would match at every position and is skipped. With words
// but no replacement texts, a word is masked by as many '*' as it has
// bytes, and no random number is drawn.
void replaceWords(std::string& text, const std::string& lower, const ServerConfig& config,
                  platform::CrtRandom& random) {
    const auto& replacements = config.filterReplacements;
    // change[p]: the length change of the replacements that started at p.
    std::vector<std::int64_t> change(lower.size(), 0);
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
            std::int64_t at = static_cast<std::int64_t>(p);
            for (std::size_t q = 0; q < p; ++q) at += change[q];
            at = std::clamp<std::int64_t>(at, 0, static_cast<std::int64_t>(text.size()));
            auto pos = static_cast<std::size_t>(at);
            std::size_t taken = std::min(word.size(), text.size() - pos);
            text.replace(pos, taken, *replacement);
            change[p] += static_cast<std::int64_t>(replacement->size()) -
                         static_cast<std::int64_t>(taken);
        }
    }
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
