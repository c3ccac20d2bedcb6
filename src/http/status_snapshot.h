// What the status server tells: the server's figures at one moment, taken
// by the loop and rendered once, so however many requests come, the loop
// walks its clients at most once a second for them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "events/text_encoding.h"

class KorvakServer;

struct StatusSnapshot {
    std::string name;  // server.cfg's serverName
    std::uint64_t uptimeSeconds = 0;
    std::uint64_t connections = 0;
    std::uint64_t online = 0;      // logged in
    std::uint64_t registered = 0;  // of those online
    struct Room {
        std::string realm;  // "" = the common room
        std::uint64_t players = 0;
    };
    std::vector<Room> rooms;  // rooms with a player, by realm
    struct Player {
        std::string name;
        std::string realm;
        bool registered = false;
    };
    bool listShown = false;        // httpShowPlayers: the names are told
    std::vector<Player> players;   // by realm, then name; empty unless listShown
};

StatusSnapshot takeStatusSnapshot(KorvakServer& server, bool showPlayers);

// The /status.json document.
std::string statusJson(const StatusSnapshot& s, TextEncoding encoding);

// The bodies the status server answers with, shared by every connection
// that sends one until the next snapshot replaces them.
struct StatusBodies {
    std::shared_ptr<const std::string> json;
    std::shared_ptr<const std::string> metrics;
};
