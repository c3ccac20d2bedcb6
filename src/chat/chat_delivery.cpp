#include "chat/chat_delivery.h"

#include "chat/text_filter.h"
#include "core/korvak_server.h"
#include "game/server_config.h"
#include "game/text_constants.h"
#include "moderation/duration.h"

namespace {

// Clan tag, coloured name and coloured colon that start a room line.
std::string roomLinePrefix(const TKorvakContext& sender) {
    std::string line;
    if (!sender.clanTag.empty()) line += colour::clan + sender.clanTag + " ";
    line += sender.isAdmin ? colour::admin : colour::player;
    line += sender.name;
    line += sender.side > 127 ? colour::colonHigh : colour::colonLow;
    line += ':';
    line += colour::text;
    line += ' ';
    return line;
}

void toRoom(KorvakServer& server, TKorvakContext& sender, const std::string& text) {
    const std::string line = roomLinePrefix(sender) + text;
    for (TKorvakContext* other : server.roomMembers(sender))
        server.sendTextLine(*other, line, sender.nameHash);
    // The log (a subscriber) keeps the whole line even where the copies
    // were cut to 255 bytes.
    events::ChatLine event;
    event.id = sender.id;
    event.name = sender.name;
    event.realm = sender.realm;
    event.text = text;
    event.line = line;
    server.events.emit(event);
    ++server.counters.chatLines;
}

void toTarget(KorvakServer& server, TKorvakContext& sender, TKorvakContext& target,
              const std::string& text) {
    server.sendTextLine(target, colour::whisper + ("[From] " + sender.name) + ": " + text,
                        target.nameHash);
    server.sendTextLine(sender, colour::whisper + ("[To] " + target.name) + ": " + text,
                        sender.nameHash);
    target.lastWhisperFrom = sender.id;  // the way back for "r"
    events::Whisper event;
    event.id = sender.id;
    event.name = sender.name;
    event.toId = target.id;
    event.to = target.name;
    event.text = text;
    server.events.emit(event);
}

void toClan(KorvakServer& server, TKorvakContext& sender, const std::string& text) {
    const std::string line = colour::clan + sender.clanTag + " " + sender.name + ": " + text;
    for (auto& c : server.clients)
        if (c->clanTag == sender.clanTag) server.sendTextLine(*c, line, sender.nameHash);
    events::ClanLine event;
    event.id = sender.id;
    event.name = sender.name;
    event.clan = sender.clanTag;
    event.text = text;
    event.line = line;
    server.events.emit(event);
}

// A muted sender's line reaches nobody, the sender neither: it only goes
// to the log (and whoever else listens), marked muted. The sender is told
// why now and then.
void toNobody(KorvakServer& server, ChatKind kind, TKorvakContext& sender,
              TKorvakContext* target, const std::string& key, const moderation::Mute& mute,
              const std::string& text) {
    switch (kind) {
    case ChatKind::room: {
        const std::string line = roomLinePrefix(sender) + text;
        events::ChatLine event;
        event.id = sender.id;
        event.name = sender.name;
        event.realm = sender.realm;
        event.text = text;
        event.line = line;
        event.muted = true;
        server.events.emit(event);
        break;
    }
    case ChatKind::whisper: {
        events::Whisper event;
        event.id = sender.id;
        event.name = sender.name;
        event.toId = target->id;
        event.to = target->name;
        event.text = text;
        event.muted = true;
        server.events.emit(event);
        break;
    }
    case ChatKind::clan: {
        const std::string line = colour::clan + sender.clanTag + " " + sender.name + ": " + text;
        events::ClanLine event;
        event.id = sender.id;
        event.name = sender.name;
        event.clan = sender.clanTag;
        event.text = text;
        event.line = line;
        event.muted = true;
        server.events.emit(event);
        break;
    }
    }
    if (!server.mutes.noticeDue(key, server.clock.nowMs())) return;
    if (mute.until == 0) {
        server.sendTextLine(sender, server.text(sender, txt::mutedForGood), 0);
        return;
    }
    const std::int64_t left = mute.until - server.clock.unixMs() / 1000;
    server.sendTextLine(sender,
                        server.text(sender, txt::mutedFor) +
                            moderation::formatDuration(static_cast<std::uint64_t>(left > 1 ? left : 1)),
                        0);
}

}  // namespace

void deliverChat(KorvakServer& server, ChatKind kind, TKorvakContext& sender,
                 TKorvakContext* target, std::string text) {
    // Before the filter: a line that goes nowhere draws no random number.
    if (kind == ChatKind::clan && sender.clanTag.empty()) return;
    if (kind == ChatKind::whisper && !target) return;
    // Costs nothing while nobody is muted. A muted line is kept unfiltered
    // for the moderators who read the log.
    if (!server.mutes.empty()) {
        const std::string key = server.config.translate(sender.name);
        if (const moderation::Mute* mute = server.mutes.find(key, server.clock.unixMs() / 1000))
            return toNobody(server, kind, sender, target, key, *mute, text);
    }
    filterText(text, server.config, server.random);
    switch (kind) {
    case ChatKind::room: toRoom(server, sender, text); return;
    case ChatKind::whisper: toTarget(server, sender, *target, text); return;
    case ChatKind::clan: toClan(server, sender, text); return;
    }
}

void deliverOperatorLine(KorvakServer& server, const std::string& name, const std::string& text,
                         std::string_view source) {
    const std::string line = colour::admin + name + colour::colonHigh + ":" + colour::text + " " + text;
    for (auto& c : server.clients)
        if (c->loggedIn && c->realm.empty()) server.sendTextLine(*c, line, 0);
    events::ChatLine event;
    event.name = name;
    event.text = text;
    event.line = line;
    event.source = source;
    server.events.emit(event);
    ++server.counters.chatLines;
}
