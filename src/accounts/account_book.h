// The registered players as the operator changes them from the console:
// register, unregister, password, accounts. Without a database the words
// edit whitelist.txt (whitelist_text.h) and the server takes the new list
// at once, as reload does; the list in memory changes only once the file
// has been written.
#pragma once

#include <string>
#include <vector>

namespace platform { class Files; }
class ServerConfig;
class Whitelist;
struct AuthSettings;

class AccountBook {
public:
    AccountBook(platform::Files& files, std::string whitelistPath, const ServerConfig& config,
                const AuthSettings& auth, Whitelist& whitelist);

    // Each returns the reply lines; the password is never in them.
    std::vector<std::string> registerPlayer(const std::string& args);
    std::vector<std::string> unregisterPlayer(const std::string& args);
    std::vector<std::string> changePassword(const std::string& args);
    // The registered names (translated) holding `part`, in file order, and
    // then their count.
    std::vector<std::string> list(const std::string& part) const;

private:
    // Reads whitelist.txt whole; false with `error` set when it exists and
    // cannot be read (a missing file reads as empty).
    bool readFile(std::string& text, std::string& error);
    // Writes the new text and takes the list it holds; "" or why not.
    std::string write(const std::string& text);

    platform::Files& files_;
    std::string path_;
    const ServerConfig& config_;
    const AuthSettings& auth_;
    Whitelist& whitelist_;
};
