// Chat texts that begin with "/": every one is logged, then the player and
// realm commands are tried in a fixed order, then, for administrators, the
// administrator commands.
#include <string_view>

#include "chat/chat_delivery.h"
#include "chat/staff_rights.h"
#include "core/korvak_server.h"
#include "protocol/text_constants.h"
#include "settings/server_config.h"

namespace {

// What a player command made of the word it was offered.
enum class Outcome {
    notMine,      // its condition failed: a later entry with the word may act
    done,         // acted, or did nothing by rule; administrator commands follow
    doneNoAdmin,  // "admin" refused: administrator commands are not tried
};

using PlayerCommand = Outcome (*)(KorvakServer&, Client&, const std::string& args);

struct CommandEntry {
    std::string_view word;
    PlayerCommand run;
};

void reply(KorvakServer& server, Client& client, const std::string& line) {
    server.sendTextLine(client, line, 0);
}

Outcome joinRealm(KorvakServer& server, Client& client, const std::string& args) {
    if (args.empty() || client.inDuel) return Outcome::notMine;
    client.realm = args;  // spaces and all
    server.listCache.roomsChanged(client);
    reply(server, client,
          server.text(client, txt::joinedRealmBefore) + args +
              server.text(client, txt::joinedRealmAfter));
    return Outcome::done;
}

Outcome leaveRealm(KorvakServer& server, Client& client, const std::string&) {
    // A duel keeps its players in the duel's realm.
    if (client.inDuel) return Outcome::notMine;
    client.realm.clear();
    server.listCache.roomsChanged(client);
    reply(server, client, server.text(client, txt::leftRealm));
    return Outcome::done;
}

Outcome whisper(KorvakServer& server, Client& sender, const std::string& args) {
    std::size_t space = args.find(' ');
    if (space == std::string::npos) return Outcome::done;
    const std::string targetName = args.substr(0, space);
    // Only admitted players are addressed: a connection that has not logged
    // in has no name yet (or one refused at login), and "/w  text" must not
    // hand a private line to it.
    if (Client* target = server.findClientByName(targetName, KorvakServer::Among::loggedIn))
        deliverChat(server, ChatKind::whisper, sender, target, args.substr(space + 1));
    return Outcome::done;
}

Outcome replyToWhisper(KorvakServer& server, Client& sender, const std::string& args) {
    // A partner who has left finds nobody, unless ids have wrapped since
    // and a new connection holds the id (it need not have logged in).
    if (Client* partner = server.findClientById(sender.lastWhisperFrom))
        deliverChat(server, ChatKind::whisper, sender, partner, args);
    return Outcome::done;
}

// Clan chat reaches the sender's clan in every room. Nothing gives a
// client a clan tag yet, so for now the command only ever gets logged.
Outcome clanMessage(KorvakServer& server, Client& sender, const std::string& args) {
    deliverChat(server, ChatKind::clan, sender, nullptr, args);
    return Outcome::done;
}

Outcome claimRealmAdmin(KorvakServer& server, Client& sender, const std::string&) {
    if (sender.realm.empty()) {
        reply(server, sender, server.text(sender, txt::adminNoRealm));
        return Outcome::doneNoAdmin;
    }
    for (auto& c : server.clients) {
        if (c->isRealmAdmin && c->realm == sender.realm) {
            reply(server, sender, server.text(sender, txt::adminTaken) + c->name);
            return Outcome::doneNoAdmin;
        }
    }
    sender.isRealmAdmin = true;
    reply(server, sender, server.text(sender, txt::adminGranted));
    return Outcome::done;
}

// An administrator resets the common room; a realm administrator the realm.
Outcome zeroKills(KorvakServer& server, Client& sender, const std::string&) {
    const bool mayZero = server.staff.on ? server.staff.book.allows(staffRoleOf(server, sender), "zero")
                                         : sender.isAdmin;
    if (mayZero) {
        for (auto& c : server.clients)
            if (c->realm.empty()) c->kills = 0;
    } else if (!sender.realm.empty() && sender.isRealmAdmin) {
        for (auto& c : server.clients)
            if (c->realm == sender.realm) c->kills = 0;
    }
    server.listCache.clear();  // kill counts of every variant's room
    return Outcome::done;
}

Outcome realmKick(KorvakServer& server, Client& sender, const std::string& args) {
    if (sender.realm.empty() || !sender.isRealmAdmin) return Outcome::done;
    // Copied: the sender may remove itself, which clears sender.realm.
    const std::string realm = sender.realm;
    for (Client* c : server.clientsUnderKey(server.config.translate(args))) {
        if (c->realm == realm) {
            c->realm.clear();
            server.listCache.roomsChanged(*c);
            server.sendTextLine(*c, server.text(*c, txt::realmKicked), 0);
        }
    }
    return Outcome::done;
}

Outcome challenge(KorvakServer& server, Client& client, const std::string& args) {
    server.challengeCommand(client, args);
    return Outcome::done;
}

Outcome acceptChallenge(KorvakServer& server, Client& client, const std::string& args) {
    server.acceptCommand(client, args);
    return Outcome::done;
}

Outcome refuseChallenge(KorvakServer& server, Client& client, const std::string& args) {
    server.refuseCommand(client, args);
    return Outcome::done;
}

// In the order they are tried; the first entry with the word that does not
// answer notMine is the only one that runs.
const CommandEntry kPlayerCommands[] = {
    {"realm", joinRealm},
    {"norealm", leaveRealm},
    {"realm", leaveRealm},  // reached with no realm name (or in a duel)
    {"w", whisper},
    {"whisper", whisper},
    {"r", replyToWhisper},
    {"reply", replyToWhisper},
    {"c", clanMessage},
    {"clan", clanMessage},
    {"1v1", challenge},
    {"accept", acceptChallenge},
    {"refuse", refuseChallenge},
    {"decline", refuseChallenge},
    {"admin", claimRealmAdmin},
    {"zero", zeroKills},
    {"realmkick", realmKick},
};

}  // namespace

void KorvakServer::handleCommand(Client& client, const std::string& word,
                                 const std::string& args) {
    // Every command is logged, whatever becomes of it.
    const std::string line = "/" + word + " " + args;
    events.emit(events::ChatCommand{client.id, client.name, line});

    Outcome outcome = Outcome::notMine;
    for (const CommandEntry& entry : kPlayerCommands) {
        if (entry.word != word) continue;
        outcome = entry.run(*this, client, args);
        if (outcome != Outcome::notMine) break;
    }
    if ((client.isAdmin || staff.on) && outcome != Outcome::doneNoAdmin)
        handleAdminCommand(client, word, args);
}
