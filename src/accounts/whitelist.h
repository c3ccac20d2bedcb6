// Registered players and their salted password hashes, read once from
// whitelist.txt at start.
#pragma once

#include <string>
#include <vector>

namespace platform {
class Console;
class Files;
}
class LoadProblems;
class ServerConfig;
struct AuthSettings;

// sha1Hex(hashPrefix + password + hashSuffix); "" when the salts are not
// valid, and login never takes an empty stored hash as a match.
std::string passwordHash(const std::string& password, const AuthSettings& auth);

class Whitelist {
public:
    explicit Whitelist(std::string file = "whitelist.txt") : fileName(std::move(file)) {}

    // Pairs of lines, name then password; a pair counts only when both lines
    // end in a line feed. A line over 254 characters drops its pair and
    // reading goes on with the next line, so later pairs keep their lines.
    // False when the file cannot be opened (nothing is read then).
    // The first form reads the system's files in the working directory, the
    // second `files` inside `dir` (unless fileName is absolute). With
    // `problems`, every line it passes over is noted, and the sample
    // passwords as warnings.
    bool load(const ServerConfig& config, const AuthSettings& auth, platform::Console& console);
    bool load(platform::Files& files, const std::string& dir, const ServerConfig& config,
              const AuthSettings& auth, platform::Console& console, LoadProblems* problems = nullptr);
    // First entry whose translated name equals key; copies its hash.
    bool find(const std::string& key, std::string& hash) const;

    std::string fileName;
    std::vector<std::string> names;           // translated, in file order
    std::vector<std::string> passwordHashes;  // same positions as names
    std::vector<std::string> namesAsWritten;  // the same names as the file has them
};
