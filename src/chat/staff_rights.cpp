/*
 * Judges a staff member's word and records the verdict. A chat word goes from the player's role to
 * an actor, through staffRefusal, into the audit record, and only then back to the caller as
 * allowed or refused. An empty string as refusal means yes. An empty role has two meanings: from
 * staffRoleOf it is a player with no staff rights, but inside an Actor it is the console, which
 * may do everything, so a player's empty role must never reach an Actor.
 */
#include "chat/staff_rights.h"

#include <algorithm>

#include "chat/command_sender.h"
#include "net/ipv4_text.h"
#include "core/korvak_server.h"
#include "events/event_json.h"
#include "settings/server_config.h"
#include "moderation/word_arguments.h"

namespace {

// Above every role's rank: standard input, where the machine's operator sits.
constexpr int kConsoleRank = staff::kMaxRank + 1;

// An actor without a role is the console and gets one more than the highest rank, so no staff
// member's rank can block it.
int rankOf(const KorvakServer& s, const staff::Actor& actor) {
    return actor.role.empty() ? kConsoleRank : s.staff.book.rankOf(actor.role);
}

// "help" is open to every role, whether or not the book lists it.
bool allows(const KorvakServer& s, const staff::Actor& actor, const std::string& word) {
    return actor.role.empty() || word == "help" || s.staff.book.allows(actor.role, word);
}

// The connected player a word names by "ID or NAME", as the words find
// them; "" when none is connected.
std::string connectedName(KorvakServer& s, const std::string& idOrName) {
    const Client* c = s.resolveTarget(idOrName);
    return c ? c->name : std::string();
}

// Without a space, find gives npos and substr returns the whole text: "bob 10m spam" and "bob"
// both give "bob".
std::string firstWord(const std::string& args) { return args.substr(0, args.find(' ')); }

// Whom a word aims at, for the rank rule and the audit record.
std::string targetOf(KorvakServer& s, const std::string& word, const std::string& args,
                     bool& protects) {
    protects = true;
    // An id at the start, or else the whole text as a name.
    if (word == "kick" || word == "ban") return connectedName(s, args);
    // Empty when nobody matches. The rank rule then has no one to protect, and the command itself
    // reports the missing player.
    if (word == "tempban") return connectedName(s, firstWord(args));
    if (word == "mute") {
        const std::string name = connectedName(s, firstWord(args));
        // A mute can wait for an absent player, so the typed word stands in for the name;
        // otherwise staff who are offline would lose their protection.
        return name.empty() ? firstWord(args) : name;
    }
    if (word == "banname") return firstWord(args);
    // For the remaining words the first argument, such as banip's address, is only noted as
    // target; no rank is compared.
    protects = false;
    return firstWord(args);
}

// The duration a word would give: false when it gives none or its
// arguments do not read (the word itself then says what it wants).
bool durationOf(const std::string& word, const std::string& args, moderation::Duration& d) {
    moderation::TimedArguments a;
    std::string problem;
    // A plain ban has no duration argument and counts as permanent, so any limit a role has on
    // "ban" refuses it outright.
    if (word == "ban") {
        d.permanent = true;
        return true;
    }
    if (word == "tempban" || word == "mute") {
        if (!moderation::readTargetDurationReason(args, "", a, problem)) return false;
    } else if (word == "banname" || word == "banip") {
        if (!moderation::readTargetMaybeDurationReason(args, "", a, problem)) return false;
    } else {
        return false;
    }
    d = a.duration;
    return true;
}

bool isGameStaffWord(const std::string& word) {
    if (word == "zero") return false;  // a player command of its own
    const auto usage = adminCommandUsage();
    return std::any_of(usage.begin(), usage.end(), [&](const CommandUsage& u) { return u.word == word; });
}

staff::Actor gameActor(const Client& client, const std::string& role) {
    return staff::Actor{client.name, role, "game", dottedQuad(client.peerAddress)};
}

}  // namespace

std::string staffRoleOf(const KorvakServer& s, const Client& client) {
    if (!s.staff.on || !client.loggedIn) return "";
    // The book comes before isAdmin: a registered administrator who is also listed there acts with
    // the listed role, even a lower one. An unregistered player is not looked up by name.
    if (client.registered)
        if (const staff::Member* m = s.staff.book.member(client.name)) return m->role;
    return client.isAdmin ? std::string(staff::kAdministratorRole) : std::string();
}

