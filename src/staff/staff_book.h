// Who is on the staff: the roles, the people (registered players, each
// with a role and maybe an admin-port password hash) and the tokens of
// bots (a role and the hash of a secret shown once). The book checks what
// it can check alone; whether a name is a registered player is the
// caller's to ask. People are kept by a key the caller makes of the name
// (the translated name), so a name typed in other letters finds them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "staff/roles.h"

namespace staff {

// At most this many people and tokens.
constexpr std::size_t kMaxMembers = 4096;
constexpr std::size_t kMaxTokens = 256;
constexpr std::size_t kMaxTokenLabel = 32;
// A name as the login takes one.
constexpr std::size_t kMaxMemberName = 15;

struct Member {
    std::string name;          // as the operator gave it
    std::string role;
    std::string passwordHash;  // the slow hash's text; "" = no admin-port sign-in
    std::int64_t addedUnixMs = 0;
    std::string addedBy;
    bool operator==(const Member&) const = default;
};

struct Token {
    std::string label;
    std::string role;
    std::string hash;  // hex SHA-256 of the token
    std::int64_t createdUnixMs = 0;
    std::string createdBy;
    std::int64_t lastUsedUnixMs = 0;  // 0 = never
    bool operator==(const Token&) const = default;
};

bool validTokenLabel(std::string_view label);
// A name as the staff file and the words take it: 1 to 15 bytes, no space
// or control byte (the game's own letters are the caller's to check).
bool validMemberName(std::string_view name);

class StaffBook {
public:
    using KeyOf = std::function<std::string(const std::string&)>;
    explicit StaffBook(KeyOf keyOf = {});

    RoleTable& roles() { return roles_; }
    const RoleTable& roles() const { return roles_; }
    const std::map<std::string, Member>& members() const { return members_; }
    const std::map<std::string, Token>& tokens() const { return tokens_; }
    std::string keyOf(const std::string& name) const { return keyOf_ ? keyOf_(name) : name; }

    const Member* member(const std::string& name) const;
    const Token* token(const std::string& label) const;
    // The token whose hash is `hash`, every token's hash compared in full.
    const Token* tokenWithHash(const std::string& hash) const;

    // Each false has `problem` one line, and nothing changed.
    bool add(const std::string& name, const std::string& role, std::int64_t now,
             const std::string& by, std::string& problem);
    bool remove(const std::string& name, std::string& problem);
    bool setRole(const std::string& name, const std::string& role, std::string& problem);
    bool setPassword(const std::string& name, const std::string& hash, std::string& problem);
    bool addToken(const std::string& label, const std::string& role, const std::string& hash,
                  std::int64_t now, const std::string& by, std::string& problem);
    bool revokeToken(const std::string& label, std::string& problem);
    void tokenUsed(const std::string& label, std::int64_t now);
    // As kept: each replaces what had its name (or label).
    void put(Member m);
    void put(Token t);
    void clear();

    // The role's rank, -1 for none.
    int rankOf(const std::string& role) const;
    bool allows(const std::string& role, std::string_view word) const;
    // The longest duration `role` may give with `word`, seconds; 0 = no limit.
    std::uint64_t limitOf(const std::string& role, std::string_view word) const;

    // Grows with every change, so a holder of sessions knows when to look
    // at them again.
    std::uint64_t generation() const { return generation_; }
    void changed() { ++generation_; }

private:
    KeyOf keyOf_;
    RoleTable roles_;
    std::map<std::string, Member> members_;  // by key
    std::map<std::string, Token> tokens_;    // by label
    std::uint64_t generation_ = 0;
};

}  // namespace staff
