// The login message: read, decided by checks in a fixed order (the first
// that fails refuses, with a kick), then admission as a registered player
// (whitelisted name, matching hash) or as a guest (unknown name, no hash).
#include "accounts/login.h"

#include <algorithm>

#include "accounts/constant_time.h"
#include "accounts/whitelist.h"
#include "core/frame.h"
#include "core/ipv4_text.h"
#include "core/korvak_server.h"
#include "core/message_types.h"
#include "game/server_config.h"
#include "game/text_constants.h"
#include "moderation/address_range.h"
#include "store/ban_entry.h"

namespace {

constexpr std::size_t kMaxNameBytes = 15;

std::int32_t nameHashOf(const std::string& name) {
    std::uint32_t h = 0;
    for (char c : name)
        h = h * 982451653u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    h *= 756065179u;
    return static_cast<std::int32_t>(h);
}

LoginDecision refuse(LoginDecision decision, std::int32_t text, KickKind kind,
                     std::string extra = {}) {
    decision.outcome = LoginDecision::Outcome::refused;
    decision.refusalText = text;
    decision.kind = kind;
    decision.refusalExtra = std::move(extra);
    return decision;
}

std::string welcomeLine(const std::string& before, const std::string& name,
                        const std::string& after) {
    return colour::plain + before + colour::name + name + colour::plain + after;
}

}  // namespace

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
        return refuse(d, txt::clientTooOld, KickKind::breach);
    if (facts.loggedIn) return refuse(d, txt::alreadyLoggedIn, KickKind::breach);

    // The name's form.
    d.reached = Reached::name;
    const std::string& name = request.name;
    if (name.empty()) return refuse(d, txt::nameMissing, KickKind::refusal);
    if (name.size() > kMaxNameBytes) return refuse(d, txt::nameTooLong, KickKind::refusal);
    for (char c : name)
        if (config.nameChars.find(c) == std::string::npos)
            return refuse(d, txt::nameCharacter, KickKind::refusal);

    // The message's form.
    d.reached = Reached::fields;
    if (!request.complete) return refuse(d, txt::malformedLogin, KickKind::breach);
    d.reached = Reached::attempt;

    // Bans in force: of the name, of the address, then of the narrowest
    // banned range that holds the address.
    auto inForce = [&facts](const store::BanEntry& ban) { return ban.inForce(facts.nowUnixMs); };
    const std::string key = config.translate(name);
    if (auto ban = facts.bans.find(key); ban != facts.bans.end() && inForce(ban->second))
        return refuse(d, txt::banned, KickKind::refusal, ban->second.reason);
    if (auto ban = facts.bans.find(store::banKeyForAddress(facts.address));
        ban != facts.bans.end() && inForce(ban->second))
        return refuse(d, txt::banned, KickKind::refusal, ban->second.reason);
    if (!facts.rangeBans.empty()) {
        const store::BanEntry* inRange = nullptr;
        facts.rangeBans.find(moderation::hostOrderOf(facts.address), [&](const std::string& k) {
            auto ban = facts.bans.find(k);
            if (ban == facts.bans.end() || !inForce(ban->second)) return false;
            inRange = &ban->second;
            return true;
        });
        if (inRange) return refuse(d, txt::banned, KickKind::refusal, inRange->reason);
    }

    // The lock on password guessing: a login with a password from a locked
    // address is refused whether the password is right or not; guests from
    // it (other players behind the same address) get in.
    if (facts.addressLocked && !request.hash.empty())
        return refuse(d, txt::loginsLocked, KickKind::refusal);

    // A guest: a name nobody registered, and no password.
    std::string stored;
    if (!facts.findAccount(key, stored)) {
        if (!request.hash.empty()) return refuse(d, txt::nameNotRegistered, KickKind::refusal);
        d.outcome = LoginDecision::Outcome::guest;
        return d;
    }

    // A registered player: the password, then nobody else under the name.
    // The stored hash is empty when auth.cfg was not usable: it never matches.
    if (!secretMatches(request.hash, stored))
        return refuse(d, txt::wrongPassword, KickKind::refusal);
    if (facts.nameInUse && facts.nameInUse(key)) return refuse(d, txt::nameInUse, KickKind::refusal);
    d.outcome = LoginDecision::Outcome::registered;
    d.admin = std::find(config.adminNames.begin(), config.adminNames.end(), name) !=
              config.adminNames.end();
    return d;
}

