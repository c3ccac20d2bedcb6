#include "chat/chat_delivery.h"

#include "chat/text_filter.h"
#include "core/korvak_server.h"
#include "game/text_constants.h"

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

}  // namespace

void deliverChat(KorvakServer& server, ChatKind kind, TKorvakContext& sender,
                 TKorvakContext* target, std::string text) {
    // Before the filter: a line that goes nowhere draws no random number.
    if (kind == ChatKind::clan && sender.clanTag.empty()) return;
    if (kind == ChatKind::whisper && !target) return;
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
