// The per-client side of the server: dispatch of frames by type, the
// client's timers, the kick, and what happens when a connection ends.
#include "net/frame.h"
#include "core/korvak_server.h"
#include "protocol/message_types.h"
#include "net/packet_writer.h"
#include "protocol/text_constants.h"

namespace {

// Repeated kicks of one client in one pass each write their lines, but only
// this many: one read of tiny bad frames could otherwise write hundreds of
// thousands of them, flooding the console and growing the chat log by
// megabytes for every connection until the next flush.
constexpr std::uint32_t kMaxKickLinesPerPass = 16;

std::string_view causeWord(KickCause cause) {
    switch (cause) {
    case KickCause::silence: return "silence";
    case KickCause::protocol: return "protocol";
    case KickCause::flood: return "flood";
    case KickCause::admin: return "admin";
    case KickCause::limit: return "limit";
    }
    return "protocol";
}

events::LogoutReason endReasonOf(KickCause cause) {
    switch (cause) {
    case KickCause::silence: return events::LogoutReason::timeout;
    case KickCause::limit: return events::LogoutReason::limit;
    default: return events::LogoutReason::kicked;
    }
}

}  // namespace

void KorvakServer::processClient(Client& client) {
    turnOrder = client.listing.order;
    client.kickLinesThisPass = 0;
    client.turn.kickLinesPass = stepsBegun();
    PacketReader reader;
    while (nextFrame(client, reader)) {
        std::uint8_t type = reader.readByte();
        // A login or a chat line (a realm, a clan, a variant) may change
        // what the sender's entry shows. The state update, the kill report
        // and the medal claim only change its token state, and say so when
        // they do; a handler that changes other clients' entries says so too.
        if (type == kClientLogin || type == kClientChat) listCache.touch(client);
        if (!client.loggedIn && type != kClientLogin) {
            kick(client, text(client, txt::logInFirst), KickKind::breach);
            continue;
        }
        switch (type) {
            case kClientLogin: login(client, reader); break;
            case kClientState: handleStateUpdate(client, reader); break;
            case kClientChat: handleChat(client, reader); break;
            case kClientKill: handleKillReport(client, reader); break;
            case kClientMedal: handleMedalClaim(client, reader); break;
            default: kick(client, text(client, txt::unknownMessage), KickKind::breach); break;
        }
    }
    compactInput(client);

    const std::uint64_t now = clock.nowMs();
    if (client.loggedIn) {
        if (listGoes(now - client.lastStateSent)) {
            sendPlayerList(client);
            client.lastStateSent = now;
        }
        if (client.loggedIn && now - client.lastKeySent > kKeyReminderPeriod) {
            sendKeyReminder(client);
            client.lastKeySent = now;
        }
    }
    if (client.closing) {
        // A kicked client that never reads would keep its kick message
        // undelivered for ever; end it like a failed connection.
        if (now - client.kickedAt > kStalledKickTimeout) client.closeCause = CloseCause::kickStalled;
    } else if (now - client.lastActivity > kSilenceTimeout) {
        kick(client, text(client, txt::timedOut), KickKind::refusal, KickCause::silence);
    }
    scheduleTurn(client, now);
}

bool KorvakServer::listGoes(std::uint64_t sinceLast) {
    // The first pass past 2000 ms plus a fresh draw of 0..511 for that
    // pass; before 2000 ms no draw can make it due, so none is drawn.
    if (sinceLast <= kPlayerListPeriod) return false;
    const auto r = static_cast<std::uint64_t>(random.next() & 511);
    return sinceLast > kPlayerListPeriod + r;
}

void KorvakServer::kick(Client& client, const std::string& reason, KickKind kind,
                        KickCause cause, std::string_view by, std::string_view stated) {
    const bool again = client.closing;
    if (!client.closing) {
        if (!loginRunning_) ++counters.kicks[static_cast<std::size_t>(cause)];
        client.endReason = loginRunning_ ? events::LogoutReason::refused : endReasonOf(cause);
        PacketWriter w;
        w.writeByte(kServerKick);
        w.writeByte(static_cast<std::uint8_t>(kind));
        w.writeString(reason);
        queueFrame(client, w);
        client.closing = true;
        client.kickedAt = clock.nowMs();
    }
    // The count runs from one of the client's turns to its next, as if it
    // had a turn in every pass: a kick given in a pass before its place in
    // the list counts with the previous pass.
    std::uint64_t pass = stepsBegun();
    if (processingStep != 0 && turnOrder < client.listing.order) pass -= 1;
    if (client.turn.kickLinesPass != pass) {
        client.turn.kickLinesPass = pass;
        client.kickLinesThisPass = 0;
    }
    if (client.kickLinesThisPass >= kMaxKickLinesPerPass) return;
    ++client.kickLinesThisPass;
    events.emit(events::Kick{client.id, client.name, reason,
                             loginRunning_ ? std::string_view("login") : causeWord(cause), by, stated,
                             again});
}

void KorvakServer::onDisconnect(Client& client) {
    turnBooking.remove(client);
    // The TCP layer's own ends for a resource bound are kicks too; a kick
    // that stalled was counted when it was given.
    if (endedForBound(client.closeCause))
        ++counters.kicks[static_cast<std::size_t>(KickCause::limit)];
    reportOutputEnd(client);
    uncountAddress(client);
    unindexClientId(client);
    events::LogoutReason reason = client.endReason;
    if (endedForBound(client.closeCause)) reason = events::LogoutReason::limit;
    // Taken over from a process that did not keep the reason.
    else if (client.closing && reason == events::LogoutReason::left) reason = events::LogoutReason::kicked;
    events.emit(events::Logout{client.id, client.name, reason, client.loggedIn});
    settleDuelsOnDisconnect(client);
    unindexClientName(client);
    dropUnattendedChallenges(client.name);
    listCache.left(client);
}
