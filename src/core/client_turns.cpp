// Which clients get a processing turn in a pass that follows work. A
// client's turn does three things: its frames, its timers (player list, key
// reminder, silence kick, end of a stalled kick) and nothing else. So a
// client needs a turn only in a pass in which it received bytes or one of
// its timers can be due, and the time of the earliest such pass is known
// when its turn ends: it is booked in a heap, and a pass takes what is due.
#include <algorithm>

#include "core/korvak_server.h"
#include "net/nearly_sorted.h"

namespace {

// The first time t at which `t - last > period` holds as the turn reads it
// (unsigned): at once when last lies ahead of now.
std::uint64_t firstPast(std::uint64_t last, std::uint64_t period, std::uint64_t now) {
    return now < last ? now : last + period + 1;
}

// Turns given in a pass before the clock is read again; so many are always
// given, however long the pass has already run.
constexpr std::size_t kTurnsBeforeTimeCheck = 64;
// From this long into a pass, ms, the turns not yet given wait for the next.
constexpr std::uint64_t kTurnsTimeMs = 40;

}  // namespace

void KorvakServer::scheduleTurn(Client& client, std::uint64_t now) {
    std::uint64_t others = client.closing ? firstPast(client.kickedAt, kStalledKickTimeout, now)
                                          : firstPast(client.lastActivity, kSilenceTimeout, now);
    if (!client.loggedIn) {
        turnBooking.book(client, others, now);
        return;
    }
    others = std::min(others, firstPast(client.lastKeySent, kKeyReminderPeriod, now));
    // Past 2000 ms every pass draws whether the list goes now: the client
    // gets a turn in each pass until it has gone, one that only draws while
    // nothing else can be due (listDrawTurn).
    const std::uint64_t list = firstPast(client.lastStateSent, kPlayerListPeriod, now);
    if (list <= now && now < others)
        turnBooking.bookListDraw(client, now, TurnScheduler::ListDraw{others, client.lastStateSent});
    else
        turnBooking.book(client, std::min(others, std::max(list, now)), now);
}

// The turn of a client booked with bookListDraw, given without a look at
// the client unless its list goes: with no input and no other timer due,
// processClient would only draw. False when it must be a whole turn.
//
// What it leaves out is the same as what processClient would do: its frames
// are none, and its kick-line count starts again with the first kick after
// its place in the list, as kick() starts it. The other timers only move
// later between a booking and its turn (a state update, a reload, a kick),
// so one not yet due by the booking's reckoning is not due.
bool KorvakServer::listDrawTurn(const TurnScheduler::Due& turn) {
    const TurnScheduler::ListDraw draw = turnBooking.listDraw(turn.slot);
    const std::uint64_t now = clock.nowMs();
    if (now >= draw.othersDue || now - draw.lastList <= kPlayerListPeriod) return false;
    if (listGoes(now - draw.lastList)) {
        sendPlayerList(*turn.client);
        turn.client->lastStateSent = now;
        scheduleTurn(*turn.client, now);
    } else {
        turnBooking.bookListDraw(turn, now, draw);
    }
    return true;
}

void KorvakServer::bookTurns(Client& client) {
    turnBooking.add(client);
    wakeNow(client);
}

void KorvakServer::bookAdoptedTurns(Client& client) {
    turnBooking.add(client);
    // Ten thousand connections taken over at once would otherwise all have
    // their turn in the new process's first pass, each finding nothing due.
    if (client.inBuffer.size() > client.inConsumed)
        wakeNow(client);
    else
        scheduleTurn(client, clock.nowMs());
}

void KorvakServer::wakeNow(Client& client) { turnBooking.wake(client); }

void KorvakServer::processTurns(const std::vector<Client*>& received, bool everyClient) {
    const std::uint64_t now = clock.nowMs();
    // A turn booked in this pass waits for the next one, even at the same
    // clock reading.
    turnBooking.takeDue(now, turnList);
    if (everyClient) {
        const std::size_t n = clients.size();
        for (std::size_t i = 0; i < n; ++i) processClient(*clients[i]);
        return;
    }
    // In client-list order, as both come, one turn for a client with input
    // and a turn due: a whole one.
    const std::size_t dueCount = turnList.size();
    for (Client* c : received) turnList.push_back(TurnScheduler::Due{c->listing.order, c, 0, false});
    if (dueCount != 0 && dueCount != turnList.size()) {
        using Due = TurnScheduler::Due;
        sortNearlySorted(turnList, dueCount, turnScratch, [](const Due& a, const Due& b) { return a.order < b.order; });
        std::size_t kept = 0;
        for (const Due& d : turnList) {
            if (kept != 0 && turnList[kept - 1].order == d.order)
                turnList[kept - 1].listDraw = false;
            else
                turnList[kept++] = d;
        }
        turnList.resize(kept);
    }
    // A pass that has run past its share of time leaves the turns it has not
    // given for the next pass, first in line there: a storm of thousands of
    // logins spreads over several passes instead of holding every client's
    // timers in one. Their frames wait in their buffers, in order.
    const std::size_t n = turnList.size();
    std::size_t given = 0;
    // While the pass gives turns, a connection has ended only when its end
    // waits for a later pass; without such ends a list draw need not look.
    const bool endsWait = endsWaiting() != 0;
    for (std::size_t i = 0; i < n; ++i) {
        const TurnScheduler::Due& d = turnList[i];
        Client& c = *d.client;
        // Ended, its end waiting for a later pass: nothing more to do for it.
        if ((endsWait || !d.listDraw) && c.closeCause != CloseCause::open) continue;
        if (given >= kTurnsBeforeTimeCheck && given % kTurnsBeforeTimeCheck == 0 &&
            clock.nowMs() - passStartMs >= kTurnsTimeMs) {
            for (std::size_t j = i; j < n; ++j)
                if (turnList[j].client->closeCause == CloseCause::open) wakeNow(*turnList[j].client);
            ++deferredTurnPasses;
            return;
        }
        ++given;
        if (d.listDraw && listDrawTurn(d)) continue;
        processClient(c);
    }
}
