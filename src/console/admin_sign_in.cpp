// The admin port's sign-in where the server has a staff: a person (their
// password checked off the loop), a bot's token, or the shared
// adminPassword as Server with the owner role; then every line runs as
// that one, and a change to the staff holds for open sessions at once.
#include "chat/staff_rights.h"
#include "console/admin_port.h"
#include "console/operator_commands.h"
#include "net/ipv4_text.h"
#include "core/korvak_server.h"
#include "staff/sign_in_line.h"
#include "staff/token.h"

namespace {

// Values of Session::who: the shared password is the bare word, people and tokens are a prefix and
// a name. The prefix keeps them apart, so a person named server is "user server" and never the
// shared login.
constexpr const char* kWhoShared = "server";
constexpr const char* kWhoUser = "user ";
constexpr const char* kWhoToken = "token ";

std::string addressOf(const LineSession& s) { return s.source; }

}  // namespace

// Turns the stored who into a name and role by looking in the staff book at each call, so a
// changed role or a removed person takes effect without a new sign-in. Returns false when the
// person or token is gone, or who has an unknown form.
bool AdminPort::actorOf(const Session& s, staff::Actor& actor) const {
    const staff::StaffBook& book = server_.staff.book;
    // A session signed in before the process had a staff used the shared password.
    if (s.who.empty() || s.who == kWhoShared) {
        actor = staff::Actor{std::string(staff::kSharedName), std::string(staff::kSharedRole), "admin",
                             addressOf(s)};
        return true;
    }
    if (s.who.rfind(kWhoUser, 0) == 0) {
        // 5 is the length of "user ", and the 6 used for tokens is that of "token "; the numbers
        // must change along with the prefixes.
        const staff::Member* m = book.member(s.who.substr(5));
        if (!m) return false;
        actor = staff::Actor{m->name, m->role, "admin", addressOf(s)};
        return true;
    }
    if (s.who.rfind(kWhoToken, 0) == 0) {
        const staff::Token* t = book.token(s.who.substr(6));
        if (!t) return false;
        actor = staff::Actor{t->label, t->role, "token", addressOf(s)};
        return true;
    }
    return false;
}

void AdminPort::runLine(Session& s, const std::string& line) {
    std::vector<std::string> reply;
    staff::Actor actor;
    // Without a staff the command runs under the session's source alone, and who is not looked at.
    if (!server_.staff.on) commands_.run(line, s.source, reply);
    else if (actorOf(s, actor)) commands_.run(line, actor, reply);
    else reply.push_back("signed out: no longer on the staff");
    queueReply(s, line, reply);
}

// Callers set s.who before this, because they need actorOf to build the actor; the session counts
// as signed in only from here on.
void AdminPort::signedInAs(Session& s, const std::string& who, const staff::Actor& actor) {
    s.signedIn = true;
    s.who = who;
    s.output += "ok\n";
    note("Admin session " + s.source + " opened by " + actor.name + " (" + actor.role + ")");
    auditStaffAction(server_, actor, "sign-in", actor.name, "");
}

// name is the key the failure is counted under, shown is what the log and the audit display.
// Malformed lines and unknown tokens pass an empty name, so they share one count per address.
void AdminPort::refuseSignIn(Session& s, const std::string& name, const std::string& shown,
                             const std::string& why, std::uint64_t now) {
    s.output += "wrong password\n";
    s.closeWhenSent = true;
    note("Admin login from " + s.source + " refused: " + why);
    auditStaffAction(server_, staff::Actor{shown, "", "admin", s.source}, "sign-in", shown,
                     "refused: " + why);
    // Each refusal counts in both throttles. Three failures for one name lock that name from this
    // address, while failures spread over several names add up to the address limit of 10, which
    // admit enforces on new connections.
    if (nameThrottle_.fail({name, s.address}, now))
        note("Admin logins as " + shown + " from " + dottedQuad(s.address) + " refused for " +
             std::to_string(kAdminRefusalTime / 1000) + " s after " +
             std::to_string(kStaffNameFailuresAllowed) + " wrong passwords");
    if (addressThrottle_.fail(s.address, now))
        note("Admin logins from " + dottedQuad(s.address) + " refused for " +
             std::to_string(kAdminRefusalTime / 1000) + " s after " +
             std::to_string(kStaffAddressFailuresAllowed) + " wrong passwords");
}

