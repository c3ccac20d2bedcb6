// Players for the status tests: connections made logged-in players
// directly, so the figures do not depend on the login.
#pragma once

#include <memory>
#include <vector>

#include "support/test_server.h"

namespace http_test {

struct Player {
    const char* name;
    const char* realm;  // "" = the common room
    bool registered;
};

// Connects one client per player and makes it that player.
inline void addPlayers(support::TestServer& ts, std::vector<std::unique_ptr<support::TestClient>>& sockets,
                       const std::vector<Player>& players) {
    for (const Player& p : players) {
        sockets.push_back(ts.connect());
        Client& c = ts.context(sockets.size() - 1);
        c.loggedIn = true;
        c.name = p.name;
        c.realm = p.realm;
        c.registered = p.registered;
    }
}

}  // namespace http_test
