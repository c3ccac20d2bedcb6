/*
 * Turns name=value lines into a filled ServerSettings, driven by one table whose rows say which
 * member a name sets, what values it takes and what it falls back to. The constructor sends an
 * empty value through apply for each row, which is how the defaults get in; the loader sends each
 * matching line through the same apply, so both share one meaning of empty. A later line for a
 * name overrides an earlier one. Rows reach their settings through member pointers, so a row given
 * the wrong pointer would change another setting without a word.
 */
#include "settings/server_settings.h"

#include <array>
#include <vector>

#include "files/line_reader.h"
#include "files/load_problems.h"
#include "moderation/login_locks.h"
#include "platform/console.h"
#include "text/decimal.h"

namespace {

// Only the number pointer is set and the text one is null, so a row's kind must be looked at
// before either is used. The default comes before the bounds: journalMaxBytes has 16777216, then
// 4096 to 1073741824.
SettingRow numberSetting(const char* name, std::uint64_t ServerSettings::* member,
                         std::uint64_t def, std::uint64_t min, std::uint64_t max,
                         const char* what) {
    return {name, SettingKind::Number, member, nullptr, def, "", min, max, what, ""};
}

// Paths are stored through the same text pointer as the Text and Choice kinds; the kind alone
// makes apply refuse the server's own file names. The bounds are 0 and unused, since apply
// measures only numbers.
SettingRow pathSetting(const char* name, std::string ServerSettings::* member, const char* def,
                       const char* what) {
    return {name, SettingKind::Path, nullptr, member, 0, def, 0, 0, what, ""};
}

// apply cannot refuse a value of this kind, so whoever uses such a setting gets the text as typed,
// be it an address or a connection string.
SettingRow textSetting(const char* name, std::string ServerSettings::* member,
                                        const char* def, const char* what) {
    return {name, SettingKind::Text, nullptr, member, 0, def, 0, 0, what, ""};
}

// The first of the choices is the default.
SettingRow choiceSetting(const char* name, std::string ServerSettings::* member, const char* choices,
                         const char* def, const char* what) {
    // An empty value stores def without a look at choices, so the two have to agree: a default
    // missing from the words would be taken from an empty value but refused when typed out.
    return {name, SettingKind::Choice, nullptr, member, 0, def, 0, 0, what, choices};
}

// Compares whole words, case included: "latin1" matches, while "latin" and "Latin1" do not. A row
// with no choices matches nothing.
bool isChoice(const SettingRow& row, std::string_view value) {
    std::string_view rest = row.choices;
    while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        // At the last word space is npos, and substr then takes all that is left, so that word is
        // compared too.
        if (rest.substr(0, space) == value) return true;
        // npos + 1 would wrap to 0 and give the same word again without end, so the last word has
        // to empty rest explicitly.
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    return false;
}

std::string choiceList(const SettingRow& row) {
    std::string out;
    // "latin1 windows-1250 iso-8859-2" comes out as "latin1, windows-1250, iso-8859-2". Each space
    // becomes a comma and a space, so the table keeps single spaces between words.
    for (char c : std::string_view(row.choices)) out += c == ' ' ? std::string(", ") : std::string(1, c);
    return out;
}

// The table. Keep docs/operating.md's table of server.cfg in step (a test
// checks that every row is there).
const std::array kRows = {
    pathSetting("banFile", &ServerSettings::banFile, "",
                "File that keeps the ban list across restarts; empty: bans are kept in memory "
                "only."),
    pathSetting("recordFile", &ServerSettings::recordFile, "",
                "File that keeps registered players' kill totals and medals across restarts; "
                "empty: in memory only."),
    numberSetting("journalSyncMs", &ServerSettings::journalSyncMs, 1000, 0, 60000,
                  "Where banFile or recordFile is set, every change is appended to a journal beside "
                  "the file (bans.txt.journal, players.txt.journal) and synced to the disk at most "
                  "this many milliseconds after it was made, so a crash loses at most that much; "
                  "0: synced after every change."),
    numberSetting("journalMaxBytes", &ServerSettings::journalMaxBytes, 16777216, 4096,
                  1073741824,
                  "A journal that grows past this many bytes has its file rewritten and begins "
                  "anew."),
    numberSetting("slowReaderBytes", &ServerSettings::slowReaderBytes, 262144, 0, 4194304,
                  "A client whose queued output stays above this many bytes for slowReaderSeconds "
                  "is ended (it reads too slowly to use its player lists); 0: no such rule."),
    numberSetting("slowReaderSeconds", &ServerSettings::slowReaderSeconds, 10, 1, 3600,
                  "How long a client's queued output may stay above slowReaderBytes."),
    numberSetting("outputBoundMiB", &ServerSettings::outputBoundMiB, 1024, 0, 1048576,
                  "MiB of output all clients together may have queued; past it the clients with "
                  "the most queued are ended first; 0: no bound."),
    numberSetting("sendBufferKiB", &ServerSettings::sendBufferKiB, 0, 0, 65536,
                  "KiB the system holds unsent for each game client, in place of its own buffer, "
                  "which grows to 4 MiB for a client that stops reading: a crowd of them would "
                  "take the system's TCP memory from every other player. 0: the system's own."),
    numberSetting("maxClientsPerAddress", &ServerSettings::maxClientsPerAddress, 0, 0, 1000000,
                  "Most connections one IPv4 address may hold at once; one more is refused with "
                  "text 55. 0: no cap. Players behind one NAT share an address: see \"Connections "
                  "from one address\"."),
    textSetting("database", &ServerSettings::database, "",
                "PostgreSQL connection string (libpq's form, e.g. host=/var/run/postgresql "
                "dbname=korvak user=korvak) of the database that several servers share bans, "
                "player records and registered players through; the ban and record files become "
                "its local copy. Never a "
                "password: that is auth.cfg's databasePassword or libpq's password file. Empty: "
                "no database."),
    textSetting("serverName", &ServerSettings::serverName, "korvakserver",
                "This server's name in the shared database: recorded with each ban it makes, and "
                "the database imports the ban and record files once per name. Give every server "
                "its own."),
    pathSetting("accountCache", &ServerSettings::accountCache, "",
                "With a database: the file that keeps the last known registered players (names "
                "and salted password hashes, never a password), so a restart while the database "
                "is away still admits them; empty: accounts.cache. Without a database: not "
                "used."),
    numberSetting("adminPort", &ServerSettings::adminPort, 0, 0, 65535,
                  "TCP port of the admin port, the password-protected remote console (password: "
                  "adminPassword in auth.cfg); 0: no admin port."),
    textSetting("adminAddress", &ServerSettings::adminAddress, "127.0.0.1",
                "IPv4 address the admin port listens on; 0.0.0.0 is every address (keep it behind "
                "a firewall then)."),
    pathSetting("metricsFile", &ServerSettings::metricsFile, "",
                "File rewritten every 10 s with the server's metrics in the Prometheus text format, "
                "for node_exporter's textfile collector; empty: none."),
    numberSetting("steadyPasses", &ServerSettings::steadyPasses, 0, 0, 1,
                  "1: a pass starts every 10 ms, counted from the start of the one before, so a "
                  "busy server's timers stay within 10 ms; a pass that took longer is followed at "
                  "once. 0: every pass is followed by 10 ms of sleep, however long it took."),
    choiceSetting("textEncoding", &ServerSettings::textEncoding, "latin1 windows-1250 iso-8859-2",
                  "latin1",
                  "The character set the game clients write names and chat in, so the event "
                  "stream and the status server can give them to tools as UTF-8."),
    numberSetting("httpPort", &ServerSettings::httpPort, 0, 0, 65535,
                  "TCP port of the status server: the status page, /status.json and /metrics over "
                  "HTTP; 0: no status server."),
    textSetting("httpAddress", &ServerSettings::httpAddress, "127.0.0.1",
                "IPv4 address the status server listens on; keep 127.0.0.1 behind a reverse proxy "
                "unless the page is meant to be public."),
    numberSetting("httpShowPlayers", &ServerSettings::httpShowPlayers, 0, 0, 1,
                  "1: /status.json and the status page list the names of the players online and "
                  "their realms; 0: counts only."),
    numberSetting("moderation", &ServerSettings::moderation, 0, 0, 1,
                  "1: administrators have the moderation words (tempban, banname, banip, mute, "
                  "unmute, mutes, lockouts, unlock) as chat commands too; 0: those are on the "
                  "console only. See \"Moderation\"."),
    numberSetting("loginFailureLimit", &ServerSettings::loginFailureLimit, 0, 0,
                  moderation::kMaxLoginFailureLimit,
                  "Failed password logins from one address within loginFailureSeconds that lock "
                  "its password logins for loginLockSeconds (guests still get in); 0: no lock."),
    numberSetting("loginFailureSeconds", &ServerSettings::loginFailureSeconds, 60, 1, 86400,
                  "The window in which failed password logins are counted against an address."),
    numberSetting("loginLockSeconds", &ServerSettings::loginLockSeconds, 600, 1, 86400,
                  "How long an address's password logins stay refused once it is locked."),
    numberSetting("consoleLogMaxBytes", &ServerSettings::consoleLogMaxBytes, 67108864, 65536,
                  1099511627776,
                  "A Windows service's console.log that has grown to this many bytes is renamed "
                  "console.log.1 (the one before it goes) and continued in a new console.log."),
    pathSetting("staffFile", &ServerSettings::staffFile, "",
                "File of the staff: roles, the people who moderate (each a registered player "
                "with a role) and the tokens of bots; every staff action is written to audit.log. "
                "Empty: no staff, config.cfg's administrators have every right and the admin port "
                "takes adminPassword alone. See \"Staff\"."),
    numberSetting("adminSessions", &ServerSettings::adminSessions, 8, 1, 64,
                  "Admin-port connections at once, signed in or not; one more is told so and "
                  "closed."),
    numberSetting("auditMaxBytes", &ServerSettings::auditMaxBytes, 67108864, 4096, 1073741824,
                  "With a staff file: audit.log grows to this many bytes, then becomes audit.log.1 "
                  "(the one before goes) and begins anew."),
};

// A name longer than this is no setting; the bound keeps one bad line from
// holding much memory.
constexpr std::size_t kMaxLineBytes = 4096;

// The files the server reads as its own input: a data file written over one
// of them would destroy it.
constexpr std::array kServerFiles = {"config.cfg",  "auth.cfg", "whitelist.txt", "msglist.txt",
                                     "lang.ini",    "medals.cfg", "server.cfg", "chat.log",
                                     "status"};

// Tested before a Path value is stored. An empty value equals none of the names, so it passes and
// ends up as the row's default.
bool isServerFile(std::string_view value) {
    for (const char* f : kServerFiles)
        if (value == f) return true;
    return false;
}

// Applies one value; on failure says what a valid one looks like.
bool apply(const SettingRow& row, std::string_view value, ServerSettings& settings,
           std::string& problem) {
    // Each branch stores only after its check has passed, so a false return leaves the setting as
    // it was, and problem is written only on failure. An empty value succeeds for all four kinds
    // and stores the default; the constructor and the loader's fallback both count on that.
    switch (row.kind) {
        case SettingKind::Number: {
            // Starts from the default because an empty value skips the parser below and is stored
            // from here. It skips the bounds as well, so numberDefault itself must lie within
            // them.
            std::uint64_t v = row.numberDefault;
            // The order of the tests matters: v is compared with the bounds only once parsing has
            // succeeded. Both ends are allowed, so adminPort takes 65535 and refuses 65536.
            if (!value.empty() && (!parseSettingNumber(value, v) || v < row.min || v > row.max)) {
                problem = "must be a whole number from " + std::to_string(row.min) + " to " +
                          std::to_string(row.max);
                return false;
            }
            settings.*row.number = v;
            return true;
        }
        case SettingKind::Path:
            if (isServerFile(value)) {
                problem = "must not name one of the server's own files";
                return false;
            }
            settings.*row.text = value.empty() ? std::string(row.textDefault) : std::string(value);
            return true;
        case SettingKind::Text:
            settings.*row.text = value.empty() ? std::string(row.textDefault) : std::string(value);
            return true;
        case SettingKind::Choice:
            // Empty is let through first: it is not one of the words, but it stands for the
            // default.
            if (!value.empty() && !isChoice(row, value)) {
                problem = "must be one of " + choiceList(row);
                return false;
            }
            settings.*row.text = value.empty() ? std::string(row.textDefault) : std::string(value);
            return true;
    }
    // Reached only if kind holds none of the four enumerators. A new kind needs its own case
    // above, or each of its values is refused, its default included.
    return false;
}

// Wording for the console line about a refused value. An empty default is spelled out as "empty",
// since the line would otherwise end in nothing. textDefault is dereferenced, so a row of a text
// kind may not hold null there.
std::string defaultText(const SettingRow& row) {
    if (row.kind == SettingKind::Number) return std::to_string(row.numberDefault);
    return *row.textDefault ? row.textDefault : "empty";
}

}  // namespace

