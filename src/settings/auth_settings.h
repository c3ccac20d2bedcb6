// The secrets shared with the game clients, read once from auth.cfg at
// start: the message-authentication key and the two password-hash salts;
// and the shared database's password, the one secret of the server alone.
// Their values are never printed or logged.
#pragma once

#include <array>
#include <cstdint>
#include <string>

class LoadProblems;
namespace platform {
class Console;
class Files;
}

struct AuthSettings {
    std::array<std::uint8_t, 20> authKey{};
    std::string hashPrefix;
    std::string hashSuffix;
    // The shared database's password (optional; "" = libpq's password file).
    std::string databasePassword;
    bool valid = false;  // false: fail closed (no token or password matches)
    // The operator's admin-port password; empty = the admin port stays
    // closed. Read whatever becomes of the three above.
    std::string adminPassword;
};

// Reads name=value lines. On a missing file, a missing setting or a bad
// key, prints one line saying what is wrong and leaves settings.valid false.
// The file is `path` inside `dir` (unless absolute) read through `files`;
// the first form reads the system's files in the working directory. The
// lines name the file as `path`. With `problems`, every line it ignores is
// noted as well, and the sample's values as warnings.
void loadAuthSettings(const std::string& path, AuthSettings& settings, platform::Console& console);
void loadAuthSettings(platform::Files& files, const std::string& dir, const std::string& path,
                      AuthSettings& settings, platform::Console& console,
                      LoadProblems* problems = nullptr);
