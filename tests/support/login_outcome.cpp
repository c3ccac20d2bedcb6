#include "support/login_outcome.h"

#include "protocol/message_types.h"

namespace support {

std::string loginOutcome(TestServer& ts, const std::string& name, const std::string& password) {
    const std::size_t others = ts.server().clients.size();
    auto c = ts.connect();
    c->sendPayload(loginPayload(name, password.empty() ? "" : testPasswordHash(password)));
    std::string outcome = "no answer";
    for (int round = 0; round < 200; ++round) {
        for (const Bytes& f : ts.framesAfterTicks(*c, 2)) {
            if (f.empty()) continue;
            if (f[0] == kServerKick && f.size() >= 3) {
                outcome = "refused: " + std::string(f.begin() + 3, f.end());
                break;
            }
            if (f[0] == kServerLoginAccepted) {
                const std::string key = ts.config.translate(name);
                bool registered = false;
                for (const auto& client : ts.server().clients)
                    if (client->loggedIn && ts.config.translate(client->name) == key)
                        registered = client->registered;
                outcome = registered ? "registered" : "guest";
                break;
            }
        }
        if (outcome != "no answer") break;
    }
    // The connection goes (a refused one is gone already), so the name is
    // free for the next try.
    c.reset();
    ts.pumpUntil([&] { return ts.server().clients.size() <= others; });
    return outcome;
}

std::string refusedWith(TestServer& ts, int index) {
    return "refused: " + ts.server().languages.text(0, index);
}

}  // namespace support
