/*
 * Keeps members and tokens in memory and answers what a role may do. Members are found by
 * keyOf(name), tokens by their exact label. Both hold their role by name only, and rankOf(),
 * allows() and limitOf() look that name up at each call, so a changed role counts at once. The
 * methods here that change the book end in changed(), and a refusal leaves generation() alone.
 * Edits through roles() do not raise it by themselves, so whoever makes them calls changed() too.
 */
#include "staff/staff_book.h"

#include <algorithm>

#include "staff/token.h"

namespace staff {

bool validTokenLabel(std::string_view label) {
    if (label.empty() || label.size() > kMaxTokenLabel) return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    });
}

bool validMemberName(std::string_view name) {
    if (name.empty() || name.size() > kMaxMemberName) return false;
    // The cast lets bytes from 0x80 up pass: where char is signed they would be negative and fail
    // against ' '. The limit of 15 counts bytes, not letters.
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) > ' ' && c != 0x7F; });
}

StaffBook::StaffBook(KeyOf keyOf) : keyOf_(std::move(keyOf)) {}

const Member* StaffBook::member(const std::string& name) const {
    auto it = members_.find(keyOf(name));
    return it == members_.end() ? nullptr : &it->second;
}

const Token* StaffBook::token(const std::string& label) const {
    auto it = tokens_.find(label);
    return it == tokens_.end() ? nullptr : &it->second;
}

const Token* StaffBook::tokenWithHash(const std::string& hash) const {
    // No break on a match, and hashesEqual() stands before `!found`, so every token is compared;
    // the other order would skip the rest after a hit. Of two tokens with one hash the first label
    // wins.
    const Token* found = nullptr;
    for (const auto& [label, t] : tokens_)
        if (hashesEqual(hash, t.hash) && !found) found = &t;
    return found;
}

bool StaffBook::add(const std::string& name, const std::string& role, std::int64_t now,
                    const std::string& by, std::string& problem) {
    if (!validMemberName(name)) {
        problem = "a name is 1 to 15 bytes without spaces";
        return false;
    }
    if (!roles_.find(role)) {
        problem = "no such role: " + role;
        return false;
    }
    const std::string key = keyOf(name);
    if (members_.count(key)) {
        problem = name + " is on the staff already (staff role changes the role)";
        return false;
    }
    if (members_.size() >= kMaxMembers) {
        problem = "the staff is full (" + std::to_string(kMaxMembers) + " people)";
        return false;
    }
    // The name stays as typed; the key only serves to find it. The hash starts empty, so no
    // password matches until setPassword() stores one.
    members_[key] = Member{name, role, "", now, by};
    changed();
    return true;
}

bool StaffBook::remove(const std::string& name, std::string& problem) {
    if (members_.erase(keyOf(name)) == 0) {
        problem = name + " is not on the staff";
        return false;
    }
    changed();
    return true;
}

bool StaffBook::setRole(const std::string& name, const std::string& role, std::string& problem) {
    auto it = members_.find(keyOf(name));
    if (it == members_.end()) {
        problem = name + " is not on the staff";
        return false;
    }
    if (!roles_.find(role)) {
        problem = "no such role: " + role;
        return false;
    }
    it->second.role = role;
    changed();
    return true;
}

bool StaffBook::setPassword(const std::string& name, const std::string& hash,
                            std::string& problem) {
    auto it = members_.find(keyOf(name));
    if (it == members_.end()) {
        problem = name + " is not on the staff";
        return false;
    }
    it->second.passwordHash = hash;
    changed();
    return true;
}

bool StaffBook::addToken(const std::string& label, const std::string& role,
                         const std::string& hash, std::int64_t now, const std::string& by,
                         std::string& problem) {
    if (!validTokenLabel(label)) {
        problem = "a label is 1 to 32 of A-Z, a-z, 0-9, _, - and .";
        return false;
    }
    if (!roles_.find(role)) {
        problem = "no such role: " + role;
        return false;
    }
    // Labels are compared as they stand: "Bot" and "bot" are two tokens.
    if (tokens_.count(label)) {
        problem = "a token is labelled " + label + " already";
        return false;
    }
    if (tokens_.size() >= kMaxTokens) {
        problem = "at most " + std::to_string(kMaxTokens) + " tokens";
        return false;
    }
    tokens_[label] = Token{label, role, hash, now, by, 0};
    changed();
    return true;
}

bool StaffBook::revokeToken(const std::string& label, std::string& problem) {
    if (tokens_.erase(label) == 0) {
        problem = "no token is labelled " + label;
        return false;
    }
    changed();
    return true;
}

void StaffBook::tokenUsed(const std::string& label, std::int64_t now) {
    auto it = tokens_.find(label);
    if (it == tokens_.end()) return;
    // Only memory changes here; the file learns of it with the next save.
    it->second.lastUsedUnixMs = now;
    changed();
}

void StaffBook::put(Member m) {
    const std::string key = keyOf(m.name);
    // An entry already there is replaced even in a full book. A new one beyond kMaxMembers is
    // dropped in silence and generation() stays, so readMember() checks first.
    if (!members_.count(key) && members_.size() >= kMaxMembers) return;
    members_[key] = std::move(m);
    changed();
}

void StaffBook::put(Token t) {
    if (!tokens_.count(t.label) && tokens_.size() >= kMaxTokens) return;
    std::string label = t.label;
    tokens_[label] = std::move(t);
    changed();
}

void StaffBook::clear() {
    roles_.reset();
    members_.clear();
    tokens_.clear();
    changed();
}

int StaffBook::rankOf(const std::string& role) const {
    const Role* r = roles_.find(role);
    // -1 lies below 0, the lowest rank RoleTable::set() takes, so an unknown role ranks under all
    // of those.
    return r ? r->rank : -1;
}

bool StaffBook::allows(const std::string& role, std::string_view word) const {
    const Role* r = roles_.find(role);
    return r && r->words.count(std::string(word)) != 0;
}

std::uint64_t StaffBook::limitOf(const std::string& role, std::string_view word) const {
    const Role* r = roles_.find(role);
    // 0 also stands for an unknown role, so it gives no permission; that is for allows() to say.
    // With the built-in roles, helper gives 3600 for mute and 0 for kick.
    if (!r) return 0;
    auto it = r->limits.find(std::string(word));
    return it == r->limits.end() ? 0 : it->second;
}

}  // namespace staff
