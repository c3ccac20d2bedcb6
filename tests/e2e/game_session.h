// A game session against the shipped binary, from the clients' side:
// players that log in, keep their token chains in step with state updates
// sent in the background, and match what they receive. Every wait is
// bounded.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/message_types.h"
#include "e2e/server_process.h"
#include "support/test_server.h"

namespace e2e {

using support::Bytes;
using support::Msg;
using support::TestClient;
using support::loginPayload;
using support::nextLink;
using support::statePayload;
using support::stringOf;

constexpr std::uint16_t kPort = 25252;
// State updates go out this often, well inside the 10-second silence limit.
constexpr auto kKeepAlivePeriod = std::chrono::milliseconds(700);

using ChildServer = ServerProcess;

inline std::int32_t readI32(const Bytes& b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
    return static_cast<std::int32_t>(v);
}

// The text of a text-line frame (type 4, kind 0), or "" for any other.
inline std::string lineText(const Bytes& f) {
    if (f.size() < 3 || f[0] != kServerText || f[1] != 0 || f.size() < 3u + f[2]) return "";
    return std::string(f.begin() + 3, f.begin() + 3 + f[2]);
}

// One game client: its connection, its place in the token chain and
// everything it has received.
struct Player {
    std::unique_ptr<TestClient> conn;
    std::int32_t id = 0;
    std::array<std::uint8_t, 20> chain{};
    bool loggedIn = false;
    std::vector<Bytes> frames;
    std::vector<SteadyClock::time_point> arrivals;  // when each frame was seen
    std::size_t cursor = 0;  // frames before it are matched or passed over
};

class Session {
public:
    explicit Session(ChildServer& server) : server_(server) {}

    // The process that was started may end while another serves on (an
    // upgrade): waits then run to their end.
    bool serverMayEnd = false;

    // Pumps until pred holds or the wait is over.
    bool waitUntil(const std::function<bool()>& pred) {
        auto deadline = SteadyClock::now() + kWait;
        for (;;) {
            pump();
            if (pred()) return true;
            if (SteadyClock::now() > deadline || (!serverMayEnd && !server_.running())) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Waits for a frame after p's cursor that satisfies pred, and moves the
    // cursor behind it.
    bool waitFrame(Player& p, const std::function<bool(const Bytes&)>& pred) {
        return waitUntil([&] {
            for (std::size_t i = p.cursor; i < p.frames.size(); ++i) {
                if (pred(p.frames[i])) {
                    p.cursor = i + 1;
                    return true;
                }
            }
            return false;
        });
    }
    bool waitFrame(Player& p, const Bytes& exact) {
        return waitFrame(p, [&](const Bytes& f) { return f == exact; });
    }
    bool waitLine(Player& p, const std::string& text) {
        return waitFrame(p, [&](const Bytes& f) { return lineText(f) == text; });
    }
    bool waitOutput(const std::string& text) {
        return waitUntil([&] { return server_.output.find(text) != std::string::npos; });
    }

    // Connects, logs in and reads the login acceptance.
    // A variant of 0x1A2B is the main client's of the test configuration,
    // whose kills count for the player records.
    bool join(Player& p, const std::string& name, const std::string& hash, std::int32_t side,
              std::int32_t variant = 0) {
        p = Player{};
        p.conn = std::make_unique<TestClient>(kPort);
        players_.push_back(&p);
        p.conn->sendPayload(loginPayload(name, hash, 100, 0, side, 7, 4000, variant));
        if (!waitFrame(p, [](const Bytes& f) { return f[0] == kServerLoginAccepted; })) return false;
        const Bytes& accepted = p.frames[p.cursor - 1];
        if (accepted.size() != 29) return false;
        p.id = readI32(accepted, 1);
        std::copy(accepted.begin() + 5, accepted.begin() + 25, p.chain.begin());
        p.loggedIn = true;
        return true;
    }

    void say(Player& p, const std::string& text) {
        p.conn->sendPayload(Msg().byte(kClientChat).str(text));
    }

    // A kill report from the victim p naming the killer, with the next link.
    void reportKill(Player& p, std::int32_t killerId) {
        auto link = nextLink(p.chain);
        p.conn->sendPayload(Msg().byte(kClientKill).i32(killerId).raw(Bytes(link.begin(), link.end())));
    }

private:
    void pump() {
        server_.readOutput();
        const bool keepAlive = SteadyClock::now() - lastKeepAlive_ > kKeepAlivePeriod;
        for (Player* p : players_) {
            if (!p->conn) continue;
            p->conn->drain();
            for (auto& f : p->conn->inbox) {
                if (f.empty()) continue;
                p->frames.push_back(std::move(f));
                p->arrivals.push_back(SteadyClock::now());
            }
            p->conn->inbox.clear();
            if (p->conn->closed()) p->loggedIn = false;
            if (keepAlive && p->loggedIn) p->conn->sendPayload(statePayload(p->chain));
        }
        if (keepAlive) lastKeepAlive_ = SteadyClock::now();
    }

    ChildServer& server_;
    std::vector<Player*> players_;
    SteadyClock::time_point lastKeepAlive_{};
};

inline Bytes duelStatus(const std::string& name, std::uint8_t status, std::int32_t value) {
    return Msg().byte(kServerDuelStatus).str(name).byte(status).i32(value);
}

inline bool listsPlayer(const Bytes& f, const std::string& name) {
    return f[0] == kServerPlayerList && f.size() >= 5 && readI32(f, 1) == 2 &&
           stringOf(f).find(static_cast<char>(name.size()) + name) != std::string::npos;
}


}  // namespace e2e
