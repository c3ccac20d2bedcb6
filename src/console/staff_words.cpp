/*
 * Runs four operator commands about the staff through one shared StaffWords object. The staff,
 * role and token handlers split their arguments at spaces, choose a branch by the first word and
 * the word count, and end in a usage line when no branch fits. Changes go to the staff book in the
 * server, which gives its refusal in `problem`; after a success saved() writes the book out and
 * answers. Setting a password differs: it only queues the hashing and saves nothing here. The
 * actor callback is asked while a command runs, so one object can serve different people.
 */
#include "console/staff_words.h"

#include <charconv>
#include <vector>

#include "core/korvak_server.h"
#include "settings/server_config.h"
#include "moderation/duration.h"
#include "moderation/utc_text.h"
#include "staff/token.h"

namespace {

constexpr const char* kNoStaff = "no staffFile in server.cfg: there is no staff";
// "audit" shows this many records when no count is given, and at most kAuditKeptLines.
constexpr std::size_t kAuditDefaultCount = 20;

// Splits at spaces only, so a tab stays inside its word. Runs of spaces and spaces at either end
// give no empty words: "  add  Bob " becomes {"add", "Bob"}.
std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// The text after the first `n` words and the one space after them.
std::string restAfter(const std::string& text, int n) {
    std::size_t i = 0;
    for (int k = 0; k < n; ++k) {
        while (i < text.size() && text[i] == ' ') ++i;
        while (i < text.size() && text[i] != ' ') ++i;
    }
    // Here i is at the space that ends word n, and just that one space is skipped: from "password
    // Bob  pw" with n = 2 comes " pw", its leading space kept. When the text ends with word n,
    // substr(i + 1) would start past the end and throw, hence the test.
    return i < text.size() ? text.substr(i + 1) : std::string();
}

// Takes milliseconds and passes whole seconds on, so 1500 is shown as second 1. Zero marks
// something that has not happened, such as a token not yet used.
std::string whenText(std::int64_t unixMs) {
    return unixMs == 0 ? "never" : moderation::utcText(unixMs / 1000);
}

// Keeps nothing between commands: the book, the audit records and the pending hashes all live in
// the server. It holds the server by reference, so the server must outlive it.
class StaffWords {
public:
    StaffWords(KorvakServer& s, std::function<const staff::Actor*()> actor)
        : s_(s), actor_(std::move(actor)) {}

    void staffWord(const std::string& args, OperatorReply& r);
    void roleWord(const std::string& args, OperatorReply& r);
    void tokenWord(const std::string& args, OperatorReply& r);
    void auditWord(const std::string& args, OperatorReply& r);

private:
    std::string by() const {
        const staff::Actor* a = actor_();
        return a ? a->name : "console";
    }
    // A role may be given only by one whose rank is not below it.
    bool mayGive(const std::string& role, OperatorReply& r) const {
        // A null actor or one without a role passes unchecked. Otherwise equal ranks pass: rank 50
        // may give a role of rank 50 but not one of 51. A refusal writes its own reply line, so
        // callers just return, and they must ask before they touch the book.
        const staff::Actor* a = actor_();
        if (!a || a->role.empty()) return true;
        const int theirs = s_.staff.book.rankOf(role);
        const int mine = s_.staff.book.rankOf(a->role);
        if (theirs <= mine) return true;
        r.push_back("refused: the role " + role + " ranks above yours (" + a->role + ")");
        return false;
    }
    // Call this after the change is made in memory. A failed write does not take the change back:
    // the reply then carries both the success text and the error, and the error goes to the
    // server's console too.
    void saved(OperatorReply& r, const std::string& done) {
        std::string error;
        if (s_.staff.save(s_.files, error)) {
            r.push_back(done);
        } else {
            r.push_back(done + "; " + s_.staff.path + " not written: " + error);
            s_.console.write(s_.staff.path + " not written: " + error + "\n");
        }
    }
    // The name goes through config.translate before the lookup. findAccount also fills in a hash,
    // which is not needed here and is dropped.
    bool registered(const std::string& name) const {
        std::string hash;
        return s_.findAccount(s_.config.translate(name), hash);
    }

