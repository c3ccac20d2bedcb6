// A decided login carried out: admission as a registered player
// (whitelisted name, matching hash) or as a guest (unknown name, no hash),
// or the refusal.
#include "accounts/login_decision.h"

#include <algorithm>

#include "accounts/whitelist.h"
#include "core/korvak_server.h"
#include "net/frame.h"
#include "net/ipv4_text.h"
#include "protocol/message_types.h"
#include "protocol/text_constants.h"
#include "settings/server_config.h"

namespace {

// The sum is unsigned so that overflow wraps modulo 2^32, and each character goes through signed
// char so that the result does not depend on the platform's own char: byte 0xFF adds 4294967295,
// which is -1. An empty name gives 0.
std::int32_t nameHashOf(const std::string& name) {
    std::uint32_t h = 0;
    for (char c : name)
        h = h * 982451653u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    h *= 756065179u;
    return static_cast<std::int32_t>(h);
}

std::string welcomeLine(const std::string& before, const std::string& name,
                        const std::string& after) {
    return colour::plain + before + colour::name + name + colour::plain + after;
}

}  // namespace

void KorvakServer::login(Client& client, PacketReader& reader) {
    const LoginRequest request = readLoginRequest(reader);
    const std::uint64_t nowMs = clock.nowMs();
    // The lock is read here, before recordFailure counts this attempt. The failure that reaches
    // the limit is therefore still answered with its own refusal, and the lock shows from the next
    // login on: with a limit of 3, the fourth attempt is the first to meet it.
    const LoginFacts facts{config,
                           [this](const std::string& key, std::string& hash) {
                               return findAccount(key, hash);
                           },
                           kept.bans(), kept.rangeBans(), clock.unixMs(),
                           loginLocks.locked(client.udpAddress, nowMs), client.loggedIn,
                           client.udpAddress,
                           [this, &client](const std::string& key) {
                               for (const Client* other : clientsUnderKey(key)) {
                                   // A connection on its way out (refused or
                                   // kicked) keeps its name until it is removed
                                   // in a later pass; it keeps nobody out.
                                   if (other->id != client.id && !other->closing) return true;
                               }
                               return false;
                           }};
    const LoginDecision decision = decideLogin(request, facts);
    using Refusal = LoginDecision::Refusal;
    if (decision.refusal == Refusal::loginsLocked && !client.closing) loginLocks.countRefusal();
    // A wrong password, or a password for a name nobody registered, counts
    // against the address; the one that reaches the limit locks it.
    if ((decision.refusal == Refusal::wrongPassword || decision.refusal == Refusal::nameNotRegistered) &&
        loginLocks.recordFailure(client.udpAddress, nowMs)) {
        const moderation::LoginLockSettings& lock = loginLocks.settings();
        events.emit(events::LoginLock{client.udpAddress, lock.lockMs, lock.failureLimit,
                                      lock.windowMs});
    }
    // Taken before admitLogin, because its kick may itself mark the connection as closing. Read
    // afterwards, a fresh refusal could pass for an old one and go uncounted.
    const bool wasClosing = client.closing;
    loginRunning_ = true;
    admitLogin(client, request, decision);
    loginRunning_ = false;

    std::string refusal;
    if (!decision.admitted()) {
        // A connection already kicked gets no second kick message.
        // The lock's refusals have a count of their own.
        if (!wasClosing && decision.refusal != Refusal::loginsLocked) ++counters.loginsRefused;
        // Built after admitLogin, which sets client.language, so the event carries the same
        // wording as the kick message.
        refusal = text(client, decision.refusalText()) + decision.refusalExtra;
    } else {
        ++(decision.outcome == LoginDecision::Outcome::registered ? counters.loginsRegistered
                                                                  : counters.loginsGuest);
    }
    if (!events.empty())
        events.emit(events::LoginResult{client.id, client.name, client.udpAddress,
                                        decision.admitted(),
                                        decision.outcome == LoginDecision::Outcome::registered,
                                        decision.admin, decision.refusalText(), refusal});
}

