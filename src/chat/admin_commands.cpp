// The server administrators' commands: announcements, weather, kicks and
// bans, look-ups and world events. handleCommand reaches them only for a
// sender whose isAdmin is set, after the player commands; the operator
// console runs the same handlers as the administrator "Server".
#include <string>

#include "chat/admin_kick.h"
#include "chat/command_sender.h"
#include "chat/moderation_commands.h"
#include "chat/staff_rights.h"
#include "net/ipv4_text.h"
#include "core/korvak_server.h"
#include "text/decimal.h"
#include "settings/server_config.h"
#include "protocol/text_constants.h"
#include "store/ban_entry.h"

namespace {

void announce(KorvakServer& s, CommandSender& sender, const std::string& args) {
    for (auto& c : s.clients) s.sendAnnouncement(*c, args);
    sender.broadcastSent(args);
}

void setWeather(KorvakServer& s, CommandSender&, const std::string& args) {
    s.world.weather = parseAtoi(args);
    s.world.targetWeather = s.world.weather;
    for (auto& c : s.clients) s.sendWeather(*c, s.world.weather);
}

}  // namespace

const std::string& defaultKickReason(KorvakServer& s, const CommandSender& sender) {
    return s.languages.text(sender.language(), txt::defaultReason);
}

void kickAsAdmin(KorvakServer& s, CommandSender& sender, Client& target,
                 const std::string& reason, AdminKick kind) {
    const bool ban = kind == AdminKick::ban;
    auto text = [&](std::int32_t index) -> const std::string& {
        return s.languages.text(sender.language(), index);
    };
    const std::string targetName = target.name;
    s.kick(target, sender.name() + text(ban ? txt::bannedBy : txt::kickedBy) + reason,
           KickKind::breach, KickCause::admin, sender.recordedName(), reason);
    if (ban) target.endReason = events::LogoutReason::banned;
    const std::string notice = colour::admin + sender.name() +
                               text(ban ? txt::banNotice : txt::kickNotice) + colour::name +
                               targetName + colour::admin + text(txt::noticeReason) + reason;
    for (auto& c : s.clients) s.sendTextLine(*c, notice, 0);
    sender.broadcastSent(notice);
}

