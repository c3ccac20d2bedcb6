#include "chat/chat_delivery.h"

#include "world/text_filter.h"
#include "core/korvak_server.h"
#include "settings/server_config.h"
#include "protocol/text_constants.h"
#include "moderation/duration.h"

namespace {

// Clan tag, coloured name and coloured colon that start a room line.
std::string roomLinePrefix(const Client& sender) {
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

std::string clanLine(const Client& sender, const std::string& text) {
    return colour::clan + sender.clanTag + " " + sender.name + ": " + text;
}

// Whether a line reached its recipients or a mute held it back.
enum class Delivery : unsigned char { delivered, heldBack };

// The events of a line; their views point into the sender and the strings
// passed, which outlive the emit.
events::ChatLine roomEvent(const Client& sender, const std::string& text,
                           const std::string& line, Delivery delivery) {
    events::ChatLine event;
    event.id = sender.id;
    event.name = sender.name;
    event.realm = sender.realm;
    event.text = text;
    event.line = line;
    event.muted = delivery == Delivery::heldBack;
    return event;
}

events::Whisper whisperEvent(const Client& sender, const Client& target,
                             const std::string& text, Delivery delivery) {
    events::Whisper event;
    event.id = sender.id;
    event.name = sender.name;
    event.toId = target.id;
    event.to = target.name;
    event.text = text;
    event.muted = delivery == Delivery::heldBack;
    return event;
}

events::ClanLine clanEvent(const Client& sender, const std::string& text,
                           const std::string& line, Delivery delivery) {
    events::ClanLine event;
    event.id = sender.id;
    event.name = sender.name;
    event.clan = sender.clanTag;
    event.text = text;
    event.line = line;
    event.muted = delivery == Delivery::heldBack;
    return event;
}

void toRoom(KorvakServer& server, Client& sender, const std::string& text) {
    const std::string line = roomLinePrefix(sender) + text;
    for (Client* other : server.roomMembers(sender))
        server.sendTextLine(*other, line, sender.nameHash);
    // The log (a subscriber) keeps the whole line even where the copies
    // were cut to 255 bytes.
    server.events.emit(roomEvent(sender, text, line, Delivery::delivered));
    ++server.counters.chatLines;
}

void toTarget(KorvakServer& server, Client& sender, Client& target,
              const std::string& text) {
    server.sendTextLine(target, colour::whisper + ("[From] " + sender.name) + ": " + text,
                        target.nameHash);
    server.sendTextLine(sender, colour::whisper + ("[To] " + target.name) + ": " + text,
                        sender.nameHash);
    target.lastWhisperFrom = sender.id;  // the way back for "r"
    server.events.emit(whisperEvent(sender, target, text, Delivery::delivered));
}

void toClan(KorvakServer& server, Client& sender, const std::string& text) {
    const std::string line = clanLine(sender, text);
    for (auto& c : server.clients)
        if (c->clanTag == sender.clanTag) server.sendTextLine(*c, line, sender.nameHash);
    server.events.emit(clanEvent(sender, text, line, Delivery::delivered));
}

// A muted sender's line reaches nobody, the sender neither: it only goes
// to the log (and whoever else listens), marked muted. The sender is told
// why now and then.
void toNobody(KorvakServer& server, ChatKind kind, Client& sender,
              Client* target, const std::string& key, const moderation::Mute& mute,
              const std::string& text) {
    switch (kind) {
    case ChatKind::room: {
        const std::string line = roomLinePrefix(sender) + text;
        server.events.emit(roomEvent(sender, text, line, Delivery::heldBack));
        break;
    }
    case ChatKind::whisper:
        server.events.emit(whisperEvent(sender, *target, text, Delivery::heldBack));
        break;
    case ChatKind::clan: {
        const std::string line = clanLine(sender, text);
        server.events.emit(clanEvent(sender, text, line, Delivery::heldBack));
        break;
    }
    }
    if (!server.kept.muteNoticeDue(key, server.clock.nowMs())) return;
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

void deliverChat(KorvakServer& server, ChatKind kind, Client& sender,
                 Client* target, std::string text) {
    // Before the filter: a line that goes nowhere draws no random number.
    if (kind == ChatKind::clan && sender.clanTag.empty()) return;
    if (kind == ChatKind::whisper && !target) return;
    // Costs nothing while nobody is muted. A muted line is kept unfiltered
    // for the moderators who read the log.
    if (!server.kept.mutes().empty()) {
        const std::string key = server.config.translate(sender.name);
        if (const moderation::Mute* mute =
                server.kept.mutes().find(key, server.clock.unixMs() / 1000))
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
