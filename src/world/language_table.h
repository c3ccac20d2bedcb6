// Every text sent to a player in words, by language number and text index.
// Read once from lang.ini; a lookup never fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class LoadProblems;
namespace platform {
class Console;
class Files;
}

// What a lookup gives for a text the table does not hold.
extern const std::string missingText;

class LanguageTable {
public:
    // Fills the table from the file; reports only lines it must ignore.
    // The first form reads the system's files.
    void load(const std::string& path, platform::Console& console);
    // With `problems`, those lines are noted there too, and every other
    // line it passes over or reads otherwise than it seems to say.
    void load(platform::Files& files, const std::string& path, platform::Console& console,
              LoadProblems* problems = nullptr);
    const std::string& text(std::int32_t language, std::int32_t index) const;

    std::vector<std::vector<std::string>> languages;  // [language][index]
};
