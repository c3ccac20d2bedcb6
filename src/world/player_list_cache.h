// The player lists of one processing step, kept so that the recipients of a
// room who would get the same bytes share one build, and the room index
// they are built from, kept up to date where a client comes, goes or
// changes its room, so that finding a room's members never scans every
// client.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/buffered_socket.h"
#include "net/packet_writer.h"

struct Client;

struct PlayerListCache {
    struct Room {
        std::string key;                     // variant bytes, then the realm
        std::vector<Client*> members;  // in client-list order
        PacketWriter list[2];                // by the recipients' authOk
        bool built[2] = {false, false};
        // Where a built list stopped because the next entry would not fit:
        // the client-list order of that member (the largest order when
        // every entry fit). Members later than it cannot change the
        // entries, only the count, which is written again at each use.
        std::uint64_t cutAt[2] = {0, 0};
        // A long list's entries (the payload past its type and count),
        // shared by the queues it was given to; made at its first use after
        // a build. A new build starts a new one, so what was queued before
        // keeps the bytes it was given.
        SharedBytes entries[2];
        void unbuild() { built[0] = built[1] = false; }
        // Member c came, went or changed a listed field.
        void changed(const Client& c);
    };

    // Variant bytes, then the realm: equal keys, equal rooms.
    static void roomKey(std::string& key, const Client& c);

    // The processing step the lists belong to; 0 = none. Anything that may
    // change a listed field of clients it cannot name (an administrator
    // command, a handover) calls clear(); a change to one client's listed
    // fields calls touch().
    std::uint64_t step = 0;
    std::unordered_map<std::string, Room> rooms;  // by room key
    std::vector<Room*> builtRooms;  // rooms with a list built in `step`
    std::string key;                // reused for look-ups

    // While the server follows work the lists are kept from step to step
    // until something may have changed a listed field: stale says so.
    bool stale = true;

    void clear() {
        step = 0;
        stale = true;
    }

    // A client joins the list (accepted or taken over) or leaves it.
    void joined(Client& c);
    void left(const Client& c);
    // Whoever changes a client's realm or variant calls this; the move is
    // made at the next use of the index.
    void roomsChanged(Client& c) { moved_.push_back(&c); }
    // A listed field of this client changed: its room's lists go.
    void touch(const Client& c);
    // The next use indexes every client again (a handover's new list).
    void indexAgain() {
        indexAll_ = true;
        clear();
    }

    // Brings the index in step with the clients: the moves reported, or
    // every client when the index lost track of the list. `verify` also
    // compares every client with its room (a small server does, so a
    // change nobody reported is found too).
    template <typename Clients>
    void update(const Clients& clients, bool verify);

private:
    void applyMoves();
    void place(Client& c, Room*& at);
    void takeOut(const Client& c, Room* room);

    // The room each indexed client is listed in; nullptr until placed.
    std::unordered_map<const Client*, Room*> roomOf_;
    // Clients whose room may have changed since the last update. Entries
    // are looked up in roomOf_ before use, so one that left meanwhile is
    // passed over.
    std::vector<Client*> moved_;
    bool indexAll_ = true;
};

template <typename Clients>
void PlayerListCache::update(const Clients& clients, bool verify) {
    if (!indexAll_ && roomOf_.size() == clients.size() && verify) {
        for (const auto& c : clients) {
            auto it = roomOf_.find(c.get());
            if (it == roomOf_.end()) {
                indexAll_ = true;
                break;
            }
            roomKey(key, *c);
            if (it->second == nullptr || it->second->key != key) moved_.push_back(c.get());
        }
    }
    if (indexAll_ || roomOf_.size() != clients.size()) {
        for (Room* r : builtRooms) r->unbuild();
        builtRooms.clear();
        rooms.clear();
        roomOf_.clear();
        moved_.clear();
        for (const auto& c : clients) {
            roomKey(key, *c);
            Room& room = rooms[key];
            if (room.members.empty()) room.key = key;
            room.members.push_back(c.get());
            roomOf_[c.get()] = &room;
        }
        indexAll_ = false;
        return;
    }
    applyMoves();
}
