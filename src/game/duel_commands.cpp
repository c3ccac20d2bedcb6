// The 1v1 duel commands ("1v1", "accept", "refuse"/"decline") and the end
// of a duel. Records are matched by name, never by connection, so a record
// outlives the connections it names: a duel's goes when it ends, a pending
// challenge's once neither of its players is connected.
#include <algorithm>

#include "core/korvak_server.h"
#include "text/decimal.h"
#include "settings/server_config.h"
#include "protocol/text_constants.h"

namespace {

constexpr std::int32_t kDefaultTargetScore = 10;
constexpr std::int32_t kMinTargetScore = 5;
constexpr std::int32_t kMaxTargetScore = 50;
// Side 127 belongs to neither side; a duel needs one player of each.
constexpr std::int32_t kNeutralSide = 127;

bool onOppositeSides(const Client& a, const Client& b) {
    return (a.side < kNeutralSide && b.side > kNeutralSide) ||
           (a.side > kNeutralSide && b.side < kNeutralSide);
}

std::string scoreText(std::int32_t loserScore, std::int32_t winnerScore) {
    return " (" + std::to_string(loserScore) + ":" + std::to_string(winnerScore) + ")";
}

}  // namespace

void KorvakServer::challengeCommand(Client& sender, const std::string& args) {
    std::string targetName = args;
    std::int32_t target = kDefaultTargetScore;
    if (auto space = args.find(' '); space != std::string::npos) {
        targetName = args.substr(0, space);
        target = std::clamp(parseAtoi(std::string_view(args).substr(space + 1)), kMinTargetScore,
                            kMaxTargetScore);
    }

    // A connection that has not logged in is nobody to fight.
    auto loggedInUsers = [this](const std::string& name) {
        int users = 0;
        for (const Client* c : clientsUnderKey(config.translate(name)))
            if (c->loggedIn && c->name == name) ++users;
        return users;
    };
    Client* opponent =
        targetName != sender.name ? findClientByName(targetName, Among::loggedIn) : nullptr;
    const int targetUsers = opponent ? loggedInUsers(targetName) : 0;
    const int senderUsers = loggedInUsers(sender.name);
    // Records name their players, so a name that two guests use at once
    // could put the wrong connection into the duel: such a name has nobody
    // to challenge, and nobody may challenge under it.
    if (targetUsers > 1 || senderUsers > 1) opponent = nullptr;
    if (opponent) {
        Client& p = *opponent;
        if (!onOppositeSides(sender, p)) {
            sendTextLine(sender, text(sender, txt::otherSideOnly), 0);
        } else if (p.inDuel) {
            sendTextLine(sender, p.name + text(sender, txt::inDuel), 0);
        } else if (sender.inDuel) {
            // Nobody fights two duels at once.
            sendTextLine(sender, sender.name + text(sender, txt::inDuel), 0);
        } else {
            // A newer challenge to the same player replaces a pending one.
            for (DuelList::iterator old : duels.naming(targetName))
                if (old->secondName == targetName && old->state == DuelState::pending) duels.erase(old);
            DuelRecord d;
            d.firstName = sender.name;
            d.secondName = p.name;
            d.state = DuelState::pending;
            d.targetScore = target;
            duels.add(std::move(d));
            sendDuelStatus(p, sender.name, 0, target);
            sendTextLine(sender,
                         text(sender, txt::challengedBefore) + p.name +
                             text(sender, txt::challengedTo) + std::to_string(target) +
                             text(sender, txt::duelKills),
                         0);
            p.lastWhisperFrom = sender.id;  // so "r" answers the challenger
            return;
        }
    }
    sendTextLine(sender, targetName + text(sender, txt::noChallenge), 0);
}

void KorvakServer::acceptCommand(Client& sender, const std::string&) {
    for (DuelList::iterator at : duels.naming(sender.name)) {
        DuelRecord& d = *at;
        if (d.secondName != sender.name || d.state != DuelState::pending) continue;
        Client* challenger = findClientByName(d.firstName);
        // A player already in a duel would be left in its realm for good;
        // the challenge waits until both players are free.
        if (sender.inDuel || (challenger && challenger->inDuel)) continue;
        d.state = DuelState::running;
        // Without its challenger the record stays running until the
        // challenged player's disconnect settles it.
        if (!challenger) continue;
        Client& p = *challenger;
        sendDuelStatus(p, sender.name, 1, 0);
        sendDuelStatus(sender, p.name, 1, 0);
        sender.realm = p.realm = d.firstName + "_vs_" + d.secondName;
        listCache.roomsChanged(sender);
        listCache.roomsChanged(p);
        listCache.clear();  // both kill counts start again below
        const std::string target = std::to_string(d.targetScore);
        sendTextLine(sender, text(sender, txt::duelBegins) + target + text(sender, txt::duelKills), 0);
        sendTextLine(p, text(p, txt::duelBegins) + target + text(p, txt::duelKills), 0);
        sender.duelRole = false;
        p.duelRole = true;
        sender.inDuel = p.inDuel = true;
        sender.kills = p.kills = 0;
    }
}

void KorvakServer::refuseCommand(Client& sender, const std::string&) {
    // The challenge stays pending: it may still be accepted, or replaced.
    for (DuelList::iterator at : duels.naming(sender.name)) {
        const DuelRecord& d = *at;
        if (d.secondName != sender.name || d.state != DuelState::pending) continue;
        if (Client* challenger = findClientByName(d.firstName))
            sendTextLine(*challenger, sender.name + text(*challenger, txt::challengeRefused), 0);
        sendDuelStatus(sender, "", 2, 0);
    }
}

void KorvakServer::endDuel(DuelList::iterator duel, std::int32_t winnerScore,
                           std::int32_t loserScore, DuelSide winner) {
    // Copied: the record goes below.
    const bool firstWon = winner == DuelSide::first;
    const std::string winnerName = firstWon ? duel->firstName : duel->secondName;
    const std::string loserName = firstWon ? duel->secondName : duel->firstName;
    Client* w = findClientByName(winnerName);
    Client* l = findClientByName(loserName);
    // Both lines name the winner and give the loser's score first.
    const std::string score = scoreText(loserScore, winnerScore);
    if (w && l) {
        sendTextLine(*w, text(*w, txt::duelOver) + w->name + score, 0);
        sendTextLine(*l, text(*l, txt::duelOver) + w->name + score, 0);
    }
    if (w) {
        w->realm.clear();
        listCache.roomsChanged(*w);
    }
    if (l) {
        l->realm.clear();
        listCache.roomsChanged(*l);
    }
    duels.erase(duel);
    if (w) w->inDuel = false;
    if (l) l->inDuel = false;
    if (w) sendDuelStatus(*w, "", 2, 0);
    if (l) sendDuelStatus(*l, "", 2, 0);

    events::DuelResult result{winnerName, loserName, winnerScore, loserScore, w != nullptr,
                              l != nullptr};
    result.atTarget = true;
    events.emit(result);
}
