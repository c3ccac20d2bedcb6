/*
 * Holds the table of roles and the fixed list of words they draw on. A RoleTable starts as the
 * built-in roles; set() and limit() change one role only after their checks have passed, so a
 * refusal leaves the table as it was, while put() takes a finished role without checking its
 * fields. Both set() and limit() clear `builtIn`, and put() keeps the flag it is given.
 */
#include "staff/roles.h"

#include <algorithm>
#include <array>

namespace staff {
namespace {

using namespace std::string_view_literals;

// A word missing here is refused by set(), and a word added here goes to owner and admin at once,
// since builtInRoles() copies the whole list for them.
constexpr std::array kWords = {
    // The game's administrator words, as the chat and the console name them.
    "ann"sv, "announce"sv, "weather"sv, "kick"sv, "ban"sv, "banlist"sv, "unban"sv, "tempban"sv,
    "banname"sv, "banip"sv, "mute"sv, "unmute"sv, "mutes"sv, "lockouts"sv, "unlock"sv, "uid"sv,
    "ip"sv, "event"sv, "disablekill"sv, "enablekill"sv, "zero"sv,
    // The console's.
    "list"sv, "status"sv, "reload"sv, "save"sv, "register"sv, "unregister"sv, "password"sv,
    "accounts"sv, "say"sv, "watch"sv, "audit"sv, "stop"sv, "upgrade"sv, "staff"sv, "role"sv,
    "token"sv,
};

constexpr std::array kDurationWords = {"tempban"sv, "banname"sv, "banip"sv, "mute"sv, "ban"sv};

constexpr std::uint64_t kHour = 3600;
constexpr std::uint64_t kDay = 86400;

Role role(const char* name, int rank, std::set<std::string> words,
          std::map<std::string, std::uint64_t> limits = {}) {
    return Role{name, rank, std::move(words), std::move(limits), true};
}

}  // namespace

std::span<const std::string_view> knownWords() { return kWords; }

bool isKnownWord(std::string_view word) {
    return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

bool takesDuration(std::string_view word) {
    return std::find(kDurationWords.begin(), kDurationWords.end(), word) != kDurationWords.end();
}

bool validRoleName(std::string_view name) {
    if (name.empty() || name.size() > kMaxRoleName) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::vector<Role> builtInRoles() {
    const std::set<std::string> helper = {"kick", "mute", "unmute", "mutes", "banlist", "list"};
    // The words are inherited from helper, the limits are not: mute is 1 hour (3600 s) for helper
    // and 7 days (604800 s) for moderator.
    std::set<std::string> moderator = helper;
    moderator.insert({"tempban", "banname", "lockouts"});
    std::set<std::string> every;
    for (std::string_view w : kWords) every.emplace(w);
    std::set<std::string> admin = every;
    // Admin loses these words by name, so a new word meant for the owner alone has to be added to
    // this loop.
    for (const char* w : {"staff", "role", "token", "stop", "upgrade"}) admin.erase(w);
    return {
        role("watcher", 0, {"watch"}),
        role("helper", 10, helper, {{"mute", kHour}}),
        role("moderator", 20, moderator,
             {{"tempban", 7 * kDay}, {"banname", 7 * kDay}, {"mute", 7 * kDay}}),
        role("admin", 30, admin),
        role("owner", 40, every),
    };
}

RoleTable::RoleTable() { reset(); }

void RoleTable::reset() {
    roles_.clear();
    for (Role& r : builtInRoles()) roles_.emplace(r.name, std::move(r));
}

const Role* RoleTable::find(std::string_view name) const {
    auto it = roles_.find(name);
    return it == roles_.end() ? nullptr : &it->second;
}

bool RoleTable::set(const std::string& name, int rank, const std::vector<std::string>& words,
                    std::string& problem) {
    if (!validRoleName(name)) {
        problem = "a role's name is 1 to 32 of a-z, 0-9, _ and -";
        return false;
    }
    if (rank < 0 || rank > kMaxRank) {
        problem = "a rank is 0 to " + std::to_string(kMaxRank);
        return false;
    }
    for (const std::string& w : words) {
        if (!isKnownWord(w)) {
            problem = "no such word: " + w;
            return false;
        }
    }
    auto it = roles_.find(name);
    // Only a new name counts against kMaxRoles: with 64 roles a 65th is refused, but a change to
    // one of the 64 goes through.
    if (it == roles_.end() && roles_.size() >= kMaxRoles) {
        problem = "at most " + std::to_string(kMaxRoles) + " roles";
        return false;
    }
    Role& r = it == roles_.end() ? roles_[name] : it->second;
    r.name = name;
    r.rank = rank;
    r.words = std::set<std::string>(words.begin(), words.end());
    r.builtIn = false;
    return true;
}

bool RoleTable::limit(const std::string& role, const std::string& word, std::uint64_t seconds,
                      std::string& problem) {
    auto it = roles_.find(role);
    if (it == roles_.end()) {
        problem = "no such role: " + role;
        return false;
    }
    if (!takesDuration(word)) {
        problem = word + " gives no duration (tempban, banname, banip, mute and ban do)";
        return false;
    }
    // Zero is not stored, since StaffBook::limitOf() gives 0 for no limit.
    if (seconds == 0) it->second.limits.erase(word);
    else it->second.limits[word] = seconds;
    it->second.builtIn = false;
    return true;
}

void RoleTable::put(Role role) {
    // A new role beyond the maximum is dropped without a word, so a caller that must report it
    // checks the size first, as readRole() does.
    if (roles_.size() >= kMaxRoles && !roles_.count(role.name)) return;
    std::string name = role.name;
    roles_[name] = std::move(role);
}

}  // namespace staff
