// Medals: the texts from medals.cfg, the award to a registered player, the
// client's claim, and the world event that gives everyone the event medal.
#include "net/frame.h"
#include "core/korvak_server.h"
#include "protocol/text_constants.h"
#include "protocol/message_types.h"
#include "files/line_reader.h"
#include "settings/server_config.h"
#include "game/medal_texts.h"

namespace {

// Clients of one clan that must be connected together for the clan medal.
constexpr std::size_t kClanMedalQuorum = 5;

}  // namespace

void KorvakServer::loadMedals(const std::string& path) { readMedalTexts(files, path, medals); }

void KorvakServer::awardMedal(Client& client, std::int32_t code) {
    auto record = kept.records().find(config.translate(client.name));
    if (record == kept.records().end()) return;  // guests earn nothing
    const auto m = static_cast<std::uint16_t>(static_cast<std::uint32_t>(code) & 0xFFFF);
    if (record->second.earnedMedals.count(m)) return;
    kept.apply(store::StoreChange::medal(record->first, m), kept::Origin::own);

    auto medalText = medals.find(m);
    events.emit(events::Medal{client.name, m,
                              medalText == medals.end() ? std::string_view() : medalText->second});
    std::string line = text(client, txt::newMedalBefore);
    line += colour::medal;
    line += colour::name;
    if (medalText != medals.end()) line += medalText->second;
    line += ' ';
    line += colour::plain;
    line += text(client, txt::newMedalAfter);
    sendTextLine(client, line, 0);
    // The client gets the code as it was asked for, all 32 bits.
    sendMedalNotice(client, code);
}

void KorvakServer::handleMedalClaim(Client& client, PacketReader& reader) {
    const std::int32_t code = reader.readInt();
    // A claim does not change what the state relay sees, so the result is
    // not kept in authOk.
    if (!client.checkAuthToken(reader, config)) return;
    if (!reader.atEnd()) {
        kick(client, text(client, txt::malformedKillOrMedal), KickKind::breach);
        return;
    }
    if (client.realm.empty()) awardMedal(client, code);
}

void KorvakServer::worldEvent(const std::string& eventText) {
    for (auto& c : clients) {
        if (!c->loggedIn) continue;
        awardMedal(*c, kMedalEvent);
        sendEvent(*c, eventText);
    }
}

void KorvakServer::sendMedalNotice(Client& client, std::int32_t code) {
    PacketWriter w;
    w.writeByte(kServerMedal);
    w.writeInt(code);
    queueFrame(client, w);
}

void KorvakServer::awardClanMedal(Client& client) {
    const std::string& tag = client.clanTag;
    if (tag.empty()) return;
    std::size_t members = 0;
    for (const auto& c : clients)
        if (c->clanTag == tag) ++members;
    if (members < kClanMedalQuorum) return;
    for (auto& c : clients)
        if (c->clanTag == tag) awardMedal(*c, kMedalClan);
}