void KorvakServer::login(TKorvakContext& client, PacketReader& reader) {
    const LoginRequest request = readLoginRequest(reader);
    const std::uint64_t nowMs = clock.nowMs();
    const LoginFacts facts{config,
                           [this](const std::string& key, std::string& hash) {
                               return findAccount(key, hash);
                           },
                           kept.bans(), kept.rangeBans(), clock.unixMs(),
                           loginLocks.locked(client.udpAddress, nowMs), client.loggedIn,
                           client.udpAddress,
                           [this, &client](const std::string& key) {
                               for (const TKorvakContext* other : clientsUnderKey(key)) {
                                   // A connection on its way out (refused or
                                   // kicked) keeps its name until it is removed
                                   // in a later pass; it keeps nobody out.
                                   if (other->id != client.id && !other->closing) return true;
                               }
                               return false;
                           }};
    const LoginDecision decision = decideLogin(request, facts);
    if (decision.refusalText == txt::loginsLocked && !client.closing) loginLocks.countRefusal();
    // A wrong password, or a password for a name nobody registered, counts
    // against the address; the one that reaches the limit locks it.
    if ((decision.refusalText == txt::wrongPassword ||
         decision.refusalText == txt::nameNotRegistered) &&
        loginLocks.recordFailure(client.udpAddress, nowMs)) {
        const moderation::LoginLockSettings& lock = loginLocks.settings();
        events.emit(events::LoginLock{client.udpAddress, lock.lockMs, lock.failureLimit,
                                      lock.windowMs});
    }
    const bool wasClosing = client.closing;
    loginRunning_ = true;
    admitLogin(client, request, decision);
    loginRunning_ = false;

    std::string refusal;
    if (!decision.admitted()) {
        // A connection already kicked gets no second kick message.
        // The lock's refusals have a count of their own.
        if (!wasClosing && decision.refusalText != txt::loginsLocked) ++counters.loginsRefused;
        refusal = text(client, decision.refusalText) + decision.refusalExtra;
    } else {
        ++(decision.outcome == LoginDecision::Outcome::registered ? counters.loginsRegistered
                                                                  : counters.loginsGuest);
    }
    if (!events.empty())
        events.emit(events::LoginResult{client.id, client.name, client.udpAddress,
                                        decision.admitted(),
                                        decision.outcome == LoginDecision::Outcome::registered,
                                        decision.admin, decision.refusalText, refusal});
}

void KorvakServer::admitLogin(TKorvakContext& client, const LoginRequest& request,
                              const LoginDecision& decision) {
    using Reached = LoginDecision::Reached;
    client.language = request.language == 14 ? 14 : 0;
    client.inDuel = false;
    client.isRealmAdmin = false;
    if (decision.reached >= Reached::name) nameClient(client, request.name);
    if (decision.reached >= Reached::fields) {
        // Administrator rights wait for a proven identity: granted only at
        // a registered admission, never on a name alone.
        client.isAdmin = false;
        client.side = request.side;
        client.loginInfo = request.loginInfo;
        client.udpPort = request.udpPort;
        client.clientVariant = request.clientVariant;
        listCache.roomsChanged(client);
    }
    if (decision.reached >= Reached::attempt) {
        const std::string& name = client.name;
        events.emit(events::LoginAttempt{client.id, name, client.udpAddress});
    }

    switch (decision.outcome) {
    case LoginDecision::Outcome::refused:
        kick(client, text(client, decision.refusalText) + decision.refusalExtra, decision.kind);
        return;
    case LoginDecision::Outcome::guest:
        sendLoginAccepted(client);
        sendTextLine(client,
                     welcomeLine(text(client, txt::welcomeGuestBefore), client.name,
                                 text(client, txt::welcomeGuestAfter)),
                     0);
        sendWeather(client, weather);
        if (killsDisabled) sendEvent(client, "disablekill");
        break;
    case LoginDecision::Outcome::registered:
        client.registered = true;
        client.isAdmin = decision.admin;
        sendLoginAccepted(client);
        sendTextLine(client,
                     welcomeLine(text(client, txt::welcomeBackBefore), client.name,
                                 text(client, txt::welcomeBackAfter)),
                     0);
        if (static_cast<std::uint32_t>(client.clientVariant) != config.mainVariant)
            sendTextLine(client, text(client, txt::notMainVariant), 0);
        sendWeather(client, weather);
        awardClanMedal(client);
        break;
    }
    client.nameHash = nameHashOf(client.name);
    client.loggedIn = true;
}

void KorvakServer::sendLoginAccepted(TKorvakContext& client) {
    std::int32_t kills = 0;
    // Looking the record up creates it at a registered player's first login.
    if (client.registered) {
        std::string key = config.translate(client.name);
        auto record = kept.records().find(key);
        if (record != kept.records().end())
            kills = record->second.totalKills;
        else
            kills = kept.apply(store::StoreChange::kills(std::move(key), 0), kept::Origin::own)
                        ->totalKills;
    }
    PacketWriter w;
    w.writeByte(SMSG_LOGIN_ACCEPTED);
    w.writeInt(client.id);
    w.writeBytes(client.authChain.data(), client.authChain.size());
    w.writeInt(kills);
    queueFrame(client, w);
}
