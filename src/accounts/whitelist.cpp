// whitelist.txt: pairs of lines, the name as typed and the password. The
// translated name and the salted hash are kept, and the name as typed for
// the operator's list.
#include "accounts/whitelist.h"

#include <string_view>
#include <unordered_map>

#include "settings/auth_settings.h"
#include "accounts/sha1.h"
#include "files/line_reader.h"
#include "settings/server_config.h"
#include "files/load_problems.h"
#include "platform/console.h"
#include "platform/files.h"

namespace {

// Longest line taken; a longer name or password drops its entry, and the
// pairing of the lines after it holds.
constexpr std::size_t kMaxLineChars = 254;

// The passwords of the sample whitelist.txt shipped with the server. They
// are public, so an entry that still has one is open to anybody; each is
// named at every load until it is changed.
constexpr std::string_view kSamplePasswords[] = {"admin-change-me", "bence-change-me"};

bool isSamplePassword(const std::string& password) {
    for (std::string_view sample : kSamplePasswords)
        if (password == sample) return true;
    return false;
}

}  // namespace

std::string passwordHash(const std::string& password, const AuthSettings& auth) {
    if (!auth.valid) return "";
    std::string salted = auth.hashPrefix + password + auth.hashSuffix;
    return sha1Hex(salted.data(), salted.size());
}

bool Whitelist::load(const ServerConfig& config, const AuthSettings& auth,
                     platform::Console& console) {
    return load(platform::systemFiles(), "", config, auth, console);
}

bool Whitelist::load(platform::Files& files, const std::string& dir, const ServerConfig& config,
                     const AuthSettings& auth, platform::Console& console, LoadProblems* problems) {
    std::vector<std::string> withSamplePassword;  // names as typed
    std::string name;
    bool haveName = false;
    bool nameTooLong = false;
    std::size_t nameLine = 0;
    std::unordered_map<std::string, std::size_t> firstAt;  // for the check: a key's first line
    auto note = [&](std::size_t line, std::string what) {
        if (problems) problems->add(fileName, line, std::move(what));
    };
    const std::string tooLong = "longer than " + std::to_string(kMaxLineChars) + " bytes";
    // A line without its line feed ends the file, its pair unread.
    platform::FileStatus status = readLines(
        files, platform::pathIn(dir, fileName), LineRules{kMaxLineChars, false}, [&](const TextLine& l) {
            if (!l.ended) {
                note(l.number, "the last line has no line feed: it is not read" +
                                   std::string(haveName ? ", nor the name before it" : ""));
                haveName = false;
                return false;
            }
            if (!haveName) {
                name = l.text;
                nameTooLong = l.tooLong;
                nameLine = l.number;
                haveName = true;
                return true;
            }
            haveName = false;
            if (nameTooLong || l.tooLong) {
                note(nameTooLong ? nameLine : l.number,
                     (nameTooLong ? "the name is " : "the password is ") + tooLong + ": the entry is dropped");
                return true;
            }
            const std::string password(l.text);
            const std::string key = config.translate(name);
            if (problems) {
                if (name.empty())
                    note(nameLine, "an empty name: a blank line puts every later name and password out of step");
                auto [at, fresh] = firstAt.emplace(key, nameLine);
                if (!fresh)
                    note(nameLine, "the name is there before, on line " + std::to_string(at->second) +
                                       ", whose entry is the one used: this one is ignored");
                if (isSamplePassword(password))
                    problems->warn(fileName, nameLine + 1, name + " has the sample password");
            }
            names.push_back(key);
            passwordHashes.push_back(passwordHash(password, auth));
            namesAsWritten.push_back(name);
            if (isSamplePassword(password)) withSamplePassword.push_back(name);
            return true;
        });
    if (haveName) note(nameLine, "a name without a password line after it: ignored");
    if (!status.ok() && !status.duringRead) {
        console.write("Cannot open " + fileName + "!\n");
        note(0, "cannot be opened (" + status.error + "): nobody logs in as a registered player");
        return false;
    }
    if (!status.ok()) note(0, "cannot be read to its end (" + status.error + ")");
    console.write("loaded " + std::to_string(names.size()) + " players from whitelist\n");
    for (const std::string& n : withSamplePassword)
        console.write("Warning: " + n + " in " + fileName +
                      " still has the sample password; change it before the server is "
                      "reachable from outside\n");
    return true;
}

bool Whitelist::find(const std::string& key, std::string& hash) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == key) {
            hash = passwordHashes[i];
            return true;
        }
    }
    return false;
}
