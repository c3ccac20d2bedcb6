// The database's tables and every statement the shared store sends. Names,
// keys and reasons are bytea: they are bytes of the server's single-byte
// character set, which the database's text encoding must never reinterpret.
#pragma once

#include <string>
#include <vector>

namespace store::sql {

// The schema this server writes. korvak_schema holds the version of the
// tables in the database; migrations[v - 1] brings them from v - 1 to v.
constexpr int kSchemaVersion = 3;
const std::vector<std::vector<std::string>>& migrations();

// Taken for the schema check, so that servers starting together create the
// tables once.
constexpr const char* kSchemaLockKey = "1263686219";  // "KRVK"

// The notification channel; payloads are "b" (a ban), "r" (a record) or
// "a" (an account) and the key in hex.
constexpr const char* kChannel = "korvak";

extern const char* const kBegin;
extern const char* const kCommit;
extern const char* const kRollback;
extern const char* const kLockSchema;
extern const char* const kCreateVersionTable;
extern const char* const kReadVersion;
extern const char* const kInsertVersion;
extern const char* const kUpdateVersion;
extern const char* const kClaimImport;
extern const char* const kRegisterWriter;
extern const char* const kReadWriter;
extern const char* const kForgetOldWriters;
extern const char* const kListen;

// $1 key, $2 reason, $3 server name, $4 made (ms since 1970 UTC, 0: now),
// $5 by whom, $6 until (ms, 0: no end).
extern const char* const kBan;
// Import: a ban already in the database keeps what it has.
extern const char* const kImportBan;
// $1 key.
extern const char* const kUnban;
// $1 name, $2 kills to add.
extern const char* const kAddKills;
// $1 name: the record exists, with 0 kills if it is new.
extern const char* const kTouchRecord;
// $1 name, $2 code.
extern const char* const kAddMedal;
// $1 name, $2 hash, $3 server name.
extern const char* const kSetAccount;
// $1 name, $2 server name: the name has had an account (with kSetAccount).
extern const char* const kNoteAccountName;
// whitelist.txt's import, $1 to $3 as kSetAccount: only a name that has
// never had an account gets one (an account keeps its hash, and one removed
// stays removed).
extern const char* const kAddAccount;
// $1 name.
extern const char* const kRemoveAccount;
// $1 payload.
extern const char* const kNotify;
// $1 writer, $2 last change number taken.
extern const char* const kAcknowledge;
// $1 writer, $2 the job's first change number: fails (and so ends the
// job's transaction) where the writer has taken that change already. A job
// whose connection was given up can still reach the database, held in a
// cut link, after a new connection has written the same changes.
extern const char* const kWriterBehind;

extern const char* const kBeginSnapshot;
// Bans: [key,] reason, made (ms), by, until (ms, 0: no end).
extern const char* const kAllBans;
extern const char* const kAllRecords;
extern const char* const kAllMedals;
extern const char* const kAllAccounts;
// $1 key / name.
extern const char* const kOneBan;
extern const char* const kOneRecord;
extern const char* const kOneRecordMedals;
extern const char* const kOneAccount;

}  // namespace store::sql