// Goes by name alone, so it also covers staff who are not connected.
int protectedRank(const KorvakServer& s, const std::string& name) {
    if (name.empty()) return -1;
    if (const staff::Member* m = s.staff.book.member(name)) return s.staff.book.rankOf(m->role);
    const auto& admins = s.config.adminNames;
    if (std::find(admins.begin(), admins.end(), name) != admins.end())
        return s.staff.book.rankOf(std::string(staff::kAdministratorRole));
    return -1;
}

std::string staffRefusal(KorvakServer& s, const staff::Actor& actor, const std::string& word,
                         const std::string& args, std::string& target) {
    bool protects = false;
    // Set before the first refusal, so the audit record names the target whatever the outcome.
    target = targetOf(s, word, args, protects);
    const std::string role = actor.role.empty() ? "console" : actor.role;
    if (!allows(s, actor, word)) return "refused: the role " + role + " does not have the word " + word;
    if (!actor.role.empty()) {
        const std::uint64_t limit = s.staff.book.limitOf(actor.role, word);
        moderation::Duration d;
        // A limit of 0 means none. With a limit of 3600 seconds, 3600 passes while 3601 or a
        // permanent duration is refused. Arguments that do not read pass here and are left to the
        // command.
        if (limit != 0 && durationOf(word, args, d) && (d.permanent || d.seconds > limit))
            return "refused: the role " + role + " may give " + word + " for at most " +
                   moderation::formatDuration(limit);
    }
    if (protects) {
        const int theirs = protectedRank(s, target);
        const int mine = rankOf(s, actor);
        // Equal rank is refused as well: rank 2 cannot act on rank 2, which includes oneself.
        if (theirs >= 0 && theirs >= mine)
            return "refused: " + target + " is staff of rank " + std::to_string(theirs) +
                   ", not below the rank " + std::to_string(mine) + " of the role " + role;
    }
    return "";
}

void auditStaffAction(KorvakServer& s, const staff::Actor& actor, const std::string& command,
                      const std::string& target, const std::string& refusal) {
    if (!s.staff.on) return;
    const events::Audit record{s.settings.serverName, actor.name, actor.role, actor.channel,
                               actor.address, command, target, refusal.empty(), refusal};
    TextEncoding encoding = TextEncoding::latin1;
    parseTextEncoding(s.settings.textEncoding, encoding);
    std::string line = eventJsonLine(record, s.clock.unixMs(), encoding);
    if (s.staffStore) s.staffStore->audit(line);
    // The line is moved away here, so the store has to get it first.
    s.staff.audit.append(s.files, std::move(line));
    s.events.emit(record);
}

StaffChatWord checkStaffChatWord(KorvakServer& s, Client& client, const std::string& word,
                                 const std::string& args) {
    const std::string role = staffRoleOf(s, client);
    // Has to return before the actor is built, since an actor with an empty role would count as
    // the console.
    if (role.empty() || !isGameStaffWord(word)) return StaffChatWord::notStaffs;
    const staff::Actor actor = gameActor(client, role);
    // Only the audit line is masked; the check below works on the real arguments.
    const std::string line = staff::maskedStaffLine(word + (args.empty() ? "" : " " + args));
    std::string target;
    const std::string refusal = staffRefusal(s, actor, word, args, target);
    // Written before the word runs, so a record without a refusal says it was permitted, not that
    // the command succeeded.
    auditStaffAction(s, actor, line, target, refusal);
    if (refusal.empty()) return StaffChatWord::allowed;
    s.sendTextLine(client, refusal, 0);
    return StaffChatWord::refused;
}

// Asks only whether the role holds the word. Limits, ranks and arguments are not checked and
// nothing is audited; that is left to checkStaffChatWord.
bool isOwnStaffWord(const KorvakServer& s, const Client& client, const std::string& message) {
    if (!s.staff.on || message.size() < 2 || message[0] != '/') return false;
    const std::string role = staffRoleOf(s, client);
    if (role.empty()) return false;
    // For "/kick 5" the space is at index 5, so four characters from index 1 give "kick". Without
    // a space the rest of the message is the word.
    const std::string word = message.substr(1, message.find(' ') == std::string::npos
                                                   ? std::string::npos
                                                   : message.find(' ') - 1);
    return s.staff.book.allows(role, word);
}
