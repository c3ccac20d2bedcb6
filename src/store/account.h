// A registered player as a shared database keeps them: the translated name
// (the map's key) and the salted password hash, never the password.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct Account {
    std::string hash;            // salted SHA-1, 40 hex digits
    std::int64_t changedUnixMs = 0;
    std::string changedBy;       // server name; "" unknown
    bool operator==(const Account&) const = default;
};

using AccountList = std::map<std::string, Account>;  // translated name -> account
