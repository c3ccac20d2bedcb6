// whitelist.txt: pairs of lines, the name as typed and the password. Only
// the translated name and the salted hash are kept.
#include "accounts/whitelist.h"

#include <cstdio>
#include <string_view>

#include "accounts/auth_settings.h"
#include "accounts/sha1.h"
#include "game/server_config.h"
#include "platform/console.h"

namespace {

// Longest line taken; a longer name or password drops its entry.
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

// One line of the file as the reader met it.
struct Line {
    std::string text;          // without the line feed (and a CR before it)
    bool complete = false;     // ended by a line feed, not by the end of the file
    bool tooLong = false;      // more than kMaxLineChars characters
};

// Reads up to the next line feed. Characters past the limit are skipped,
// not kept, so one huge line costs no memory and the following lines keep
// their pairing.
Line readLine(std::FILE* f) {
    Line line;
    std::size_t length = 0;  // characters before the line feed, all of them
    bool lastWasCr = false;
    int c;
    while ((c = std::getc(f)) != EOF && c != '\n') {
        // One more than the limit is kept, enough to tell an overlong line.
        if (length <= kMaxLineChars) line.text += static_cast<char>(c);
        ++length;
        lastWasCr = c == '\r';
    }
    line.complete = c == '\n';
    if (line.complete && lastWasCr) {
        --length;
        if (line.text.size() > length) line.text.resize(length);
    }
    line.tooLong = length > kMaxLineChars;
    return line;
}

}  // namespace

std::string passwordHash(const std::string& password, const AuthSettings& auth) {
    if (!auth.valid) return "";
    std::string salted = auth.hashPrefix + password + auth.hashSuffix;
    return sha1Hex(salted.data(), salted.size());
}

bool Whitelist::load(const ServerConfig& config, const AuthSettings& auth,
                     platform::Console& console) {
    std::FILE* f = std::fopen(fileName.c_str(), "rb");
    if (!f) {
        console.write("Cannot open " + fileName + "!\n");
        return false;
    }
    std::vector<std::string> withSamplePassword;  // names as typed
    for (;;) {
        Line name = readLine(f);
        if (!name.complete) break;
        Line password = readLine(f);
        if (!password.complete) break;
        if (name.tooLong || password.tooLong) continue;
        names.push_back(config.translate(name.text));
        passwordHashes.push_back(passwordHash(password.text, auth));
        if (isSamplePassword(password.text)) withSamplePassword.push_back(name.text);
    }
    std::fclose(f);
    console.write("loaded " + std::to_string(names.size()) + " players from whitelist\n");
    for (const std::string& name : withSamplePassword)
        console.write("Warning: " + name + " in " + fileName +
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