void AdminPort::signIn(Session& s, const std::string& line, std::uint64_t now) {
    staff::SignInLine in = staff::readSignInLine(line);
    staff::StaffBook& book = server_.staff.book;
    switch (in.kind) {
    case staff::SignInLine::Kind::malformed:
        return refuseSignIn(s, "", "-", "not a sign-in line", now);
    case staff::SignInLine::Kind::shared: {
        const std::string key = std::string(staff::kSharedName);
        // Tested before the password is compared, so even the right password is refused while the
        // lock lasts.
        if (nameThrottle_.locked({key, s.address}, now))
            return refuseSignIn(s, key, key, "Server is locked from this address for a while", now);
        const bool match = passwordMatches(in.secret, password_);
        // Wiped before the result is acted on, so both outcomes leave the secret cleared.
        staff::wipe(in.secret);
        if (!match) return refuseSignIn(s, key, key, "wrong password", now);
        staff::Actor actor;
        // Must come before actorOf, which reads who to decide whom the session acts as.
        s.who = kWhoShared;
        actorOf(s, actor);
        return signedInAs(s, kWhoShared, actor);
    }
    case staff::SignInLine::Kind::token: {
        // The book is searched by the token's hash, so the plain token is needed only for this one
        // step and is wiped next.
        const std::string hash = staff::tokenHash(in.secret);
        staff::wipe(in.secret);
        const staff::Token* t = book.tokenWithHash(hash);
        if (!t) return refuseSignIn(s, "", "token", "no such token", now);
        // Copied because t points into the book, which tokenUsed is about to update.
        const std::string label = t->label;
        book.tokenUsed(label, server_.clock.unixMs());
        server_.staff.unsaved = true;  // its "last used", written within a minute
        s.who = kWhoToken + label;
        staff::Actor actor;
        actorOf(s, actor);
        return signedInAs(s, s.who, actor);
    }
    case staff::SignInLine::Kind::user: {
        // takeCheckAnswers uses the same keyOf, so a wrong password found later counts under the
        // key that is tested for a lock here.
        const std::string key = book.keyOf(in.name);
        if (nameThrottle_.locked({key, s.address}, now)) {
            staff::wipe(in.secret);
            return refuseSignIn(s, key, in.name, in.name + " is locked from this address for a while",
                                now);
        }
        if (!staff::passwordHashingAvailable()) {
            staff::wipe(in.secret);
            // The person has not failed at anything, so the session is closed without counting a
            // failure in either throttle.
            s.output += std::string(staff::kNoPasswordHashing) + "\n";
            s.closeWhenSent = true;
            return;
        }
        const staff::Member* m = book.member(in.name);
        // Unknown people are checked against no hash, which takes no time:
        // who is on the staff is no secret worth the wait.
        const std::string hash = m ? m->passwordHash : std::string();
        const std::uint64_t id = nextCheck_++;
        if (!server_.staff.checks.check(id, in.secret, hash))
            return refuseSignIn(s, key, in.name, "too many password checks waiting", now);
        // Remembers the socket and name instead of a reference to the session, since the vector of
        // sessions can change before the answer comes.
        checks_[id] = {s.socket, in.name};
        // Marks the session as waiting; takeCheckAnswers clears this and accepts an answer only
        // for a session that still has it set.
        s.held = true;
        return;
    }
    }
}

void AdminPort::takeCheckAnswers(std::uint64_t now) {
    if (checks_.empty()) return;
    for (const staff::PasswordChecks::Answer& a : server_.staff.checks.answers()) {
        auto it = checks_.find(a.id);
        // An answer with an unknown number is skipped.
        if (it == checks_.end()) continue;
        // A copy, so that socket and name stay valid after the entry is erased.
        const auto [socket, name] = it->second;
        checks_.erase(it);
        for (Session& s : lines_.sessions()) {
            // The session may have ended while the check ran; if none fits, the answer is simply
            // dropped.
            if (s.socket != socket || !s.held || s.ended) continue;
            s.held = false;
            // Looked up again, since the person may have left the staff during the check. A
            // matching password does not help then.
            const staff::Member* m = server_.staff.book.member(name);
            if (!a.match || !m) {
                refuseSignIn(s, server_.staff.book.keyOf(name), name, "wrong password for " + name, now);
                break;
            }
            s.who = kWhoUser + m->name;
            staff::Actor actor;
            actorOf(s, actor);
            signedInAs(s, s.who, actor);
            // Sends the "ok" now.
            lines_.send(s);
            break;
        }
    }
}

void AdminPort::revoke() {
    // Noted first, so poll() calls this once for each change of the book and not on every pass.
    staffSeen_ = server_.staff.book.generation();
    for (Session& s : lines_.sessions()) {
        if (!s.signedIn || s.ended) continue;
        staff::Actor actor;
        if (!actorOf(s, actor)) {
            s.ended = true;
            // The name is what follows the first space of who: "user anna" gives "anna".
            note("Admin session " + s.source + " closed: " + s.who.substr(s.who.find(' ') + 1) +
                 " is no longer on the staff");
        } else if (s.mode != 0 && !server_.staff.book.allows(actor.role, "watch")) {
            // Only watchers need ending for a lost right, because events reach them without a
            // command. Other sessions stay open, as runLine looks up their role for each line.
            s.ended = true;
            note("Admin session " + s.source + " closed: the role " + actor.role +
                 " no longer has the word watch");
        }
    }
}
