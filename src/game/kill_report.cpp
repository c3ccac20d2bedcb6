// The kill report: sent by the client of the player who died, naming the
// killer. Scores a running duel, counts the kill, and keeps the registered
// killer's total and kill medals.
#include <array>
#include <limits>

#include "core/korvak_server.h"
#include "protocol/text_constants.h"
#include "settings/server_config.h"

namespace {

struct KillMedal {
    std::int32_t threshold;  // totalKills needed
    std::uint16_t code;      // "K1" .. "K9", low byte first
};

constexpr std::array<KillMedal, 9> kKillMedals = {{
    {10, 0x314B},
    {30, 0x324B},
    {90, 0x334B},
    {250, 0x344B},
    {750, 0x354B},
    {2000, 0x364B},
    {5000, 0x374B},
    {10000, 0x384B},
    {30000, 0x394B},
}};

// Kill counters stop at the top of their range rather than wrap.
void countOne(std::int32_t& counter) {
    if (counter < std::numeric_limits<std::int32_t>::max()) ++counter;
}

}  // namespace

void KorvakServer::handleKillReport(Client& client, PacketReader& reader) {
    const std::int32_t killerId = reader.readInt();
    const bool wasOk = client.authOk;
    client.authOk = client.checkAuthToken(reader, config);
    if (client.authOk != wasOk) listCache.touch(client);
    if (!reader.atEnd()) {
        kick(client, text(client, txt::malformedKillOrMedal), KickKind::breach);
        return;
    }
    if (!client.authOk) return;

    Client* killer = findClientById(killerId, Among::loggedIn);
    if (!killer) return;
    Client& k = *killer;

    if (k.inDuel) {
        for (DuelList::iterator d : duels.naming(k.name)) {
            if (d->state != DuelState::running) continue;
            if (k.duelRole)
                ++d->firstScore;
            else
                ++d->secondScore;
            if (d->firstScore == d->targetScore)
                endDuel(d, d->firstScore, d->secondScore, DuelSide::first);
            else if (d->secondScore == d->targetScore)
                endDuel(d, d->secondScore, d->firstScore, DuelSide::second);
            break;
        }
    }

    countOne(k.kills);
    listCache.touch(k);
    // Only kills in the common room with the main client count for the
    // record; the duel that just ended has emptied both realms.
    if (k.registered && k.realm.empty() &&
        static_cast<std::uint32_t>(k.clientVariant) == config.mainVariant) {
        const PlayerRecord& record = *kept.apply(
            store::StoreChange::kills(config.translate(k.name), 1), kept::Origin::own);
        for (const KillMedal& medal : kKillMedals)
            if (record.totalKills >= medal.threshold) awardMedal(k, medal.code);
    }

    sendTextLine(k,
                 text(k, txt::youKilledBefore) + colour::plain + colour::name + client.name +
                     colour::plain + text(k, txt::youKilledAfter),
                 0);
    sendTextLine(client,
                 text(client, txt::killedByBefore) + colour::plain + colour::name + k.name + " " +
                     colour::plain + text(client, txt::killedByAfter),
                 0);
}
