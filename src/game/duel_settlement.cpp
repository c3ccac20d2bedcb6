// What becomes of the duels of a player whose connection ended: in a
// running one the opponent is let out of the duel's realm and the record
// goes; an opponent clearly ahead, with at least 5 kills, is its winner.
// A pending challenge stays while one of its players is connected, so a
// player who comes back may still accept, and goes once neither is.
#include "core/korvak_server.h"
#include "protocol/text_constants.h"

namespace {

constexpr std::int32_t kMinWinningKills = 5;

// stayer >= 1.5 x leaver, in whole numbers so no rounding can decide it.
bool stayerHasWon(std::int32_t stayerScore, std::int32_t leaverScore) {
    return 2 * std::int64_t{stayerScore} >= 3 * std::int64_t{leaverScore} &&
           stayerScore >= kMinWinningKills;
}

}  // namespace

void KorvakServer::settleDuelsOnDisconnect(Client& client) {
    // Records name players, not connections: the leaver's are those of its
    // name, unless another connection comes first under it.
    if (findClientByName(client.name) != &client) return;
    // Running duels in which the leaver was challenged, then those in which
    // it challenged, each in order of creation.
    for (int leaverIsFirst = 0; leaverIsFirst < 2; ++leaverIsFirst) {
        for (DuelList::iterator it : duels.naming(client.name)) {
            DuelRecord& d = *it;
            const std::string& leaverName = leaverIsFirst ? d.firstName : d.secondName;
            if (d.state != DuelState::running || leaverName != client.name) continue;
            const std::string& stayerName = leaverIsFirst ? d.secondName : d.firstName;
            if (Client* opponent = findClientByName(stayerName)) {
                opponent->realm.clear();
                listCache.roomsChanged(*opponent);
                opponent->inDuel = false;
                // Cleared for a remaining challenger only; a remaining
                // challenged player keeps its realm rights.
                if (!leaverIsFirst) opponent->isRealmAdmin = false;
                sendTextLine(*opponent, text(*opponent, txt::opponentLeft), 0);
                sendDuelStatus(*opponent, "", 2, 0);
            }
            const std::int32_t stayerScore = leaverIsFirst ? d.secondScore : d.firstScore;
            const std::int32_t leaverScore = leaverIsFirst ? d.firstScore : d.secondScore;
            if (stayerHasWon(stayerScore, leaverScore))
                events.emit(events::DuelResult{stayerName, leaverName, stayerScore, leaverScore,
                                               findClientByName(stayerName) != nullptr, false});
            duels.erase(it);
        }
    }
}

void KorvakServer::dropUnattendedChallenges(const std::string& name) {
    if (findClientByName(name)) return;
    for (DuelList::iterator it : duels.naming(name)) {
        if (it->state != DuelState::pending) continue;
        const std::string& other = it->firstName == name ? it->secondName : it->firstName;
        if (!findClientByName(other)) duels.erase(it);
    }
}

void KorvakServer::dropUnattendedChallenges() {
    for (auto it = duels.begin(); it != duels.end();) {
        if (it->state == DuelState::pending && !findClientByName(it->firstName) &&
            !findClientByName(it->secondName))
            it = duels.erase(it);
        else
            ++it;
    }
}
