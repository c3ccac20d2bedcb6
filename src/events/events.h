// What happens on the server that someone besides the players may want to
// hear of: the console, the chat log, the admin port's watchers. Each event
// is emitted once, where it happens, and handed to every subscriber before
// emit() returns, so its views point at the emitter's strings and are valid
// only during the call; a subscriber that keeps anything copies it.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

namespace events {

// Why a logged-in player's connection ended, as a tool reads it.
enum class LogoutReason : std::uint8_t { left, timeout, kicked, banned, limit, refused };
// The short word a tool reads: "left", "timeout", ...
std::string_view word(LogoutReason reason);

// A login message that passed the form and name checks, before the ban
// and password checks decide it.
struct LoginAttempt {
    std::int32_t id = 0;
    std::string_view name;
    std::uint32_t address = 0;  // IPv4, network order
};

// A login decided: admitted (as guest or registered) or refused with the
// text the client was kicked with.
struct LoginResult {
    std::int32_t id = 0;
    std::string_view name;
    std::uint32_t address = 0;  // IPv4, network order
    bool admitted = false;
    bool registered = false;
    bool admin = false;
    std::int32_t refusalText = 0;   // language text index of the refusal; 0 when admitted
    std::string_view refusal;       // the refusal's text as the client got it
};

// A connection ended. Every connection ends with one, logged in or not.
struct Logout {
    std::int32_t id = 0;
    std::string_view name;
    LogoutReason reason = LogoutReason::left;
    bool loggedIn = false;
};

// A chat line for a room. `text` is what the player typed (after the
// filter), `line` the whole coloured line as the recipients and chat.log
// get it.
struct ChatLine {
    std::int32_t id = 0;            // 0 for a line from the console
    std::string_view name;
    std::string_view realm;         // "" = the common room
    std::string_view text;
    std::string_view line;
    bool muted = false;             // reached nobody but the log
    std::string_view source;        // "" = a player; "console" or an admin session's address
};

// A private line; `text` after the filter, as both players got it.
struct Whisper {
    std::int32_t id = 0;
    std::string_view name;
    std::int32_t toId = 0;
    std::string_view to;
    std::string_view text;
    bool muted = false;
};

// A clan line, `line` as the clan's members got it.
struct ClanLine {
    std::int32_t id = 0;
    std::string_view name;
    std::string_view clan;
    std::string_view text;
    std::string_view line;
    bool muted = false;
};

// A chat text starting with "/", whatever became of it: `line` is the word
// and its arguments as the chat log keeps them ("/w Bob hello").
struct ChatCommand {
    std::int32_t id = 0;
    std::string_view name;
    std::string_view line;
};

// A kick as its console line tells it. Repeated kicks of a client already
// on its way out are events too, up to the per-pass bound of those lines.
struct Kick {
    std::int32_t id = 0;
    std::string_view name;
    std::string_view reason;  // the text the client was sent
    std::string_view cause;   // "protocol", "flood", "admin", "limit", "silence", "login"
    std::string_view by;      // the administrator who kicked ("Server": the operator); "" = a rule
    std::string_view stated;  // the reason the administrator gave
    bool again = false;       // the client was on its way out already
};

struct Ban {
    std::string_view key;           // as banlist shows it
    std::string_view by;
    std::string_view reason;
    std::int64_t untilUnixMs = 0;   // 0 = for ever
};

// A ban's end: lifted by someone, or, with `by` empty, run out.
struct Unban {
    std::string_view key;
    std::string_view by;
};

// A mute given or lifted; `name` is the muted name as `mutes` lists it
// (translated). A mute that ran out is lifted with `by` empty.
struct Mute {
    std::string_view name;
    std::string_view by;
    std::string_view reason;
    std::int64_t untilUnixMs = 0;   // 0 = for ever
};

struct Unmute {
    std::string_view name;
    std::string_view by;
};

struct Medal {
    std::string_view name;
    std::uint16_t code = 0;
    std::string_view text;
};

// A duel won: by reaching its target score, or by being clearly ahead when
// the other player left. Either name may have left.
struct DuelResult {
    std::string_view winner;
    std::string_view loser;
    std::int32_t winnerScore = 0;
    std::int32_t loserScore = 0;
    bool winnerPresent = false;  // still connected when the duel ended
    bool loserPresent = false;
    bool atTarget = false;       // the target score was reached (else the loser left)
};

// An operator command as run, from standard input ("console") or an admin
// session (its address). Secrets in the line are already masked.
struct OperatorCommand {
    std::string_view source;
    std::string_view line;
};

// A mute or unmute word that took effect, naming the player as the
// moderator gave the name; the Mute or Unmute it made names them
// translated, as `mutes` lists them.
struct MuteWord {
    std::string_view name;
    std::string_view by;
    std::string_view reason;        // as given, with the space before it
    std::int64_t untilUnixMs = 0;   // 0 = for ever
    bool lifted = false;            // an unmute
};

// A ban or a mute the minute job found run out, before it is lifted (the
// Unban or Unmute with an empty `by` follows once all are found).
struct Expired {
    std::string_view name;  // the mute's name (translated), or the ban's key
    bool mute = false;
};

// Password logins from an address locked by the failure that reached the
// limit (server.cfg loginFailureLimit), and a lock lifted by a moderator.
struct LoginLock {
    std::uint32_t address = 0;  // IPv4, network order
    std::uint64_t lockMs = 0;
    std::uint64_t failureLimit = 0;
    std::uint64_t windowMs = 0;
};

struct LoginUnlock {
    std::uint32_t address = 0;  // IPv4, network order
    std::string_view by;
};

// What the admin port tells of itself: listening, sessions opened, watching
// and closed, wrong passwords. The console and the chat log keep it.
struct AdminNote {
    std::string_view line;
};

// One line the server wrote to its console, without the line feed; a
// write that did not end in one gives a last piece with lineFeed false.
// The lines that tell of another event are rendered from it (console_lines.h);
// this is every line the console writes, those and the others.
struct ConsoleLine {
    std::string_view line;
    bool lineFeed = true;
};

// A staff action, done or refused, as audit.log keeps it (servers with a
// staff file only). Secrets in `command` are already masked.
struct Audit {
    std::string_view server;   // server.cfg serverName
    std::string_view who;      // a person, a token's label, "Server" or "console"
    std::string_view role;     // "" for the console
    std::string_view channel;  // "console", "admin", "token" or "game"
    std::string_view address;  // "" for the console
    std::string_view command;
    std::string_view target;   // whom or what the word was aimed at; "" = none
    bool done = false;
    std::string_view why;      // refused: which right or limit is missing
};

using Event = std::variant<LoginAttempt, LoginResult, Logout, ChatLine, Whisper, ClanLine,
                           ChatCommand, Kick, Ban, Unban, Mute, Unmute, Medal, DuelResult,
                           OperatorCommand, MuteWord, Expired, LoginLock, LoginUnlock, AdminNote,
                           ConsoleLine, Audit>;

}  // namespace events
