// auth.cfg: lines of name=value. The values are secrets shared with the
// game clients, so nothing here ever prints one; a problem is described by
// the setting's name only.
#include "settings/auth_settings.h"

#include <map>
#include <string_view>

#include "files/line_reader.h"
#include "files/load_problems.h"
#include "platform/console.h"
#include "platform/files.h"
#include "text/hex.h"

namespace {

// A settings file is a few lines; anything bigger is not one.
constexpr std::size_t kMaxAuthFileBytes = 64 * 1024;

bool parseKey(const std::string& text, std::array<std::uint8_t, 20>& key) {
    if (text.size() != 40) return false;
    std::array<std::uint8_t, 20> out{};
    for (std::size_t i = 0; i < 20; ++i) {
        int hi = hexDigit(text[2 * i]);
        int lo = hexDigit(text[2 * i + 1]);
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

// The values of the sample auth.cfg shipped with the server. They are
// public, and no game client uses them.
constexpr std::string_view kSampleKey = "00112233445566778899aabbccddeeff00112233";
constexpr std::string_view kSamplePrefix = "EXAMPLE-prefix-23-chars";
constexpr std::string_view kSampleSuffix = "EXAMPLE-suffix-of-26-chars";
// The game clients' salts have these lengths.
constexpr std::size_t kPrefixChars = 23;
constexpr std::size_t kSuffixChars = 26;

// The names a line of auth.cfg may set; a line starting with # is a note.
bool isAuthName(std::string_view name) {
    return name == "authKey" || name == "hashPrefix" || name == "hashSuffix" ||
           name == "databasePassword" || name == "adminPassword";
}

}  // namespace

void loadAuthSettings(const std::string& path, AuthSettings& settings, platform::Console& console) {
    loadAuthSettings(platform::systemFiles(), "", path, settings, console);
}

void loadAuthSettings(platform::Files& files, const std::string& dir, const std::string& path,
                      AuthSettings& settings, platform::Console& console, LoadProblems* problems) {
    // A name given twice keeps its last value.
    bool haveKey = false, havePrefix = false, haveSuffix = false;
    std::string keyText, prefix, suffix, databasePassword, adminPassword;
    std::size_t keyLine = 0, prefixLine = 0, suffixLine = 0;
    std::map<std::string, std::size_t> setAt;  // for the check: the line that last set each name
    bool tooBig = false;
    platform::FileStatus status = readLines(
        files, platform::pathIn(dir, path), LineRules{kMaxAuthFileBytes, false}, [&](const TextLine& l) {
            if (l.end > kMaxAuthFileBytes) {
                tooBig = true;
                return false;
            }
            const std::string_view line = l.text;
            std::size_t eq = line.find('=');
            if (problems && !line.empty() && line[0] != '#') {
                // Names, never values: these are secrets.
                const std::string name(line.substr(0, eq == std::string_view::npos ? 0 : eq).substr(0, 64));
                if (eq == std::string_view::npos) {
                    problems->add(path, l.number, "not a name=value line: ignored");
                } else if (!isAuthName(name)) {
                    problems->add(path, l.number, "unknown setting \"" + name + "\": ignored");
                } else {
                    // Each line told of once: by the next line that sets its name.
                    auto [at, fresh] = setAt.emplace(name, l.number);
                    if (!fresh) {
                        problems->add(path, at->second, name + " is given again on line " + std::to_string(l.number) +
                                                            ", whose value is used: this one is ignored");
                        at->second = l.number;
                    }
                }
            }
            if (eq == std::string_view::npos) return true;
            std::string_view name = line.substr(0, eq);
            std::string value(line.substr(eq + 1));
            if (name == "authKey") {
                haveKey = true;
                keyText = value;
                keyLine = l.number;
            } else if (name == "hashPrefix") {
                havePrefix = true;
                prefix = value;
                prefixLine = l.number;
            } else if (name == "hashSuffix") {
                haveSuffix = true;
                suffix = value;
                suffixLine = l.number;
            } else if (name == "databasePassword") {
                databasePassword = value;
            } else if (name == "adminPassword") {
                adminPassword = value;
            }
            return true;
        });
    const std::string disabled = ": message authentication and registered logins are disabled";
    if (!status.ok()) {
        if (problems) problems->add(path, 0, "cannot be opened (" + status.error + ")" + disabled);
        failClosed(settings, console, path, "cannot be opened");
        return;
    }
    if (tooBig) {
        if (problems) problems->add(path, 0, "is too large to be a settings file" + disabled);
        failClosed(settings, console, path, "is too large to be a settings file");
        return;
    }

    std::string wrong;
    auto note = [&](std::size_t line, const std::string& p) {
        wrong += (wrong.empty() ? "" : ", ") + p;
        if (problems) problems->add(path, line, p + disabled);
    };
    std::array<std::uint8_t, 20> key{};
    if (!haveKey)
        note(0, "authKey is missing");
    else if (!parseKey(keyText, key))
        note(keyLine, "authKey is not 40 hexadecimal digits");
    if (!havePrefix) note(0, "hashPrefix is missing");
    if (!haveSuffix) note(0, "hashSuffix is missing");
    if (problems) {
        const std::string sample = " is the sample's: put in the game clients' own value";
        if (haveKey && keyText == kSampleKey) problems->warn(path, keyLine, "authKey" + sample);
        if (havePrefix && prefix == kSamplePrefix) problems->warn(path, prefixLine, "hashPrefix" + sample);
        if (haveSuffix && suffix == kSampleSuffix) problems->warn(path, suffixLine, "hashSuffix" + sample);
        if (havePrefix && prefix.size() != kPrefixChars)
            problems->warn(path, prefixLine, "hashPrefix has " + std::to_string(prefix.size()) +
                                                 " characters; the game clients' has " + std::to_string(kPrefixChars));
        if (haveSuffix && suffix.size() != kSuffixChars)
            problems->warn(path, suffixLine, "hashSuffix has " + std::to_string(suffix.size()) +
                                                 " characters; the game clients' has " + std::to_string(kSuffixChars));
    }
    if (!wrong.empty()) {
        failClosed(settings, console, path, wrong);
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
