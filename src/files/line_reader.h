// The server's text files read line by line in bounded memory: a line may
// be as long as the caller allows and the file as long as it likes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files.h"

struct TextLine {
    std::size_t number = 0;  // 1 for the first line
    std::string_view text;   // without its LF, nor the CR before it
    bool tooLong = false;    // longer than the bound: text is empty
};

// Hands every line of the file to `line`, the last one even without a
// final LF. Memory stays within maxLineBytes plus the read buffer.
platform::FileStatus readLines(platform::Files& files, const std::string& path,
                               std::size_t maxLineBytes,
                               const std::function<void(const TextLine&)>& line);
