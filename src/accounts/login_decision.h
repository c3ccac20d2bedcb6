// A login in three steps: the message read into its fields, a decision
// taken from those fields and what the server knows (a pure function), and
// the admission or refusal that carries the decision out
// (KorvakServer::admitLogin).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "protocol/message_types.h"
#include "moderation/range_bans.h"
#include "store/store.h"

class PacketReader;
class ServerConfig;

// A login message as read, the fields in their order on the wire; fields
// past the end of the message read as 0 or "".
struct LoginRequest {
    std::int32_t version = 0;
    std::int32_t language = 0;
    std::string name;
    std::string hash;
    std::int32_t side = 0;
    std::int32_t loginInfo = 0;
    std::uint16_t udpPort = 0;
    std::int32_t clientVariant = 0;
    bool complete = false;  // nothing follows the last field
};

LoginRequest readLoginRequest(PacketReader& reader);

// What the decision looks at besides the message.
struct LoginFacts {
    const ServerConfig& config;
    // The stored hash of a registered name's key; false: nobody registered
    // it (KorvakServer::findAccount: the shared accounts with a database,
    // else whitelist.txt's).
    std::function<bool(const std::string& key, std::string& hash)> findAccount;
    const BanList& bans;
    const moderation::RangeBans& rangeBans;  // the banned ranges among bans
    std::int64_t nowUnixMs = 0;  // a ban whose end is past refuses nobody
    // Password logins from the address are refused now (too many failed).
    bool addressLocked = false;
    bool loggedIn = false;      // the connection has logged in before
    std::uint32_t address = 0;  // the connection's, network order
    // Whether another live connection uses the name with this key.
    std::function<bool(const std::string& key)> nameInUse;
};

struct LoginDecision {
    enum class Outcome : std::uint8_t { guest, registered, refused };
    // Why a login was refused, in the order of the checks.
    enum class Refusal : std::uint8_t {
        none,
        clientTooOld,
        alreadyLoggedIn,
        nameMissing,
        nameTooLong,
        nameCharacter,
        malformedLogin,
        banned,             // of the name, the address or a range that holds it
        loginsLocked,       // a password from an address locked for guessing
        nameNotRegistered,  // a password for a name nobody registered
        wrongPassword,
        nameInUse,
    };
    // How far the checks went, which says what the admission takes onto
    // the connection: the name once the first two checks passed, the other
    // fields once the name did, and the attempt line is written once the
    // message was complete.
    enum class Reached : std::uint8_t { start, name, fields, attempt };

    Outcome outcome = Outcome::refused;
    Reached reached = Reached::start;
    Refusal refusal = Refusal::none;
    std::string refusalExtra;  // follows the refusal's text: a ban's reason
    KickKind kind = KickKind::refusal;
    bool admin = false;  // registered under an administrator's name

    bool admitted() const { return outcome != Outcome::refused; }
    // The language text the refusal is told with; 0 when admitted.
    std::int32_t refusalText() const;
};

// The checks in their fixed order; the first that fails refuses.
LoginDecision decideLogin(const LoginRequest& request, const LoginFacts& facts);
