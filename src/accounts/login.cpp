// The login message: checks in a fixed order, each refusal a kick, then
// admission as a registered player (whitelisted name, matching hash) or as
// a guest (unknown name, no hash).
#include <algorithm>

#include "accounts/constant_time.h"
#include "accounts/whitelist.h"
#include "core/frame.h"
#include "core/ipv4_text.h"
#include "core/korvak_server.h"
#include "core/message_types.h"
#include "game/server_config.h"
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

std::string welcomeLine(const std::string& before, const std::string& name,
                        const std::string& after) {
    return "\x11\x01" + before + "\x11\x03" + name + "\x11\x01" + after;
}

}  // namespace

void KorvakServer::handleLogin(TKorvakContext& client, PacketReader& reader) {
    std::int32_t version = reader.readInt();
    std::int32_t lang = reader.readInt();
    client.language = lang == 14 ? 14 : 0;
    client.inDuel = false;
    client.isRealmAdmin = false;
    if (version < config.minClientVersion) {
        kick(client, text(client, 1), true);
        return;
    }
    if (client.loggedIn) {
        kick(client, text(client, 2), true);
        return;
    }

    client.name = reader.readString();
    const std::string& name = client.name;
    if (name.empty()) {
        kick(client, text(client, 3), false);
        return;
    }
    if (name.size() > kMaxNameBytes) {
        kick(client, text(client, 4), false);
        return;
    }
    for (char c : name) {
        if (config.nameChars.find(c) == std::string::npos) {
            kick(client, text(client, 5), false);
            return;
        }
    }
    // Administrator rights wait for a proven identity: granted only at a
    // registered admission below, never on a name alone.
    client.isAdmin = false;

    std::string hash = reader.readString();
    client.side = reader.readInt();
    client.loginInfo = reader.readInt();
    std::uint32_t portLow = reader.readByte();
    std::uint32_t portHigh = reader.readByte();
    client.udpPort = static_cast<std::uint16_t>(portLow + 256 * portHigh);
    client.clientVariant = reader.readInt();
    listCache.roomsChanged(client);
    if (!reader.atEnd()) {
        kick(client, text(client, 6), true);
        return;
    }

    std::string attempt = "Login " + name + " from " + dottedQuad(client.udpAddress);
    console.write(attempt + "\n");
    logLine(attempt);

    const std::string key = config.translate(name);
    if (auto ban = bans.find(key); ban != bans.end()) {
        kick(client, text(client, 34) + ban->second.reason, false);
        return;
    }
    if (auto ban = bans.find(store::banKeyForAddress(client.udpAddress)); ban != bans.end()) {
        kick(client, text(client, 34) + ban->second.reason, false);
        return;
    }

    std::string stored;
    if (!whitelist.find(key, stored)) {
        if (!hash.empty()) {
            kick(client, text(client, 14), false);
            return;
        }
        sendLoginAccepted(client);
        sendTextLine(client, welcomeLine(text(client, 12), name, text(client, 13)), 0);
        sendWeather(client, weather);
        if (killsDisabled) sendEvent(client, "disablekill");
    } else {
        // The stored hash is empty when auth.cfg was not usable: it never matches.
        if (!secretMatches(hash, stored)) {
            kick(client, text(client, 7), false);
            return;
        }
        for (const auto& other : clients) {
            // A connection on its way out (refused or kicked) keeps its name
            // until it is removed in a later pass; it keeps nobody out.
            if (other->id != client.id && !other->closing &&
                config.translate(other->name) == key) {
                kick(client, text(client, 37), false);
                return;
            }
        }
        client.registered = true;
        client.isAdmin = std::find(config.adminNames.begin(), config.adminNames.end(), name) !=
                         config.adminNames.end();
        sendLoginAccepted(client);
        sendTextLine(client, welcomeLine(text(client, 8), name, text(client, 9)), 0);
        if (static_cast<std::uint32_t>(client.clientVariant) != config.mainVariant)
            sendTextLine(client, text(client, 50), 0);
        sendWeather(client, weather);
        awardClanMedal(client);
    }

    client.nameHash = nameHashOf(name);
    client.loggedIn = true;
}

void KorvakServer::sendLoginAccepted(TKorvakContext& client) {
    std::int32_t kills = 0;
    // Looking the record up creates it at a registered player's first login.
    if (client.registered) {
        std::string key = config.translate(client.name);
        auto record = players.find(key);
        if (record != players.end())
            kills = record->second.totalKills;
        else
            kills = applyKeptChange(store::StoreChange::kills(std::move(key), 0),
                                    store::ChangeOrigin::own)
                        ->totalKills;
    }
    PacketWriter w;
    w.writeByte(SMSG_LOGIN_ACCEPTED);
    w.writeInt(client.id);
    w.writeBytes(client.authChain.data(), client.authChain.size());
    w.writeInt(kills);
    queueFrame(client, w);
}
