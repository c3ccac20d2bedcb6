// The announcement lines, read from msglist.txt at start and every 5 minutes.
#pragma once

#include <string>
#include <vector>

class LoadProblems;
namespace platform {
class Console;
class CrtRandom;
class Files;
}

class MessageList {
public:
    explicit MessageList(std::string file = "msglist.txt") : fileName(std::move(file)) {}

    // Reads the file (inside `dir` unless its name is absolute) through
    // `files`; the first form reads the system's files in the working
    // directory.
    void load(platform::Console& console);
    // With `problems`, the lines it cuts are noted.
    void load(platform::Files& files, const std::string& dir, platform::Console& console,
              LoadProblems* problems = nullptr);
    // A copy of a random line; empty when the list is.
    std::string randomLine(platform::CrtRandom& random) const;

    std::vector<std::string> lines;
    std::string fileName;
};
