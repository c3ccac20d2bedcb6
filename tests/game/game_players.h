// Shared by the medal, kill and duel tests: clients that are set up as
// logged-in players by writing their context directly, the client side of
// their token chains, and what they received in readable form.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "net/packet_reader.h"
#include "settings/server_config.h"
#include "support/test_server.h"

namespace gametest {

using support::Bytes;
using support::Msg;

// Colour escapes as the server writes them.
inline const std::string C01 = "\x11\x01";
inline const std::string C03 = "\x11\x03";
inline const std::string C6C = "\x11\x6C";

struct Player {
    std::unique_ptr<support::TestClient> client;
    Client* ctx = nullptr;
    std::array<std::uint8_t, 20> chain{};  // the client's copy of authChain

    Client& operator*() const { return *ctx; }
    Client* operator->() const { return ctx; }
    // The token of the next type 2, 4 or 5 message.
    Bytes nextToken() {
        auto link = support::nextLink(chain);
        return Bytes(link.begin(), link.end());
    }
};

struct PlayerSetup {
    std::string name;
    std::int32_t side = 200;
    bool registered = false;
    std::int32_t language = 0;
};

// Connects a client and makes it a logged-in player; a registered one also
// gets its player record, as its login would have made it.
inline Player join(support::TestServer& ts, const PlayerSetup& setup) {
    Player p;
    p.client = ts.connect();
    p.ctx = ts.server().clients.back().get();
    p.ctx->loggedIn = true;
    ts.server().nameClient(*p.ctx, setup.name);
    p.ctx->side = setup.side;
    p.ctx->registered = setup.registered;
    p.ctx->language = setup.language;
    p.ctx->clientVariant = static_cast<std::int32_t>(ts.config.mainVariant);
    const std::string key = ts.config.translate(setup.name);
    if (setup.registered && !ts.server().kept.records().count(key))
        support::loadRecord(ts.server(), key);
    p.chain = p.ctx->authChain;
    return p;
}

// One received frame in words; player lists and key reminders are left out
// because they arrive on their own timers.
inline std::string describe(const Bytes& f) {
    PacketReader r(f.data(), f.size());
    const std::uint8_t type = r.readByte();
    switch (type) {
        case 3: {
            const int flag = r.readByte();
            return "kick " + std::to_string(flag) + " " + r.readString();
        }
        case 4: {
            const int kind = r.readByte();
            std::string s = r.readString();
            const std::int32_t value = r.readInt();
            return (kind ? "announce " : "line ") + s + (value ? " #" + std::to_string(value) : "");
        }
        case 7: return "event " + r.readString();
        case 8: {
            std::string name = r.readString();
            const int status = r.readByte();
            return "duel " + name + " " + std::to_string(status) + " " + std::to_string(r.readInt());
        }
        case 9: {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(r.readInt()));
            return std::string("medal ") + hex;
        }
        default: return "type " + std::to_string(type);
    }
}

// Everything the player received since the last call, but player lists and
// key reminders.
inline std::vector<std::string> received(support::TestServer& ts, Player& p) {
    if (!p.client) return {};  // gone
    auto connected = [&] {
        for (const auto& c : ts.server().clients)
            if (c.get() == p.ctx) return true;
        return false;
    };
    // A kicked player is removed once its output has gone.
    if (p.ctx) ts.pumpUntil([&] { return !connected() || p.ctx->outBuffer.empty(); });
    if (!connected()) p.ctx = nullptr;
    std::vector<std::string> out;
    for (const Bytes& f : ts.framesAfterTicks(*p.client, 3))
        if (!f.empty() && f[0] != 2 && f[0] != 6) out.push_back(describe(f));
    return out;
}

// Hands the payload (type byte first) to its handler, as dispatch would.
inline void deliver(support::TestServer& ts, Player& from, const Bytes& payload) {
    PacketReader r(payload.data(), payload.size());
    const std::uint8_t type = r.readByte();
    if (type == 4) ts.server().handleKillReport(*from, r);
    if (type == 5) ts.server().handleMedalClaim(*from, r);
}

inline Bytes killReport(Player& victim, std::int32_t killerId) {
    return Msg().byte(4).i32(killerId).raw(victim.nextToken());
}

inline Bytes medalClaim(Player& claimer, std::int32_t code) {
    return Msg().byte(5).i32(code).raw(claimer.nextToken());
}

}  // namespace gametest
