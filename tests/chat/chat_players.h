// Fixture pieces shared by the chat tests: players set up directly as
// logged in (so nothing here depends on login), and the text lines they
// receive.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/message_types.h"
#include "support/test_server.h"

namespace chat_test {

// A text line (type 4, kind 0) as a client received it.
struct Line {
    std::string text;
    std::int32_t value = 0;
    bool operator==(const Line& o) const { return text == o.text && value == o.value; }
};

inline std::ostream& operator<<(std::ostream& os, const Line& l) {
    return os << testing::PrintToString(l.text) << " (" << l.value << ")";
}

// The text lines among the frames, in order; other frames are skipped.
inline std::vector<Line> textLines(const std::vector<support::Bytes>& frames) {
    std::vector<Line> out;
    for (const support::Bytes& f : frames) {
        if (f.size() < 3 || f[0] != 4 || f[1] != 0) continue;
        std::size_t n = f[2];
        Line l;
        l.text.assign(f.begin() + 3, f.begin() + 3 + static_cast<std::ptrdiff_t>(n));
        for (std::size_t k = 0; k < 4; ++k)
            l.value |= static_cast<std::int32_t>(static_cast<std::uint32_t>(f[3 + n + k]) << (8 * k));
        out.push_back(l);
    }
    return out;
}

// Connects one more client and makes it a logged-in player named `name` on
// the high side, with a name hash that tells the players apart.
inline Client& addLoggedIn(support::TestServer& ts,
                                   std::vector<std::unique_ptr<support::TestClient>>& sockets,
                                   const std::string& name) {
    // The first tick's announcement goes out before anyone is here.
    if (sockets.empty()) ts.tick();
    sockets.push_back(ts.connect());
    Client& c = ts.context(sockets.size() - 1);
    c.loggedIn = true;
    ts.server().nameClient(c, name);
    c.side = 200;
    c.nameHash = 1000 + static_cast<std::int32_t>(sockets.size());
    return c;
}

// What each connection received over a few passes, leaving out the frames
// of the periodic state relay (player lists and key reminders).
inline std::vector<std::vector<support::Bytes>> receivedWithoutRelay(
    support::TestServer& ts, std::vector<std::unique_ptr<support::TestClient>>& conns) {
    std::vector<std::vector<support::Bytes>> out(conns.size());
    for (int pass = 0; pass < 5; ++pass) {
        ts.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (std::size_t i = 0; i < conns.size(); ++i)
            for (auto& f : conns[i]->takeFrames())
                if (f[0] != kServerPlayerList && f[0] != kServerKey) out[i].push_back(f);
    }
    return out;
}

}  // namespace chat_test
