// Registered players and their salted password hashes, read once from
// whitelist.txt at start.
#pragma once

#include <string>
#include <vector>

namespace platform { class Console; }
class ServerConfig;
struct AuthSettings;

// sha1Hex(hashPrefix + password + hashSuffix); "" when the salts are not
// valid, which no client hash can equal.
std::string passwordHash(const std::string& password, const AuthSettings& auth);

class Whitelist {
public:
    explicit Whitelist(std::string file = "whitelist.txt") : fileName(std::move(file)) {}

    void load(const ServerConfig& config, const AuthSettings& auth, platform::Console& console);
    // First entry whose translated name equals key; copies its hash.
    bool find(const std::string& key, std::string& hash) const;

    std::string fileName;
    std::vector<std::string> names;           // translated, in file order
    std::vector<std::string> passwordHashes;  // same positions as names
};
