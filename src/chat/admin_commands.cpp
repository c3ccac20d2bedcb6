// The server administrators' chat commands: announcements, weather, kicks
// and bans, look-ups and world events. handleCommand reaches them only for
// a sender whose isAdmin is set, after the player commands.
#include <string>

#include "core/korvak_server.h"
#include "game/atoi_number.h"
#include "game/server_config.h"

namespace {

// Language texts of the kick and ban lines.
constexpr std::int32_t kTextDefaultReason = 19;
constexpr std::int32_t kTextKickedBy = 20;     // what a kicked player is told
constexpr std::int32_t kTextKickNotice = 21;   // "... kicked ..." to everyone
constexpr std::int32_t kTextNoticeReason = 22;
constexpr std::int32_t kTextBannedBy = 35;
constexpr std::int32_t kTextBanNotice = 36;

std::string dottedQuad(std::uint32_t networkOrder) {
    // Network order in memory: the first octet is the lowest byte.
    std::string out;
    for (int i = 0; i < 4; ++i) {
        if (i) out += '.';
        out += std::to_string((networkOrder >> (8 * i)) & 0xFF);
    }
    return out;
}

void announce(KorvakServer& s, TKorvakContext&, const std::string& args) {
    for (auto& c : s.clients) s.sendAnnouncement(*c, args);
}

void setWeather(KorvakServer& s, TKorvakContext&, const std::string& args) {
    s.weather = parseAtoi(args);
    s.targetWeather = s.weather;
    for (auto& c : s.clients) s.sendWeather(*c, s.weather);
}

// "kick" and "ban": the target is an id at the start of the arguments, or
// else the whole argument text taken as a name.
void kickOrBan(KorvakServer& s, TKorvakContext& sender, const std::string& args, bool ban) {
    std::int32_t targetId = parseAtoi(args);
    // No id and no name is nobody: a connection that has not logged in yet
    // has an empty name, and must not be ended by a bare "kick".
    if (targetId == 0 && !args.empty()) {
        const std::string wanted = s.config.translate(args);
        for (auto& c : s.clients)
            if (s.config.translate(c->name) == wanted) targetId = c->id;  // last match wins
    }
    const std::size_t space = args.find(' ');
    const std::string reason = space != std::string::npos && space >= 1
                                   ? args.substr(space)  // the space stays
                                   : s.text(sender, kTextDefaultReason);

    TKorvakContext* target = nullptr;
    for (auto& c : s.clients) {
        if (c->id == targetId) {
            target = c.get();
            break;
        }
    }
    if (!target) return;
    const std::string targetName = target->name;

    s.kick(*target, sender.name + s.text(sender, ban ? kTextBannedBy : kTextKickedBy) + reason,
           true);
    const std::string notice = "\x11\xE0" + sender.name +
                               s.text(sender, ban ? kTextBanNotice : kTextKickNotice) +
                               "\x11\x03" + targetName + "\x11\xE0" +
                               s.text(sender, kTextNoticeReason) + reason;
    for (auto& c : s.clients) s.sendTextLine(*c, notice, 0);
    if (ban) s.bans[s.config.translate(targetName)] = reason;
}

void kickCommand(KorvakServer& s, TKorvakContext& sender, const std::string& args) {
    kickOrBan(s, sender, args, false);
}

void banCommand(KorvakServer& s, TKorvakContext& sender, const std::string& args) {
    kickOrBan(s, sender, args, true);
}

void banList(KorvakServer& s, TKorvakContext& sender, const std::string&) {
    for (const auto& [key, reason] : s.bans) s.sendTextLine(sender, key + ": " + reason, 0);
}

void unban(KorvakServer& s, TKorvakContext& sender, const std::string& args) {
    auto it = s.bans.find(args);
    if (it == s.bans.end()) return;
    s.sendTextLine(sender, "Unbanned " + it->first, 0);
    s.bans.erase(it);
}

void findIds(KorvakServer& s, TKorvakContext& sender, const std::string& args) {
    for (auto& c : s.clients)
        if (c->name.find(args) != std::string::npos)
            s.sendTextLine(sender, std::to_string(c->id) + " : " + c->name, 0);
}

void findAddresses(KorvakServer& s, TKorvakContext& sender, const std::string& args) {
    for (auto& c : s.clients)
        if (c->name.find(args) != std::string::npos)
            s.sendTextLine(sender, dottedQuad(c->peerAddress) + " : " + c->name, 0);
}

void event(KorvakServer& s, TKorvakContext&, const std::string& args) { s.worldEvent(args); }

void disableKills(KorvakServer& s, TKorvakContext&, const std::string&) {
    s.worldEvent("disablekill");
    s.killsDisabled = true;
}

void enableKills(KorvakServer& s, TKorvakContext&, const std::string&) {
    s.worldEvent("enablekill");
    s.killsDisabled = false;
}

struct AdminCommand {
    const char* word;
    void (*run)(KorvakServer&, TKorvakContext&, const std::string&);
};

// Matched whole and byte for byte, first entry first.
constexpr AdminCommand kAdminCommands[] = {
    {"ann", announce},
    {"announce", announce},
    {"weather", setWeather},
    {"kick", kickCommand},
    {"ban", banCommand},
    {"banlist", banList},
    {"unban", unban},
    {"uid", findIds},
    {"ip", findAddresses},
    {"event", event},
    {"disablekill", disableKills},
    {"enablekill", enableKills},
};

}  // namespace

bool KorvakServer::handleAdminCommand(TKorvakContext& client, const std::string& word,
                                      const std::string& args) {
    if (!client.isAdmin) return false;
    for (const auto& command : kAdminCommands) {
        if (word == command.word) {
            command.run(*this, client, args);
            return true;
        }
    }
    return false;
}
