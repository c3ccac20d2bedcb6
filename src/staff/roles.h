// Roles: a rank, the words a role may use and the longest duration it may
// give with a word. The built-in ones stand until the operator changes
// them; the operator may add roles of their own. A rank decides who may act
// on whom: a word aimed at a staff member needs a higher rank.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace staff {

constexpr int kMaxRank = 1000;
// Role names: at most this many of [a-z0-9_-].
constexpr std::size_t kMaxRoleName = 32;
// At most this many roles, so a runaway file or a typing loop stays small.
constexpr std::size_t kMaxRoles = 64;

struct Role {
    std::string name;
    int rank = 0;
    std::set<std::string> words;
    // Word -> the longest duration it may give, seconds; a word not listed
    // has no limit beyond the word's own.
    std::map<std::string, std::uint64_t> limits;
    // A built-in role unchanged since start: the staff file need not list it.
    bool builtIn = false;
    bool operator==(const Role& o) const {
        return name == o.name && rank == o.rank && words == o.words && limits == o.limits;
    }
};

// Every word a role may hold: the game's administrator words, the chat's
// zero, and the console's words.
std::span<const std::string_view> knownWords();
bool isKnownWord(std::string_view word);
// The words that give a duration, for which a limit means something.
bool takesDuration(std::string_view word);
bool validRoleName(std::string_view name);

// The built-in roles as they stand before any change.
std::vector<Role> builtInRoles();

class RoleTable {
public:
    RoleTable();  // the built-in roles

    const Role* find(std::string_view name) const;
    const std::map<std::string, Role, std::less<>>& roles() const { return roles_; }

    // Creates or replaces a role's rank and words (its limits stay). False,
    // with `problem` one line, for a bad name, rank or word; nothing changes.
    bool set(const std::string& name, int rank, const std::vector<std::string>& words,
             std::string& problem);
    // A limit for one word of a role; 0 seconds removes it.
    bool limit(const std::string& role, const std::string& word, std::uint64_t seconds,
               std::string& problem);
    // A role as it was kept (the staff file, the handover, the database).
    void put(Role role);
    // Back to the built-in roles only.
    void reset();

private:
    std::map<std::string, Role, std::less<>> roles_;
};

}  // namespace staff