bool parseSettingNumber(std::string_view text, std::uint64_t& out) {
    // The length is tested first. Nineteen nines are still below 2^64 (about 1.8 * 10^19), so what
    // passes fits out, while a 20-digit number might not. Leading zeros count as digits: twenty
    // characters are refused even when they spell 1.
    return text.size() <= 19 && parseDecimal(text, out);  // at most 19 digits, as always
}

// The member initialisers leave zeros and empty strings; this pass over the table puts in the real
// defaults, so journalSyncMs goes from 0 to 1000. A member without a row would keep its zero or
// empty text. kRows has to be initialised before this runs, which matters for an object of static
// storage in another source file.
ServerSettings::ServerSettings() {
    std::string unused;
    for (const SettingRow& row : kRows) apply(row, "", *this, unused);
}

// A view of the table itself, not a copy: it stays valid while the program runs and gives the rows
// in the order they are written.
std::span<const SettingRow> settingRows() { return kRows; }

// Changes settings in place and does not reset them first, so a caller passes a freshly
// constructed object: a setting that no line names keeps whatever it held on entry.
void loadServerSettings(platform::Files& files, const std::string& path, ServerSettings& settings,
                        platform::Console& console, LoadProblems* problems) {
    // The name shown in messages is fixed, whatever path is read.
    const std::string file = "server.cfg";
    // One console line, and the same to the check.
    auto report = [&](std::size_t line, const std::string& what) {
        console.write(file + " line " + std::to_string(line) + ": " + what + "\n");
        if (problems) problems->add(file, line, what);
    };
    std::vector<std::size_t> setAt(kRows.size(), 0);  // the line that set each row
    platform::FileStatus status = readLines(files, path, kMaxLineBytes, [&](const TextLine& l) {
        // Comes before any look at the text, so an overlong line sets nothing, even if it begins
        // like a valid setting.
        if (l.tooLong) {
            report(l.number, "longer than " + std::to_string(kMaxLineBytes) + " bytes, ignored");
            return;
        }
        // Comes before the search for '=', so a commented-out "#adminPort=8000" is not reported as
        // an unknown setting. Only a # in the first column counts.
        if (!l.text.empty() && l.text[0] == '#') return;
        // Only the first '=' splits the line, so "database=host=/var/run/postgresql dbname=korvak"
        // gives the name database and keeps the later signs in the value. Nothing is trimmed here:
        // a space before the sign belongs to the name, which then matches no row.
        std::size_t eq = l.text.find('=');
        if (eq == std::string_view::npos) {
            // Said only to the check: the server has always passed over it.
            if (problems && !l.text.empty()) problems->add(file, l.number, "not a name=value line: ignored");
            return;
        }
        std::string_view name = l.text.substr(0, eq);
        std::string_view value = l.text.substr(eq + 1);
        // Names must match exactly, case included. A match returns from the callback, so the
        // report after the loop is reached only by a name that no row has.
        for (std::size_t r = 0; r < kRows.size(); ++r) {
            const SettingRow& row = kRows[r];
            if (name != row.name) continue;
            if (problems && setAt[r] != 0)
                problems->add(file, setAt[r], std::string(row.name) + " is given again on line " +
                                                  std::to_string(l.number) + ", whose value is used: this one is ignored");
            // Recorded before the value is tried, so a line whose value is refused still counts as
            // the one that set the row.
            setAt[r] = l.number;
            std::string problem;
            // Values are never echoed: a later setting may hold a password.
            if (!apply(row, value, settings, problem)) {
                // The refused value left the setting alone, so an earlier line's value could still
                // be there; the empty value replaces it with the default that the report names.
                // After adminPort=8000 and then adminPort=70000 the result is 0. This second call
                // succeeds and so leaves problem untouched, which still holds the first call's
                // reason.
                apply(row, "", settings, problem);
                report(l.number, std::string(row.name) + " " + problem + "; using the default, " + defaultText(row));
            }
            return;
        }
        // Shortened: the name of a stray binary line could be kilobytes long.
        constexpr std::size_t kShownNameBytes = 64;
        report(l.number, "unknown setting \"" + std::string(name.substr(0, kShownNameBytes)) + "\", ignored");
    });
    // A missing file is no error. Any other failure may come after some lines have already been
    // applied.
    if (!status.ok() && !status.missing()) {
        // Throws away what those lines set, so a file that fails halfway does not leave a mix of
        // its values and the defaults.
        settings = ServerSettings{};
        console.write("server.cfg cannot be read (" + status.error + "); using the defaults\n");
        if (problems) problems->add(file, 0, "cannot be read (" + status.error + "): every setting keeps its default");
    }
}
