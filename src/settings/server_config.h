// The settings an administrator may change while the server runs, read
// from config.cfg at start and every 5 minutes, and the canonical form of a
// player name.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct AuthSettings;
class LoadProblems;
namespace platform { class Files; }

// Splits text at every separator; empty parts are kept, and an empty text
// gives one empty string.
std::vector<std::string> splitList(const std::string& text, const std::string& separator);

// Longest player name a login takes, bytes.
constexpr std::size_t kMaxNameBytes = 15;

// What keeps a text from being a player name, checked in this order.
enum class NameProblem : std::uint8_t { none, empty, tooLong, character };

class ServerConfig {
public:
    explicit ServerConfig(std::string filePath = "config.cfg") : path(std::move(filePath)) {}

    // Reads the seven tokens of config.cfg. authKey comes from the auth
    // settings given to useAuthSettings (never from config.cfg).
    // The first form reads the system's files in the working directory, the
    // second `files` inside `dir` (unless path is absolute), noting to
    // `problems`, when given, every token it cannot use or does not read.
    void load();
    void load(platform::Files& files, const std::string& dir, LoadProblems* problems = nullptr);
    // Same length; a character of nameChars without a counterpart in
    // nameCharsTo stays as it is.
    std::string translate(const std::string& name) const;
    // The one rule for a player name, which the login, the moderation words
    // and the account words share: 1 to kMaxNameBytes bytes, each one of
    // nameChars.
    NameProblem nameProblem(std::string_view name) const;
    // Takes the key from these settings now and at every later load.
    void useAuthSettings(const AuthSettings* settings);

    std::int32_t minClientVersion = 0;
    std::uint32_t mainVariant = 0;
    std::array<std::uint8_t, 20> authKey{};
    bool authKeyValid = false;  // false: no token ever matches
    std::string nameChars;
    std::string nameCharsTo;
    std::vector<std::string> filterWords;
    std::vector<std::string> filterReplacements;
    std::vector<std::string> adminNames;
    std::string path;
    const AuthSettings* auth = nullptr;
};
