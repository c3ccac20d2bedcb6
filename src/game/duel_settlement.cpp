// What becomes of the running duels of a player whose connection ended:
// the opponent is let out of the duel's realm and the duel's record goes;
// an opponent clearly ahead, with at least 5 kills, is its winner.
#include "core/korvak_server.h"
#include "game/text_constants.h"

namespace {

constexpr std::int32_t kMinWinningKills = 5;

// stayer >= 1.5 x leaver, in whole numbers so no rounding can decide it.
bool stayerHasWon(std::int32_t stayerScore, std::int32_t leaverScore) {
    return 2 * std::int64_t{stayerScore} >= 3 * std::int64_t{leaverScore} &&
           stayerScore >= kMinWinningKills;
}

}  // namespace

void KorvakServer::settleDuelsOnDisconnect(TKorvakContext& client) {
    // Running duels in which the leaver was challenged, then those in which
    // it challenged. Erasing through the iterator examines every record once.
    for (int leaverIsFirst = 0; leaverIsFirst < 2; ++leaverIsFirst) {
        for (auto it = duels.begin(); it != duels.end();) {
            DuelRecord& d = *it;
            const std::string& leaverName = leaverIsFirst ? d.firstName : d.secondName;
            if (d.state != DUEL_RUNNING || findClientByName(leaverName) != &client) {
                ++it;
                continue;
            }
            const std::string& stayerName = leaverIsFirst ? d.secondName : d.firstName;
            if (TKorvakContext* opponent = findClientByName(stayerName)) {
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
            it = duels.erase(it);
        }
    }
}
