// The staff of a server that has a staff file (server.cfg staffFile): the
// book of roles, people and tokens, where it is kept, the audit log and the
// password checks off the loop. Without a staff file `on` is false and
// nothing here is used: the server behaves as it did before staff existed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "staff/audit_log.h"
#include "staff/password_checks.h"
#include "staff/password_hash.h"
#include "staff/staff_book.h"

namespace staff {

// Who acts: the console's standard input, a session of the admin port (a
// person, a token or the shared password) or a player in the game.
struct Actor {
    std::string name;     // recorded as `by` and in the audit log
    std::string role;     // "" = every word, above every rank (standard input)
    std::string channel;  // "console", "admin", "token" or "game"
    std::string address;  // "a.b.c.d:port", "a.b.c.d", or "" for the console
};

// The actor of standard input.
Actor consoleActor();
// The name the shared adminPassword signs in as, with the owner role.
inline constexpr std::string_view kSharedName = "Server";
inline constexpr std::string_view kSharedRole = "owner";
// The role of config.cfg's administrators who are not on the staff list.
inline constexpr std::string_view kAdministratorRole = "admin";

// A command line as the console, the events and the audit log keep it:
// the password of "staff password NAME PASSWORD" is "***".
std::string maskedStaffLine(const std::string& line);

struct Staff {
    bool on = false;
    std::string path;  // the staff file
    StaffBook book;
    AuditLog audit;
    PasswordChecks checks;  // the admin port's sign-ins
    PasswordChecks hashes;  // new passwords of "staff password"
    HashCost hashCost = HashCost::interactive;
    // The people whose new password is being hashed, by job number.
    std::map<std::uint64_t, std::string> hashing;
    std::uint64_t nextHash = 1;
    // A token's "last used" changed since the file was written.
    bool unsaved = false;

    // Takes the new hashes that are ready into the book and the file; one
    // console line each in `said`.
    void takeNewHashes(platform::Files& files, std::vector<std::string>& said);

    // Reads the file into the book; each problem is one line of `said`. A
    // damaged file is kept beside as path + ".bad" and written anew.
    void load(platform::Files& files, std::vector<std::string>& said);
    // Writes the book to the file (a temporary file renamed over it).
    // False with the system's words in `error`.
    bool save(platform::Files& files, std::string& error);
};

}  // namespace staff
