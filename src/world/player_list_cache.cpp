// The room index of the player lists: a client is placed in its room's
// member list (kept in client-list order) when it comes, moved when it
// reports a new realm or variant, and taken out when it goes; only the
// rooms it left or joined lose their built lists.
#include "world/player_list_cache.h"

#include <algorithm>

#include "world/client.h"

namespace {

bool earlier(const Client* a, const Client* b) {
    return a->listing.order < b->listing.order;
}

}  // namespace

void PlayerListCache::Room::changed(const Client& c) {
    for (int g = 0; g < 2; ++g)
        if (c.listing.order <= cutAt[g]) built[g] = false;
}

void PlayerListCache::roomKey(std::string& key, const Client& c) {
    key.assign(reinterpret_cast<const char*>(&c.clientVariant), sizeof c.clientVariant);
    key += c.realm;
}

void PlayerListCache::joined(Client& c) {
    if (indexAll_) return;  // the next update indexes everyone anyway
    roomOf_[&c] = nullptr;
    moved_.push_back(&c);
}

void PlayerListCache::left(const Client& c) {
    auto it = roomOf_.find(&c);
    if (it == roomOf_.end()) return;
    if (it->second != nullptr) takeOut(c, it->second);
    roomOf_.erase(it);
}

void PlayerListCache::touch(const Client& c) {
    auto it = roomOf_.find(&c);
    if (it == roomOf_.end()) {
        clear();  // not indexed yet: nothing says which lists it is in
        return;
    }
    if (it->second != nullptr) it->second->changed(c);
    // A client still to be placed makes its new room's lists go then.
}

void PlayerListCache::applyMoves() {
    for (Client* c : moved_) {
        auto it = roomOf_.find(c);
        if (it == roomOf_.end()) continue;  // left meanwhile
        roomKey(key, *c);
        if (it->second != nullptr && it->second->key == key) continue;
        if (it->second != nullptr) takeOut(*c, it->second);
        place(*c, it->second);
    }
    moved_.clear();
}

void PlayerListCache::place(Client& c, Room*& at) {
    // `key` holds c's room key.
    Room& room = rooms[key];
    if (room.members.empty()) room.key = key;
    room.members.insert(std::upper_bound(room.members.begin(), room.members.end(), &c, earlier), &c);
    room.changed(c);
    at = &room;
}

void PlayerListCache::takeOut(const Client& c, Room* room) {
    auto& m = room->members;
    auto pos = std::lower_bound(m.begin(), m.end(), &c, earlier);
    if (pos == m.end() || *pos != &c) pos = std::find(m.begin(), m.end(), &c);
    if (pos != m.end()) m.erase(pos);
    room->changed(c);
    if (!m.empty()) return;
    std::erase(builtRooms, room);
    // The map node goes with the room; copy the key first.
    const std::string roomKeyCopy = room->key;
    rooms.erase(roomKeyCopy);
}
