// The figures of the running server that "status" and the metrics file
// report, taken in one walk over the clients.
#pragma once

#include <cstdint>

class KorvakServer;

struct ServerFigures {
    std::uint64_t connections = 0;
    std::uint64_t loggedIn = 0;
    std::uint64_t registered = 0;     // of those logged in
    std::uint64_t rooms = 0;          // realms with a logged-in player, the common room included
    std::uint64_t duelsRunning = 0;
    std::uint64_t outputQueued = 0;   // bytes waiting in the clients' output buffers
    std::uint64_t uptimeSeconds = 0;
};

ServerFigures takeFigures(KorvakServer& server);
