#include "store/pg_schema.h"

namespace store::sql {

const std::vector<std::vector<std::string>>& migrations() {
    static const std::vector<std::vector<std::string>> steps = {
        // 1: bans, records and medals by translated name; which server
        // process wrote how far (so a job whose answer was lost is not
        // applied twice); which servers have imported their files.
        {
            "CREATE TABLE korvak_bans ("
            " key bytea PRIMARY KEY,"
            " reason bytea NOT NULL,"
            " banned_at timestamptz NOT NULL DEFAULT now(),"
            " server bytea NOT NULL)",
            "CREATE TABLE korvak_records ("
            " name bytea PRIMARY KEY,"
            " kills bigint NOT NULL DEFAULT 0)",
            "CREATE TABLE korvak_medals ("
            " name bytea NOT NULL,"
            " code integer NOT NULL,"
            " PRIMARY KEY (name, code))",
            "CREATE TABLE korvak_writers ("
            " writer bigserial PRIMARY KEY,"
            " server bytea NOT NULL,"
            " last_change bigint NOT NULL,"
            " seen_at timestamptz NOT NULL DEFAULT now())",
            "CREATE TABLE korvak_imports ("
            " server bytea PRIMARY KEY,"
            " imported_at timestamptz NOT NULL DEFAULT now())",
        },
        // 2: registered players by translated name, with the salted hash
        // the servers compare a login's with (never a password), and when
        // and by which server the account was last changed; and every name
        // that has ever had an account, so a whitelist.txt entry is
        // imported once and never brings back an account removed since.
        {
            "CREATE TABLE korvak_accounts ("
            " name bytea PRIMARY KEY,"
            " hash text NOT NULL,"
            " changed_at timestamptz NOT NULL DEFAULT now(),"
            " changed_by bytea NOT NULL)",
            "CREATE TABLE korvak_account_names ("
            " name bytea PRIMARY KEY,"
            " first_by bytea NOT NULL,"
            " first_at timestamptz NOT NULL DEFAULT now())",
        },
        // 3: who made a ban and when it ends (NULL: never; banned_at is
        // when it was made). Bans of version 1 stay as they were: permanent,
        // by nobody known. Mutes are rows here too, keyed "mute NAME".
        {
            "ALTER TABLE korvak_bans"
            " ADD COLUMN banned_by bytea NOT NULL DEFAULT ''::bytea,"
            " ADD COLUMN until timestamptz",
        },
    };
    return steps;
}

const char* const kBegin = "BEGIN";
const char* const kCommit = "COMMIT";
const char* const kRollback = "ROLLBACK";
const char* const kLockSchema = "SELECT pg_advisory_xact_lock($1::bigint)";
const char* const kCreateVersionTable =
    "CREATE TABLE IF NOT EXISTS korvak_schema (version integer NOT NULL)";
const char* const kReadVersion = "SELECT max(version)::bigint FROM korvak_schema";
const char* const kInsertVersion = "INSERT INTO korvak_schema (version) VALUES ($1::integer)";
const char* const kUpdateVersion = "UPDATE korvak_schema SET version = $1::integer";
const char* const kClaimImport =
    "INSERT INTO korvak_imports (server) VALUES ($1::bytea) ON CONFLICT DO NOTHING RETURNING 1";
const char* const kRegisterWriter =
    "INSERT INTO korvak_writers (server, last_change) VALUES ($1::bytea, 0) RETURNING writer";
// FOR UPDATE waits for a transaction of this writer that is still
// committing (a connection that just ended) and then reads its outcome.
const char* const kReadWriter =
    "SELECT last_change FROM korvak_writers WHERE writer = $1::bigint FOR UPDATE";
const char* const kForgetOldWriters =
    "DELETE FROM korvak_writers WHERE seen_at < now() - interval '30 days'";
const char* const kListen = "LISTEN korvak";

// Times travel as milliseconds since 1970 UTC, 0 for none: a ban made
// without a time gets the database's.
#define KORVAK_BAN_VALUES                                                            \
    " VALUES ($1::bytea, $2::bytea, $3::bytea,"                                       \
    " CASE WHEN $4::bigint = 0 THEN now() ELSE to_timestamp($4::bigint / 1000.0) END," \
    " $5::bytea,"                                                                     \
    " CASE WHEN $6::bigint = 0 THEN NULL ELSE to_timestamp($6::bigint / 1000.0) END)"
const char* const kBan =
    "INSERT INTO korvak_bans (key, reason, server, banned_at, banned_by, until)" KORVAK_BAN_VALUES
    " ON CONFLICT (key) DO UPDATE SET reason = EXCLUDED.reason,"
    " banned_at = EXCLUDED.banned_at, server = EXCLUDED.server,"
    " banned_by = EXCLUDED.banned_by, until = EXCLUDED.until";
const char* const kImportBan =
    "INSERT INTO korvak_bans (key, reason, server, banned_at, banned_by, until)" KORVAK_BAN_VALUES
    " ON CONFLICT (key) DO NOTHING";
#undef KORVAK_BAN_VALUES
const char* const kUnban = "DELETE FROM korvak_bans WHERE key = $1::bytea";
const char* const kAddKills =
    "INSERT INTO korvak_records (name, kills) VALUES ($1::bytea, $2::bigint)"
    " ON CONFLICT (name) DO UPDATE SET kills = korvak_records.kills + EXCLUDED.kills";
const char* const kTouchRecord =
    "INSERT INTO korvak_records (name) VALUES ($1::bytea) ON CONFLICT DO NOTHING";
const char* const kAddMedal =
    "INSERT INTO korvak_medals (name, code) VALUES ($1::bytea, $2::integer) ON CONFLICT DO NOTHING";
const char* const kSetAccount =
    "INSERT INTO korvak_accounts (name, hash, changed_by) VALUES ($1::bytea, $2::text, $3::bytea)"
    " ON CONFLICT (name) DO UPDATE SET hash = EXCLUDED.hash, changed_at = now(),"
    " changed_by = EXCLUDED.changed_by";
const char* const kNoteAccountName =
    "INSERT INTO korvak_account_names (name, first_by) VALUES ($1::bytea, $2::bytea)"
    " ON CONFLICT DO NOTHING";
const char* const kAddAccount =
    "WITH fresh AS (INSERT INTO korvak_account_names (name, first_by)"
    " VALUES ($1::bytea, $3::bytea) ON CONFLICT DO NOTHING RETURNING name)"
    " INSERT INTO korvak_accounts (name, hash, changed_by)"
    " SELECT name, $2::text, $3::bytea FROM fresh ON CONFLICT (name) DO NOTHING";
const char* const kRemoveAccount = "DELETE FROM korvak_accounts WHERE name = $1::bytea";
const char* const kNotify = "SELECT pg_notify('korvak', $1::text)";
const char* const kAcknowledge =
    "UPDATE korvak_writers SET last_change = $2::bigint, seen_at = now() WHERE writer = $1::bigint";
// The row locked first, so a write of the same writer still committing is
// waited for. Plain SQL fails a statement by a cast that cannot be made; the
// text names the change, so it is not a constant (one would fail when the
// statement is planned, whatever the row says).
const char* const kWriterBehind =
    "SELECT (CASE WHEN count(*) FILTER (WHERE last_change >= $2::bigint) = 0 THEN '1'"
    " ELSE 'the writer has taken change ' || max(last_change) || ' already' END)::integer"
    " FROM (SELECT last_change FROM korvak_writers WHERE writer = $1::bigint FOR UPDATE) w";

const char* const kBeginSnapshot = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
#define KORVAK_BAN_COLUMNS                                                   \
    " reason, (extract(epoch FROM banned_at) * 1000)::bigint, banned_by,"    \
    " coalesce((extract(epoch FROM until) * 1000)::bigint, 0) FROM korvak_bans"
const char* const kAllBans = "SELECT key," KORVAK_BAN_COLUMNS;
const char* const kAllRecords = "SELECT name, kills FROM korvak_records";
const char* const kAllMedals = "SELECT name, code FROM korvak_medals";
const char* const kAllAccounts =
    "SELECT name, hash, (extract(epoch FROM changed_at) * 1000)::bigint, changed_by"
    " FROM korvak_accounts";
const char* const kOneBan = "SELECT" KORVAK_BAN_COLUMNS " WHERE key = $1::bytea";
#undef KORVAK_BAN_COLUMNS
const char* const kOneRecord = "SELECT kills FROM korvak_records WHERE name = $1::bytea";
const char* const kOneRecordMedals = "SELECT code FROM korvak_medals WHERE name = $1::bytea";
const char* const kOneAccount =
    "SELECT hash, (extract(epoch FROM changed_at) * 1000)::bigint, changed_by"
    " FROM korvak_accounts WHERE name = $1::bytea";

}  // namespace store::sql
