// server.cfg: the operator settings beyond config.cfg, as name=value lines,
// read once at start. Every setting is one row of one table (the .cpp): its
// name, kind, default, bounds and what it changes. The reader, its console
// lines and the guide's table all follow from that row, so a new setting is
// a member here and a row there.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.h"

class LoadProblems;
namespace platform { class Console; }

struct ServerSettings {
    ServerSettings();  // every setting at its default

    std::string banFile;     // "" = bans in memory only
    std::string recordFile;  // "" = player records in memory only
    std::uint64_t journalSyncMs = 0;    // most time between a change and its sync; 0 = at once
    std::uint64_t journalMaxBytes = 0;  // a journal past this has its file rewritten
    std::uint64_t slowReaderBytes = 0;    // queued output a client may keep for long; 0 = no rule
    std::uint64_t slowReaderSeconds = 0;  // how long it may stay above slowReaderBytes
    std::uint64_t outputBoundMiB = 0;     // all clients' queued output together; 0 = no bound
    std::uint64_t sendBufferKiB = 0;      // the system's send buffer of a client; 0 = its own
    std::uint64_t maxClientsPerAddress = 0;  // connections one IPv4 address may hold; 0 = no cap
    std::string database;    // libpq connection string; "" = no shared database
    std::string serverName;  // this server among those sharing the database
    std::string accountCache;  // local copy of the shared accounts; "" = kDefaultAccountCache
    std::uint64_t adminPort = 0;  // 0 = no admin port
    std::string adminAddress;     // IPv4 the admin port listens on
    std::string metricsFile;      // "" = no metrics file
    std::uint64_t steadyPasses = 0;  // 1 = a pass every 10 ms from start to start
    std::string textEncoding;        // the clients' character set, for JSON
    std::uint64_t httpPort = 0;      // 0 = no status server
    std::string httpAddress;         // IPv4 the status server listens on
    std::uint64_t httpShowPlayers = 0;  // 1 = status.json lists the players' names
    std::uint64_t moderation = 0;    // 1 = administrators have the moderation words in chat
    std::uint64_t loginFailureLimit = 0;     // failed password logins that lock; 0 = no lock
    std::uint64_t loginFailureSeconds = 0;   // the window they are counted in
    std::uint64_t loginLockSeconds = 0;      // how long a lock lasts
    std::uint64_t consoleLogMaxBytes = 0;    // a Windows service's console.log before it is continued anew
    std::string staffFile;           // "" = no staff: config.cfg's administrators and adminPassword
    std::uint64_t adminSessions = 0; // admin-port connections at once
    std::uint64_t auditMaxBytes = 0; // audit.log past this becomes audit.log.1
};

// The account cache's file where a database is set and accountCache is not.
constexpr const char* kDefaultAccountCache = "accounts.cache";

enum class SettingKind {
    Number,  // plain decimal within [min, max]
    Path,    // a file, relative to the working directory unless absolute
    Text,    // taken as it stands
    Choice,  // one of the words in `choices`
};

struct SettingRow {
    const char* name;
    SettingKind kind;
    std::uint64_t ServerSettings::* number;  // Number
    std::string ServerSettings::* text;      // Path and Text
    std::uint64_t numberDefault;
    const char* textDefault;
    std::uint64_t min;
    std::uint64_t max;
    const char* what;  // one sentence for the guide
    const char* choices;  // Choice: the values it takes, separated by spaces
};

std::span<const SettingRow> settingRows();

// A Number value: decimal digits only, no sign or space, at most 19 digits.
bool parseSettingNumber(std::string_view text, std::uint64_t& out);

// Reads `path` into `settings`. A missing file leaves every default and
// prints nothing; an unknown name or an invalid value prints one line with
// the line number and leaves that setting as it was. With `problems`, the
// same are noted there, and the lines it passes over without a word.
void loadServerSettings(platform::Files& files, const std::string& path, ServerSettings& settings,
                        platform::Console& console, LoadProblems* problems = nullptr);
