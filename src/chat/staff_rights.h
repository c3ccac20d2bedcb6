// The one place that decides, where the server has a staff, whether a word
// may run: the actor's role must hold the word, a duration must lie within
// the role's limit for it, and a word aimed at a staff member needs a
// higher rank than theirs. Every staff action, done or refused, is one
// audit record: an event and a line of audit.log.
#pragma once

#include <string>

#include "staff/staff.h"

class KorvakServer;
struct Client;

// The role a connected player acts with: a registered player on the staff
// has theirs; config.cfg's administrators who are not on it have "admin";
// anyone else none (""). Looked up at each word, so a change holds at once.
std::string staffRoleOf(const KorvakServer& s, const Client& client);
// The rank a name is protected by: a staff member's role's, an
// administrator of config.cfg's "admin", or -1 for anyone else.
int protectedRank(const KorvakServer& s, const std::string& name);

// "" when `actor` may run `word args`, else the one line that says which
// right, limit or rank is missing. `target` gets whom the word aims at.
std::string staffRefusal(KorvakServer& s, const staff::Actor& actor, const std::string& word,
                         const std::string& args, std::string& target);

// One audit record of `command` (masked already): "" for `refusal` is done.
void auditStaffAction(KorvakServer& s, const staff::Actor& actor, const std::string& command,
                      const std::string& target, const std::string& refusal);

// A player's administrator word in the game where the server has a staff:
// audited, and refused with one line to them where the role says no.
enum class StaffChatWord {
    notStaffs,  // not staff, or no administrator word: a chat command only
    refused,    // they were told why
    allowed,    // to be run as they sent it
};
StaffChatWord checkStaffChatWord(KorvakServer& s, Client& client, const std::string& word,
                                 const std::string& args);
// A chat text that is one of the sender's own staff words: a raid's quick
// words must not get the moderator kicked for flooding.
bool isOwnStaffWord(const KorvakServer& s, const Client& client, const std::string& message);
