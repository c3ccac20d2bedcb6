// Changes to whitelist.txt made by the server itself (register, password,
// unregister): the file is edited as text, so every entry the change does
// not touch keeps its bytes, its line ends and its place.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Gives the key a name is filed under (ServerConfig::translate).
using NameKey = std::function<std::string(const std::string&)>;

// The file's text with `name`'s password set: the first entry filed under
// the same key (the one a login uses) gets the new password line; without
// one, a new pair is added after the last complete pair. What the loader
// never read stays as it was, a last line without its line end too: an
// added line end would make an entry nobody named live.
std::string whitelistWithPassword(std::string_view text, const std::string& name,
                                  const std::string& password, const NameKey& keyOf);

// The file's text without any entry filed under `name`'s key, the rest
// byte for byte; `removed` says how many pairs went.
std::string whitelistWithout(std::string_view text, const std::string& name, const NameKey& keyOf,
                             int& removed);
