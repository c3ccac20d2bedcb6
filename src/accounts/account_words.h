// What the account words of the operator console take: a name a client
// could log in with and, for register and password, the rest of the line
// as the password, so a passphrase may hold spaces.
#pragma once

#include <string>

class ServerConfig;

// Longest password the whitelist file takes, bytes.
constexpr std::size_t kMaxPasswordBytes = 254;

// What an account word takes after it.
enum class AccountWordTakes : unsigned char { name, nameAndPassword };

struct AccountArgs {
    std::string name;
    std::string password;  // "" for the words without one
};

// "" when `args` is what the word takes; else the reply line saying what
// is expected (`usage`: the word and its arguments).
std::string parseAccountArgs(const std::string& args, AccountWordTakes takes, const std::string& usage,
                             const ServerConfig& config, AccountArgs& out);
// "" when a client could log in with `name`; else why not.
std::string loginNameProblem(const std::string& name, const ServerConfig& config);
// The command line as the console, chat.log and the watchers see it: the
// password of register and password replaced by ***.
std::string auditedCommandLine(const std::string& line);
