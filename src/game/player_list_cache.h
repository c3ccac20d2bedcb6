// The player lists of one processing step, kept so that the recipients of a
// room who would get the same bytes share one build, and so that finding a
// room's members does not scan every client for every list.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/packet_writer.h"

struct TKorvakContext;

struct PlayerListCache {
    struct Room {
        std::vector<const TKorvakContext*> members;  // in client-list order
        PacketWriter list[2];                        // by the recipients' authOk
        bool built[2] = {false, false};
    };

    // The processing step the rooms were indexed in; 0 = nothing indexed.
    // Anything that may change a listed field empties the cache.
    std::uint64_t step = 0;
    std::unordered_map<std::string, Room> rooms;  // by roomKey
    std::string key;                              // reused for look-ups

    void clear() { step = 0; }
};