// Copies as much of the request as the decision's stage allows, then acts on the outcome. The >=
// tests rely on the order of Reached's enumerators. A refusal at an early stage leaves the
// connection's former name and fields in place, though language, inDuel and isRealmAdmin are set
// in any case.
void KorvakServer::admitLogin(Client& client, const LoginRequest& request,
                              const LoginDecision& decision) {
    using Reached = LoginDecision::Reached;
    client.language = request.language == 14 ? 14 : 0;
    client.inDuel = false;
    client.isRealmAdmin = false;
    // Goes through nameClient because a plain assignment would leave clientsByName filing the
    // connection under its old key, and look-ups by name would miss it.
    if (decision.reached >= Reached::name) nameClient(client, request.name);
    if (decision.reached >= Reached::fields) {
        // Administrator rights wait for a proven identity: granted only at
        // a registered admission, never on a name alone.
        client.isAdmin = false;
        client.side = request.side;
        client.loginInfo = request.loginInfo;
        client.udpPort = request.udpPort;
        client.clientVariant = request.clientVariant;
        // Has to follow the clientVariant assignment, since the variant is part of what makes a
        // room.
        listCache.roomsChanged(client);
    }
    if (decision.reached >= Reached::attempt) {
        const std::string& name = client.name;
        events.emit(events::LoginAttempt{client.id, name, client.udpAddress});
    }

    switch (decision.outcome) {
    case LoginDecision::Outcome::refused:
        kick(client, text(client, decision.refusalText()) + decision.refusalExtra, decision.kind);
        // Returns rather than breaks, so a refused client gets neither a name hash nor loggedIn.
        return;
    case LoginDecision::Outcome::guest:
        sendLoginAccepted(client);
        sendTextLine(client,
                     welcomeLine(text(client, txt::welcomeGuestBefore), client.name,
                                 text(client, txt::welcomeGuestAfter)),
                     0);
        sendWeather(client, world.weather);
        if (world.killsDisabled) sendEvent(client, "disablekill");
        break;
    case LoginDecision::Outcome::registered:
        // Must precede sendLoginAccepted, which reads it to choose between the stored kills and a
        // guest's 0.
        client.registered = true;
        client.isAdmin = decision.admin;
        sendLoginAccepted(client);
        sendTextLine(client,
                     welcomeLine(text(client, txt::welcomeBackBefore), client.name,
                                 text(client, txt::welcomeBackAfter)),
                     0);
        // The cast makes a negative variant compare as its 32-bit pattern, -1 as 4294967295. A
        // mismatch costs the player a notice, not the login.
        if (static_cast<std::uint32_t>(client.clientVariant) != config.mainVariant)
            sendTextLine(client, text(client, txt::notMainVariant), 0);
        sendWeather(client, world.weather);
        awardClanMedal(client);
        break;
    }
    client.nameHash = nameHashOf(client.name);
    // Set last, so the messages and the clan medal above are handled while look-ups limited to
    // Among::loggedIn still pass this client over.
    client.loggedIn = true;
}

void KorvakServer::sendLoginAccepted(Client& client) {
    std::int32_t kills = 0;
    // Looking the record up creates it at a registered player's first login.
    if (client.registered) {
        std::string key = config.translate(client.name);
        // Records are read directly but created through kept.apply, the one way kept state may
        // change. The key is moved only when the search found nothing, after its last use here.
        auto record = kept.records().find(key);
        if (record != kept.records().end())
            kills = record->second.totalKills;
        else
            kills = kept.apply(store::StoreChange::kills(std::move(key), 0), kept::Origin::own)
                        ->totalKills;
    }
    PacketWriter w;
    w.writeByte(kServerLoginAccepted);
    w.writeInt(client.id);
    w.writeBytes(client.authChain.data(), client.authChain.size());
    w.writeInt(kills);
    queueFrame(client, w);
}