namespace {

// "kick" and "ban": the target is an id at the start of the arguments, or
// else the whole argument text taken as a name. No id and no name is
// nobody: a connection that has not logged in yet has an empty name, and
// must not be ended by a bare "kick".
void kickOrBan(KorvakServer& s, CommandSender& sender, const std::string& args, AdminKick kind) {
    const std::size_t space = args.find(' ');
    const std::string reason = space != std::string::npos && space >= 1
                                   ? args.substr(space)  // the space stays
                                   : defaultKickReason(s, sender);

    Client* target = s.resolveTarget(args);
    if (!target) return;
    const std::string targetName = target->name;
    kickAsAdmin(s, sender, *target, reason, kind);
    if (kind == AdminKick::ban) {
        store::BanEntry entry;
        entry.reason = reason;
        entry.by = sender.recordedName();
        entry.createdUnixMs = s.clock.unixMs();
        s.kept.apply(store::StoreChange::banned(store::banKeyForName(s.config, targetName),
                                                std::move(entry)),
                     kept::Origin::own);
    }
}

void kickCommand(KorvakServer& s, CommandSender& sender, const std::string& args) {
    kickOrBan(s, sender, args, AdminKick::kick);
}

void banCommand(KorvakServer& s, CommandSender& sender, const std::string& args) {
    kickOrBan(s, sender, args, AdminKick::ban);
}

void banList(KorvakServer& s, CommandSender& sender, const std::string&) {
    if (sender.isOperator()) return detailedBanList(s, sender);
    const std::int64_t now = s.clock.unixMs();
    for (const auto& [key, entry] : s.kept.bans())
        if (!store::isMuteKey(key) && entry.inForce(now)) sender.reply(key + ": " + entry.reason);
}

void unban(KorvakServer& s, CommandSender& sender, const std::string& args) {
    auto it = s.kept.bans().find(args);
    if (it == s.kept.bans().end()) return;
    sender.reply("Unbanned " + it->first);
    s.kept.apply(store::StoreChange::unbanned(it->first, sender.recordedName()), kept::Origin::own);
}

void findIds(KorvakServer& s, CommandSender& sender, const std::string& args) {
    for (auto& c : s.clients)
        if (c->name.find(args) != std::string::npos)
            sender.reply(std::to_string(c->id) + " : " + c->name);
}

void findAddresses(KorvakServer& s, CommandSender& sender, const std::string& args) {
    for (auto& c : s.clients)
        if (c->name.find(args) != std::string::npos)
            sender.reply(dottedQuad(c->peerAddress) + " : " + c->name);
}

void event(KorvakServer& s, CommandSender&, const std::string& args) { s.worldEvent(args); }

void disableKills(KorvakServer& s, CommandSender&, const std::string&) {
    s.worldEvent("disablekill");
    s.world.killsDisabled = true;
}

void enableKills(KorvakServer& s, CommandSender&, const std::string&) {
    s.worldEvent("enablekill");
    s.world.killsDisabled = false;
}

struct AdminCommand {
    const char* word;
    void (*run)(KorvakServer&, CommandSender&, const std::string&);
    const char* arguments;  // as "help" shows them
    const char* what;       // one line for "help"
    // A moderation word: in chat only where server.cfg has moderation=1.
    bool moderation = false;
};

// Matched whole and byte for byte, first entry first.
constexpr AdminCommand kAdminCommands[] = {
    {"ann", announce, "TEXT", "announcement to every connected client"},
    {"announce", announce, "TEXT", "the same"},
    {"weather", setWeather, "NUMBER", "sets the weather now"},
    {"kick", kickCommand, "ID [REASON] | NAME", "ends a player's connection"},
    {"ban", banCommand, "ID [REASON] | NAME", "kicks and refuses the name at later logins"},
    {"banlist", banList, "", "every ban: key: reason (the console: when made, by whom, until when)"},
    {"unban", unban, "KEY", "lifts the ban of KEY as banlist shows it"},
    {"tempban", tempbanCommand, "ID|NAME DURATION [REASON]",
     "kicks and bans a connected player for DURATION (90s, 30m, 12h, 7d, 2w, perm)", true},
    {"banname", bannameCommand, "NAME [DURATION] [REASON]",
     "bans a name, connected or not; kicks who has it", true},
    {"banip", banipCommand, "ADDRESS[/BITS] [DURATION] [REASON]",
     "bans an address or a range (/8 to /32); kicks who is inside", true},
    {"mute", muteCommand, "ID|NAME DURATION [REASON]",
     "the player's chat lines and whispers reach nobody for DURATION", true},
    {"unmute", unmuteCommand, "NAME", "lifts the mute of NAME", true},
    {"mutes", mutesCommand, "", "every mute: name: reason | by whom | until when", true},
    {"lockouts", lockoutsCommand, "", "addresses locked for failed password logins", true},
    {"unlock", unlockCommand, "ADDRESS", "lifts the login lock of ADDRESS", true},
    {"uid", findIds, "PART-OF-NAME", "ID : NAME of the matching connections"},
    {"ip", findAddresses, "PART-OF-NAME", "ADDRESS : NAME of the matching connections"},
    {"event", event, "TEXT", "world event for every logged-in player"},
    {"disablekill", disableKills, "", "world event disablekill; kills stop counting"},
    {"enablekill", enableKills, "", "world event enablekill; kills count again"},
};

// A player's client as the sender: replies are text lines to it.
class ClientSender : public CommandSender {
public:
    ClientSender(KorvakServer& server, Client& client) : server_(server), client_(client) {}
    const std::string& name() const override { return client_.name; }
    std::int32_t language() const override { return client_.language; }
    void reply(const std::string& line) override { server_.sendTextLine(client_, line, 0); }

private:
    KorvakServer& server_;
    Client& client_;
};

}  // namespace

bool KorvakServer::handleAdminCommand(Client& client, const std::string& word,
                                      const std::string& args) {
    if (staff.on) {
        switch (checkStaffChatWord(*this, client, word, args)) {
        case StaffChatWord::notStaffs: return false;
        case StaffChatWord::refused: return true;
        case StaffChatWord::allowed: break;
        }
    } else if (!client.isAdmin) {
        return false;
    }
    ClientSender sender(*this, client);
    return runAdminCommand(sender, word, args);
}

bool KorvakServer::runAdminCommand(CommandSender& sender, const std::string& word,
                                   const std::string& args) {
    listCache.clear();  // a command may change what a player list shows
    for (const auto& command : kAdminCommands) {
        if (word == command.word) {
            // Without moderation=1 an administrator's moderation word is a
            // chat line like any other: logged, and nothing more.
            // With a staff, the role decides instead.
            if (command.moderation && !sender.isOperator() && settings.moderation == 0 && !staff.on)
                return true;
            command.run(*this, sender, args);
            return true;
        }
    }
    return false;
}

std::vector<CommandUsage> adminCommandUsage() {
    std::vector<CommandUsage> out;
    for (const auto& command : kAdminCommands)
        out.push_back({command.word, command.arguments, command.what});
    return out;
}
