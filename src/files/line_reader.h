// The server's text files read line by line in bounded memory: a line may
// be as long as the caller allows and the file as long as it likes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files.h"

struct TextLine {
    std::size_t number = 0;  // 1 for the first line
    std::string_view text;   // without its LF, nor the CR before it
    bool tooLong = false;    // longer than the bound: text is empty (or cut)
    bool ended = true;       // ended by an LF; false for a last line without one
    std::uint64_t end = 0;   // bytes of the file up to and including this line
};

struct LineRules {
    std::size_t maxLineBytes = 0;
    // A longer line comes with tooLong set and its first maxLineBytes bytes
    // as text (else with no text). The rest of it is skipped either way.
    bool cutLong = false;
};

// Hands every line of the file to `line`, the last one even without a
// final LF. Memory stays within maxLineBytes plus the read buffer.
platform::FileStatus readLines(platform::Files& files, const std::string& path,
                               std::size_t maxLineBytes,
                               const std::function<void(const TextLine&)>& line);
// The same, but reading stops (with an Ok status) at the first line for
// which `line` returns false.
platform::FileStatus readLines(platform::Files& files, const std::string& path,
                               const LineRules& rules,
                               const std::function<bool(const TextLine&)>& line);
