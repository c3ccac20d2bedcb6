#include "accounts/whitelist.h"

std::string passwordHash(const std::string&, const AuthSettings&) { return ""; }
void Whitelist::load(const ServerConfig&, const AuthSettings&, platform::Console&) {}
bool Whitelist::find(const std::string&, std::string&) const { return false; }
