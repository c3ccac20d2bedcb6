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
        std::vector<TKorvakContext*> members;  // in client-list order
        PacketWriter list[2];                        // by the recipients' authOk
        bool built[2] = {false, false};
    };
    // A client as it was when the rooms were indexed.
    struct Indexed {
        const TKorvakContext* client = nullptr;
        std::int32_t variant = 0;
        std::string realm;
    };

    // The processing step the lists belong to; 0 = none. Anything that may
    // change a listed field (a frame other than a state update, a token
    // result that flips, a UDP association, an administrator command, a
    // handover) calls clear().
    std::uint64_t step = 0;
    std::unordered_map<std::string, Room> rooms;  // by room key
    // The index is kept from step to step while the client list and every
    // client's room stay as they were.
    std::vector<Indexed> indexed;
    std::vector<Room*> builtRooms;  // rooms with a list built in `step`
    std::string key;                // reused for look-ups

    // Set when a client may have changed its room (realm or variant); the
    // next use indexes the rooms again, as it does when the client list
    // changed. A server that walks
    // every client also compares each client with the index, so a change
    // nobody reported is found there too.
    bool membersChanged = true;
    std::uint64_t listChanges = 0;  // the client list's changes when indexed

    // While the server follows work the lists are kept from step to step
    // until something may have changed a listed field: stale says so.
    bool stale = true;

    void clear() {
        step = 0;
        stale = true;
    }
    // Whoever changes a client's realm or variant calls this.
    void roomsChanged() {
        membersChanged = true;
        step = 0;
    }
};
