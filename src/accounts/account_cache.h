// The local copy of the shared accounts (server.cfg accountCache): the
// translated names and salted hashes the database last gave, so a restart
// during an outage still admits registered players. Never a password.
//
// The file is a header line, one account a line (name, hash, when and by
// which server it last changed; fields escaped as the data files are) and a
// last line with the count, so a file cut short is told from a short list.
#pragma once

#include <string>
#include <string_view>

#include "store/account.h"

std::string accountCacheText(const AccountList& accounts);
// False with `error` saying where and what when the text is not a whole,
// well-formed cache; `accounts` is then left empty.
bool readAccountCache(std::string_view text, AccountList& accounts, std::string& error);
