// The login message read into its fields and decided by checks in a
// fixed order: the first that fails refuses, with a kick.
#include "accounts/login_decision.h"

#include <algorithm>

#include "accounts/constant_time.h"
#include "moderation/address_range.h"
#include "net/packet_reader.h"
#include "protocol/text_constants.h"
#include "settings/server_config.h"
#include "store/ban_entry.h"

namespace {

using Refusal = LoginDecision::Refusal;

LoginDecision refuse(LoginDecision decision, Refusal why, KickKind kind, std::string extra = {}) {
    decision.outcome = LoginDecision::Outcome::refused;
    decision.refusal = why;
    decision.kind = kind;
    decision.refusalExtra = std::move(extra);
    return decision;
}

}  // namespace

std::int32_t LoginDecision::refusalText() const {
    switch (refusal) {
    case Refusal::none: return 0;
    case Refusal::clientTooOld: return txt::clientTooOld;
    case Refusal::alreadyLoggedIn: return txt::alreadyLoggedIn;
    case Refusal::nameMissing: return txt::nameMissing;
    case Refusal::nameTooLong: return txt::nameTooLong;
    case Refusal::nameCharacter: return txt::nameCharacter;
    case Refusal::malformedLogin: return txt::malformedLogin;
    case Refusal::banned: return txt::banned;
    case Refusal::loginsLocked: return txt::loginsLocked;
    case Refusal::nameNotRegistered: return txt::nameNotRegistered;
    case Refusal::wrongPassword: return txt::wrongPassword;
    case Refusal::nameInUse: return txt::nameInUse;
    }
    return 0;
}

LoginRequest readLoginRequest(PacketReader& reader) {
    LoginRequest r;
    r.version = reader.readInt();
    r.language = reader.readInt();
    r.name = reader.readString();
    r.hash = reader.readString();
    r.side = reader.readInt();
    r.loginInfo = reader.readInt();
    const std::uint32_t portLow = reader.readByte();
    const std::uint32_t portHigh = reader.readByte();
    r.udpPort = static_cast<std::uint16_t>(portLow + 256 * portHigh);
    r.clientVariant = reader.readInt();
    r.complete = reader.atEnd();
    return r;
}

LoginDecision decideLogin(const LoginRequest& request, const LoginFacts& facts) {
    using Reached = LoginDecision::Reached;
    const ServerConfig& config = facts.config;
    LoginDecision d;

    // The client and the connection.
    if (request.version < config.minClientVersion)
        return refuse(d, Refusal::clientTooOld, KickKind::breach);
    if (facts.loggedIn) return refuse(d, Refusal::alreadyLoggedIn, KickKind::breach);

    // The name's form.
    d.reached = Reached::name;
    const std::string& name = request.name;
    switch (config.nameProblem(name)) {
    case NameProblem::none: break;
    case NameProblem::empty: return refuse(d, Refusal::nameMissing, KickKind::refusal);
    case NameProblem::tooLong: return refuse(d, Refusal::nameTooLong, KickKind::refusal);
    case NameProblem::character: return refuse(d, Refusal::nameCharacter, KickKind::refusal);
    }

    // The message's form.
    d.reached = Reached::fields;
    if (!request.complete) return refuse(d, Refusal::malformedLogin, KickKind::breach);
    d.reached = Reached::attempt;

    // Bans in force: of the name, of the address, then of the narrowest
    // banned range that holds the address.
    auto inForce = [&facts](const store::BanEntry& ban) { return ban.inForce(facts.nowUnixMs); };
    const std::string key = config.translate(name);
    if (auto ban = facts.bans.find(key); ban != facts.bans.end() && inForce(ban->second))
        return refuse(d, Refusal::banned, KickKind::refusal, ban->second.reason);
    if (auto ban = facts.bans.find(store::banKeyForAddress(facts.address));
        ban != facts.bans.end() && inForce(ban->second))
        return refuse(d, Refusal::banned, KickKind::refusal, ban->second.reason);
    if (!facts.rangeBans.empty()) {
        const store::BanEntry* inRange = nullptr;
        facts.rangeBans.find(moderation::hostOrderOf(facts.address), [&](const std::string& k) {
            auto ban = facts.bans.find(k);
            if (ban == facts.bans.end() || !inForce(ban->second)) return false;
            inRange = &ban->second;
            return true;
        });
        if (inRange) return refuse(d, Refusal::banned, KickKind::refusal, inRange->reason);
    }

    // The lock on password guessing: a login with a password from a locked
    // address is refused whether the password is right or not; guests from
    // it (other players behind the same address) get in.
    if (facts.addressLocked && !request.hash.empty())
        return refuse(d, Refusal::loginsLocked, KickKind::refusal);

    // A guest: a name nobody registered, and no password.
    std::string stored;
    if (!facts.findAccount(key, stored)) {
        if (!request.hash.empty()) return refuse(d, Refusal::nameNotRegistered, KickKind::refusal);
        d.outcome = LoginDecision::Outcome::guest;
        return d;
    }

    // A registered player: the password, then nobody else under the name.
    // The stored hash is empty when auth.cfg was not usable: it never matches.
    if (!secretMatches(request.hash, stored))
        return refuse(d, Refusal::wrongPassword, KickKind::refusal);
    if (facts.nameInUse && facts.nameInUse(key)) return refuse(d, Refusal::nameInUse, KickKind::refusal);
    d.outcome = LoginDecision::Outcome::registered;
    d.admin = std::find(config.adminNames.begin(), config.adminNames.end(), name) !=
              config.adminNames.end();
    return d;
}
