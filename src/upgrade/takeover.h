// The new binary's side of an upgrade: tells the old process it is ready,
// receives the state and the sockets, restores them into a server built
// with takeOver, reports, and waits for the word to go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/net.h"
#include "upgrade/handover_format.h"

class KorvakServer;

// How long the parts of a takeover took, ms, for the console line.
struct TakeoverTimes {
    std::uint64_t receiving = 0;  // from the state's announcement to its last byte
    std::uint64_t restoring = 0;  // reading it into the server
};

// Returns "" when the server now holds the old process's state and may
// serve; otherwise why not (the old process has been told and serves on).
// The listeners that live beside the server (the admin port's) and their
// sessions go to `listeners`.
std::string takeOver(KorvakServer& server, platform::SocketHandle channel, TakeoverTimes& times,
                     std::vector<CarriedListener>& listeners);