    KorvakServer& s_;
    std::function<const staff::Actor*()> actor_;
};

void StaffWords::staffWord(const std::string& args, OperatorReply& r) {
    staff::StaffBook& book = s_.staff.book;
    const std::vector<std::string> w = wordsOf(args);
    const std::string sub = w.empty() ? "" : w[0];
    std::string problem;
    if (sub == "list" && w.size() == 1) {
        for (const auto& [key, m] : book.members())
            r.push_back(m.name + " " + m.role + " rank " + std::to_string(book.rankOf(m.role)) +
                        (m.passwordHash.empty() ? " no password" : " password set") + " | added " +
                        whenText(m.addedUnixMs) + " by " + (m.addedBy.empty() ? "unknown" : m.addedBy));
        // Administrators named in the configuration come after the book's members; one who is in
        // the book as well was listed above and is skipped, so no name shows twice.
        for (const std::string& name : s_.config.adminNames)
            if (!book.member(name))
                r.push_back(name + " admin rank " + std::to_string(book.rankOf("admin")) +
                            " (config.cfg administrator)");
        if (r.empty()) r.push_back("nobody is on the staff");
        return;
    }
    if (sub == "add" && w.size() == 3) {
        // push_back on a reply returns nothing, which lets a void handler refuse and leave in one
        // statement. The same form is used throughout this class.
        if (!registered(w[1])) return r.push_back(w[1] + " is not a registered player");
        if (!mayGive(w[2], r)) return;
        if (!book.add(w[1], w[2], s_.clock.unixMs(), by(), problem)) return r.push_back(problem);
        return saved(r, "added " + w[1] + " as " + w[2]);
    }
    if (sub == "remove" && w.size() == 2) {
        if (!book.remove(w[1], problem)) return r.push_back(problem);
        return saved(r, "removed " + w[1] + " from the staff");
    }
    if (sub == "role" && w.size() == 3) {
        if (!mayGive(w[2], r)) return;
        if (!book.setRole(w[1], w[2], problem)) return r.push_back(problem);
        return saved(r, w[1] + " is now " + w[2]);
    }
    // At least three words, not exactly three, because a password may hold spaces: "password Bob
    // two words" has four.
    if (sub == "password" && w.size() >= 3) {
        // The password is the rest of the line, spaces and all.
        std::string password = restAfter(args, 2);
        if (!staff::passwordHashingAvailable()) return r.push_back(staff::kNoPasswordHashing);
        // This check must stay ahead of the code below, which dereferences the member found under
        // this name.
        if (!book.member(w[1])) return r.push_back(w[1] + " is not on the staff");
        if (password.empty() || password.size() > 254 || password.find_first_of("\r\n") != std::string::npos)
            return r.push_back("a password is 1 to 254 bytes on one line");
        // Hashed off the loop: the console says when it is set.
        const std::uint64_t id = s_.staff.nextHash++;
        if (!s_.staff.hashes.makeHash(id, password, s_.staff.hashCost))
            return r.push_back("too many passwords being hashed: try again");
        // Noted only once makeHash has accepted the job, so a refused one leaves no entry behind.
        // The id ties the coming hash to the member, under the name as the book has it rather than
        // as typed.
        s_.staff.hashing[id] = book.member(w[1])->name;
        r.push_back("setting the password of " + w[1] + "; the console says when it is set");
        return;
    }
    r.push_back("usage: staff add NAME ROLE | staff remove NAME | staff role NAME ROLE | staff list | "
                "staff password NAME PASSWORD");
}

void StaffWords::roleWord(const std::string& args, OperatorReply& r) {
    // A reference into the book's own table: set and limit edit it directly, which is why each
    // calls book.changed() before saving.
    staff::RoleTable& roles = s_.staff.book.roles();
    const std::vector<std::string> w = wordsOf(args);
    const std::string sub = w.empty() ? "" : w[0];
    std::string problem;
    if (sub == "list" && w.size() == 1) {
        for (const auto& [name, role] : roles.roles()) {
            std::string line = name + " rank " + std::to_string(role.rank) + ":";
            for (const std::string& word : role.words) line += " " + word;
            for (const auto& [word, seconds] : role.limits)
                line += " | " + word + " at most " + moderation::formatDuration(seconds);
            r.push_back(line);
        }
        return;
    }
    if (sub == "set" && w.size() >= 3) {
        int rank = -1;
        auto [end, ec] = std::from_chars(w[2].data(), w[2].data() + w[2].size(), rank);
        // The whole word must be a number: "5x" stops early at the x, "abc" and values too big for
        // an int set ec, and "+5" fails because from_chars takes no plus sign. "-1" parses and is
        // caught by the range test.
        if (ec != std::errc() || end != w[2].data() + w[2].size() || rank < 0 || rank > staff::kMaxRank)
            return r.push_back("a rank is 0 to " + std::to_string(staff::kMaxRank));
        if (!mayGive(w[1], r)) return;
        // The words from the fourth on become the role's words; "set helper 5" passes an empty
        // list.
        if (!roles.set(w[1], rank, {w.begin() + 3, w.end()}, problem)) return r.push_back(problem);
        s_.staff.book.changed();
        return saved(r, "role " + w[1] + " set");
    }
    if (sub == "limit" && w.size() == 4) {
        moderation::Duration d;
        // No limit is expressed as 0 seconds, which also selects the wording of the reply below.
        if (w[3] == "none") {
            d.seconds = 0;
        } else if (!moderation::parseDuration(w[3], d, problem)) {
            return r.push_back(problem);
        } else if (d.permanent) {
            // A permanent duration has no number of seconds to serve as an upper bound, so it is
            // turned away here.
            return r.push_back("a limit is a duration (none lifts it)");
        }
        if (!roles.limit(w[1], w[2], d.seconds, problem)) return r.push_back(problem);
        s_.staff.book.changed();
        return saved(r, d.seconds == 0 ? "no limit on " + w[2] + " for " + w[1]
                                        : w[1] + " may give " + w[2] + " for at most " +
                                              moderation::formatDuration(d.seconds));
    }
    r.push_back("usage: role list | role set ROLE RANK WORD... | role limit ROLE WORD DURATION|none");
}

void StaffWords::tokenWord(const std::string& args, OperatorReply& r) {
    staff::StaffBook& book = s_.staff.book;
    const std::vector<std::string> w = wordsOf(args);
    const std::string sub = w.empty() ? "" : w[0];
    std::string problem;
    if (sub == "list" && w.size() == 1) {
        for (const auto& [label, t] : book.tokens())
            r.push_back(label + " " + t.role + " | made " + whenText(t.createdUnixMs) + " by " +
                        (t.createdBy.empty() ? "unknown" : t.createdBy) + " | last used " +
                        whenText(t.lastUsedUnixMs));
        if (r.empty()) r.push_back("no tokens");
        return;
    }
    if (sub == "add" && w.size() == 3) {
        if (!mayGive(w[2], r)) return;
        const std::string token = staff::newToken();
        // Tested before the book is touched, since an empty token would otherwise be hashed and
        // stored like a real one.
        if (token.empty()) return r.push_back("no random bytes from the system: no token made");
        // The book gets only the hash. The token itself goes into the reply and nowhere else here,
        // so it cannot be listed later.
        if (!book.addToken(w[1], w[2], staff::tokenHash(token), s_.clock.unixMs(), by(), problem))
            return r.push_back(problem);
        // saved() must come first, as its line introduces the token that follows. The token is
        // shown even if the file could not be written, because the book in memory already has it.
        saved(r, "token " + w[1] + " (" + w[2] + "), shown this once:");
        r.push_back(token);
        return;
    }
    if (sub == "revoke" && w.size() == 2) {
        if (!book.revokeToken(w[1], problem)) return r.push_back(problem);
        return saved(r, "token " + w[1] + " revoked");
    }
    r.push_back("usage: token add LABEL ROLE | token list | token revoke LABEL");
}

void StaffWords::auditWord(const std::string& args, OperatorReply& r) {
    const std::vector<std::string> w = wordsOf(args);
    std::string who;
    std::size_t count = kAuditDefaultCount;
    // At most six digits, so std::stoul below can neither throw nor overflow. A longer run of
    // digits, such as "1234567", counts as a name.
    auto isCount = [](const std::string& t) {
        return !t.empty() && t.size() <= 6 && t.find_first_not_of("0123456789") == std::string::npos;
    };
    if (w.size() > 2 || (w.size() == 2 && !isCount(w[1])))
        return r.push_back("usage: audit [NAME] [COUNT]");
    if (w.size() >= 1 && isCount(w.back())) count = std::stoul(w.back());
    // A single word that looks like a count is one: "50" asks for 50 records of everybody, "Bob"
    // for 20 of Bob. A name made of digits needs a count after it: "7 50" asks for 50 records of
    // 7.
    if (!w.empty() && !(w.size() == 1 && isCount(w[0]))) who = w[0];
    // Zero, like a count above the bound, asks for as many records as are kept.
    if (count == 0 || count > staff::kAuditKeptLines) count = staff::kAuditKeptLines;
    // Each line is a copy, so its line feed can be cut off before it goes into the reply.
    for (std::string line : s_.staff.audit.latest(who, count)) {
        if (!line.empty() && line.back() == '\n') line.pop_back();
        r.push_back(line);
    }
    if (r.empty()) r.push_back("no audit records" + (who.empty() ? std::string() : " of " + who));
}

}  // namespace

