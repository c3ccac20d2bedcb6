// The staff file (server.cfg staffFile): the roles that differ from the
// built-in ones, the people and the tokens, one entry a line, fields
// separated by spaces; "#" begins a comment line. The operator may write it
// by hand ("staff Alice moderator" is a whole entry); the server rewrites
// it after every change.
//
//   role NAME RANK WORD...          a role's rank and words (no limits)
//   limit ROLE WORD DURATION        the longest DURATION (90s, 2h, 7d) of WORD
//   staff NAME ROLE [HASH [ADDED BY]]
//   token LABEL ROLE HASH [CREATED BY LASTUSED]
//
// HASH is "-" for none; ADDED, CREATED and LASTUSED are ms since 1970 UTC.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "staff/staff_book.h"

namespace staff {

// A longer line is damage: reported and skipped.
constexpr std::size_t kMaxStaffLine = 8192;
// A larger file is not read at all.
constexpr std::size_t kMaxStaffFileBytes = 16u << 20;

// Reads `text` into `book` (which keeps what it had unless a line
// replaces it). Each bad line is one entry of `problems`: "line N: why".
void readStaffFile(std::string_view text, StaffBook& book, std::vector<std::string>& problems);
// The file's text for `book`, read back by readStaffFile as the same book.
std::string staffFileText(const StaffBook& book);

// The same text as entries, one per role (its role and limit lines), per
// person and per token, keyed "role NAME", "staff NAME", "token LABEL": the
// form the shared database keeps them in, so two servers' changes to
// different entries never undo each other.
using StaffEntries = std::map<std::string, std::string>;
StaffEntries staffEntries(const StaffBook& book);
// The entries as a staff file's text: roles first, as people and tokens
// name them.
std::string staffTextOf(const StaffEntries& entries);

}  // namespace staff
