// The registered players as the operator changes them from the console:
// register, unregister, password, accounts. Without a database the words
// edit whitelist.txt (whitelist_text.h) and the server takes the new list
// at once, as reload does; the list in memory changes only once the file
// has been written. With a database the accounts are the shared ones: a
// change goes to them, and whitelist.txt loses the name's entry (the
// database holds the account now, so an old password is never imported
// again and a new one never lies in the file in the clear).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/account.h"
#include "store/change_queue.h"

namespace platform { class Files; }
class ServerConfig;
class Whitelist;
struct AuthSettings;

// What the words need of the shared accounts, where a database holds them.
struct SharedAccounts {
    const AccountList& accounts;
    std::function<void(store::StoreChange)> change;  // one of this server's own
    std::string serverName;
    std::function<std::int64_t()> nowUnixMs;
};

class AccountBook {
public:
    // `dir`: the server's folder, where whitelist.txt (whitelist.fileName)
    // lives unless its name is absolute. `shared` null: no database.
    AccountBook(platform::Files& files, std::string dir, const ServerConfig& config,
                const AuthSettings& auth, Whitelist& whitelist,
                const SharedAccounts* shared = nullptr);

    // Each returns the reply lines; the password is never in them.
    std::vector<std::string> registerPlayer(const std::string& args);
    std::vector<std::string> unregisterPlayer(const std::string& args);
    std::vector<std::string> changePassword(const std::string& args);
    // The registered names holding `part`, matched as a login matches a
    // name (translated), in file order as the file has them (with a
    // database by name, translated: the accounts keep nothing else), and
    // then their count.
    std::vector<std::string> list(const std::string& part) const;

private:
    bool isRegistered(const std::string& key) const;
    // Reads whitelist.txt whole; false with `error` set when it exists and
    // cannot be read (a missing file reads as empty).
    bool readFile(std::string& text, std::string& error);
    // Writes the new text and takes the list it holds; "" or why not.
    std::string write(const std::string& text);
    // Takes `name`'s entries out of whitelist.txt where it holds any; ""
    // or why that failed.
    std::string removeFromFile(const std::string& name);

    platform::Files& files_;
    std::string dir_;
    const ServerConfig& config_;
    const AuthSettings& auth_;
    Whitelist& whitelist_;
    const SharedAccounts* shared_;
};