void addStaffWords(OperatorCommands& commands, KorvakServer& server,
                   std::function<const staff::Actor*()> actor) {
    // Each of the four commands holds a share of this object, which keeps it alive after this
    // function returns. The server is captured by reference and must outlive the commands.
    auto words = std::make_shared<StaffWords>(server, std::move(actor));
    auto add = [&](const char* word, const char* arguments, const char* what,
                   void (StaffWords::*run)(const std::string&, OperatorReply&)) {
        // Whether there is a staff is tested at each run, not at registration, so the four words
        // are added either way and answer with one line while it is off.
        commands.add({word, arguments, what, [&server, words, run](const std::string& a, OperatorReply& r) {
                          if (!server.staff.on) return r.push_back(kNoStaff);
                          ((*words).*run)(a, r);
                      }});
    };
    add("staff", "add NAME ROLE|remove NAME|role NAME ROLE|list|password NAME PASSWORD",
        "the people of the staff and their roles; a password for the admin port", &StaffWords::staffWord);
    add("role", "list|set ROLE RANK WORD...|limit ROLE WORD DURATION",
        "the roles: rank, words, the longest durations", &StaffWords::roleWord);
    add("token", "add LABEL ROLE|list|revoke LABEL", "bots' credentials for the admin port",
        &StaffWords::tokenWord);
    add("audit", "[NAME] [COUNT]", "the latest audit records (of NAME)", &StaffWords::auditWord);
}
