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
// one, a new pair is added after the last complete pair. The result always
// ends in a line feed.
std::string whitelistWithPassword(std::string_view text, const std::string& name,
                                  const std::string& password, const NameKey& keyOf);

// The file's text without any entry filed under `name`'s key; `removed`
// says how many pairs went.
std::string whitelistWithout(std::string_view text, const std::string& name, const NameKey& keyOf,
                             int& removed);
