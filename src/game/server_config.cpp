/*
 * Passes text through: a list comes back as one item, a name unchanged.
 */
#include "game/server_config.h"

std::vector<std::string> splitList(const std::string& text, const std::string&) { return {text}; }
void ServerConfig::load() {}
std::string ServerConfig::translate(const std::string& name) const { return name; }
// Keeps the pointer, not a copy.
void ServerConfig::useAuthSettings(const AuthSettings* settings) { auth = settings; }
