/*
 * Copies the server's figures into a StatusSnapshot in one walk over its clients, then renders
 * such a copy as JSON. Rendering reads nothing from the clients, so the two steps need not happen
 * together.
 */
#include "http/status_snapshot.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "core/korvak_server.h"
#include "events/json_writer.h"
#include "version/build_version.h"

StatusSnapshot takeStatusSnapshot(KorvakServer& server, bool showPlayers) {
    StatusSnapshot s;
    s.name = server.settings.serverName;
    s.uptimeSeconds = (server.clock.nowMs() - server.startedAt) / 1000;
    s.listShown = showPlayers;
    std::map<std::string, std::uint64_t> rooms;
    for (const auto& c : server.clients) {
        ++s.connections;
        // Not logged in yet: counted as a connection only. So registered never exceeds online,
        // which keeps the unsigned subtraction for guests in statusJson() from wrapping: 5 online
        // with 2 registered gives 3.
        if (!c->loggedIn) continue;
        ++s.online;
        if (c->registered) ++s.registered;
        // A realm's first player creates its entry at 0; the map also leaves the rooms in realm
        // order.
        ++rooms[c->realm];
        if (showPlayers) s.players.push_back({c->name, c->realm, c->registered});
    }
    for (const auto& [realm, players] : rooms) s.rooms.push_back({realm, players});
    std::sort(s.players.begin(), s.players.end(), [](const auto& a, const auto& b) {
        return std::tie(a.realm, a.name) < std::tie(b.realm, b.name);
    });
    return s;
}

std::string statusJson(const StatusSnapshot& s, TextEncoding encoding) {
    JsonWriter w(encoding);
    w.beginObject();
    w.field("name", s.name);
    w.field("version", buildVersion());
    w.field("commit", buildCommit());
    w.unsignedField("uptime_s", s.uptimeSeconds);
    w.unsignedField("connections", s.connections);
    w.key("players");
    w.beginObject();
    w.unsignedField("online", s.online);
    w.unsignedField("registered", s.registered);
    w.unsignedField("guests", s.online - s.registered);
    w.endObject();
    w.key("rooms");
    w.beginArray();
    for (const StatusSnapshot::Room& r : s.rooms) {
        w.beginObject();
        w.field("realm", r.realm);
        w.unsignedField("players", r.players);
        w.endObject();
    }
    w.endArray();
    // When names are hidden the key is left out altogether, so a reader can tell that from an
    // empty list with nobody online.
    if (s.listShown) {
        w.key("list");
        w.beginArray();
        for (const StatusSnapshot::Player& p : s.players) {
            w.beginObject();
            w.field("name", p.name);
            w.field("realm", p.realm);
            w.booleanField("registered", p.registered);
            w.endObject();
        }
        w.endArray();
    }
    w.endObject();
    std::string out = w.take();
    out += '\n';
    return out;
}
