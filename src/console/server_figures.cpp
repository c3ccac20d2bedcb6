/*
 * Counts the connections and duels afresh on each call into one ServerFigures, which the status
 * command and the metrics text both read.
 */
#include "console/server_figures.h"

#include <set>
#include <string>

#include "core/korvak_server.h"

ServerFigures takeFigures(KorvakServer& server) {
    ServerFigures f;
    std::set<std::string> realms;
    for (const auto& c : server.clients) {
        ++f.connections;
        f.outputQueued += queuedBytes(*c);
        // Connections still logging in count above, with their queued bytes, but not in the
        // players or rooms below.
        if (!c->loggedIn) continue;
        ++f.loggedIn;
        if (c->registered) ++f.registered;
        realms.insert(c->realm);
    }
    // The set holds each realm once: five players in two realms make two rooms.
    f.rooms = realms.size();
    for (const DuelRecord& d : server.duels)
        if (d.state == DuelState::running) ++f.duelsRunning;
    f.uptimeSeconds = (server.clock.nowMs() - server.startedAt) / 1000;
    return f;
}
