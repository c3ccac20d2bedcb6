// auth.cfg: lines of name=value. The values are secrets shared with the
// game clients, so nothing here ever prints one; a problem is described by
// the setting's name only.
#include "settings/auth_settings.h"

#include <string_view>

#include "files/line_reader.h"
#include "platform/console.h"
#include "platform/files.h"

namespace {

// A settings file is a few lines; anything bigger is not one.
constexpr std::size_t kMaxAuthFileBytes = 64 * 1024;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parseKey(const std::string& text, std::array<std::uint8_t, 20>& key) {
    if (text.size() != 40) return false;
    std::array<std::uint8_t, 20> out{};
    for (std::size_t i = 0; i < 20; ++i) {
        int hi = hexValue(text[2 * i]);
        int lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    key = out;
    return true;
}

void failClosed(AuthSettings& settings, platform::Console& console, const std::string& path,
                const std::string& problem) {
    settings = AuthSettings{};
    console.write(path + ": " + problem +
                  "; message authentication and registered logins are disabled\n");
}

}  // namespace

void loadAuthSettings(const std::string& path, AuthSettings& settings, platform::Console& console) {
    loadAuthSettings(platform::systemFiles(), "", path, settings, console);
}

void loadAuthSettings(platform::Files& files, const std::string& dir, const std::string& path,
                      AuthSettings& settings, platform::Console& console) {
    // A name given twice keeps its last value.
    bool haveKey = false, havePrefix = false, haveSuffix = false;
    std::string keyText, prefix, suffix, databasePassword, adminPassword;
    bool tooBig = false;
    platform::FileStatus status = readLines(
        files, platform::pathIn(dir, path), LineRules{kMaxAuthFileBytes, false}, [&](const TextLine& l) {
            if (l.end > kMaxAuthFileBytes) {
                tooBig = true;
                return false;
            }
            const std::string_view line = l.text;
            std::size_t eq = line.find('=');
            if (eq == std::string_view::npos) return true;
            std::string_view name = line.substr(0, eq);
            std::string value(line.substr(eq + 1));
            if (name == "authKey") {
                haveKey = true;
                keyText = value;
            } else if (name == "hashPrefix") {
                havePrefix = true;
                prefix = value;
            } else if (name == "hashSuffix") {
                haveSuffix = true;
                suffix = value;
            } else if (name == "databasePassword") {
                databasePassword = value;
            } else if (name == "adminPassword") {
                adminPassword = value;
            }
            return true;
        });
    if (!status.ok()) {
        failClosed(settings, console, path, "cannot be opened");
        return;
    }
    if (tooBig) {
        failClosed(settings, console, path, "is too large to be a settings file");
        return;
    }

    std::string problems;
    auto note = [&problems](const std::string& p) { problems += (problems.empty() ? "" : ", ") + p; };
    std::array<std::uint8_t, 20> key{};
    if (!haveKey)
        note("authKey is missing");
    else if (!parseKey(keyText, key))
        note("authKey is not 40 hexadecimal digits");
    if (!havePrefix) note("hashPrefix is missing");
    if (!haveSuffix) note("hashSuffix is missing");
    if (!problems.empty()) {
        failClosed(settings, console, path, problems);
        // The passwords of the database and the admin port are no secrets
        // of the game clients' and stay usable without them.
        settings.databasePassword = databasePassword;
        settings.adminPassword = adminPassword;
        return;
    }

    settings.authKey = key;
    settings.hashPrefix = prefix;
    settings.hashSuffix = suffix;
    settings.databasePassword = databasePassword;
    settings.valid = true;
    settings.adminPassword = adminPassword;
}
