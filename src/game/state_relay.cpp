// The state update (a client's sign of life) and the two periodic messages
// that tell a client whom it plays with and which UDP key it must quote.
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "net/frame.h"
#include "core/korvak_server.h"
#include "protocol/text_constants.h"
#include "protocol/message_types.h"

namespace {

// A client sees the players of its own room and game variant.
bool sameRoom(const Client& a, const Client& b) {
    return a.realm == b.realm && a.clientVariant == b.clientVariant;
}

std::int32_t stringFieldSize(const std::string& s) {
    return 1 + (s.size() > 255 ? 255 : static_cast<std::int32_t>(s.size()));
}

// Bytes of one player-list entry: address, port, id, name, clan, side,
// login info, kills.
std::int32_t entrySize(const Client& c) {
    return 4 + 2 + 4 + stringFieldSize(c.name) + stringFieldSize(c.clanTag) + 4 + 4 + 4;
}

void writeEntry(PacketWriter& w, const Client& c) {
    // udpAddress is held in network order, so its bytes in memory are
    // already first octet first.
    std::uint8_t address[4];
    std::memcpy(address, &c.udpAddress, sizeof address);
    w.writeBytes(address, sizeof address);
    w.writeByte(static_cast<std::uint8_t>(c.udpPort & 0xFF));
    w.writeByte(static_cast<std::uint8_t>(c.udpPort >> 8));
    w.writeInt(c.id);
    w.writeString(c.name);
    w.writeString(c.clanTag);
    w.writeInt(c.side);
    w.writeInt(c.loginInfo);
    w.writeInt(c.kills);
}

// The list for recipients of the given authOk; members in client-list
// order. Gives the client-list order of the member whose entry did not fit,
// or the largest order when all did.
template <typename Members>
std::uint64_t buildList(PacketWriter& w, std::int32_t count, const Members& members, bool authOk) {
    w.pos = 0;  // a reused writer keeps its capacity, not its bytes
    w.writeByte(kServerPlayerList);
    w.writeInt(count);
    for (const auto& c : members) {
        if (c->authOk != authOk) continue;
        if (w.pos + entrySize(*c) > kMaxPayload) return c->listing.order;
        writeEntry(w, *c);
    }
    return std::numeric_limits<std::uint64_t>::max();
}

// A list's type and count, written for each recipient; the entries after
// them are the same for all of a room's recipients of one authOk.
constexpr std::int32_t kListHead = 5;
// From this size on a room's list is queued by reference: its entries are
// held once, however many recipients it has. A shorter one is copied, which
// costs less than a piece of its own in every queue.
constexpr std::int32_t kShareListFrom = 8192;

// The count of a built list, after members came or went past its last entry.
void writeCount(PacketWriter& w, std::int32_t count) {
    const std::int32_t end = w.pos;
    w.pos = 1;
    w.writeInt(count);
    w.pos = end;
}

}  // namespace

// Brings the room index in step: the moves reported since, or, on a pass
// over every client, whatever comparing each client with its room finds.
void KorvakServer::indexRooms() { listCache.update(clients, !followsWork()); }

const std::vector<Client*>& KorvakServer::roomMembers(const Client& client) {
    indexRooms();
    PlayerListCache::roomKey(listCache.key, client);
    // Every client is in the index, so its own room is there.
    return listCache.rooms[listCache.key].members;
}

// A wrong token is no reason to drop the message: it still keeps the
// connection alive and only moves the client into the group of clients
// whose last check failed. A message of the wrong length is a broken
// client and is kicked.
void KorvakServer::handleStateUpdate(Client& client, PacketReader& reader) {
    const bool wasOk = client.authOk;
    client.authOk = client.checkAuthToken(reader, config);
    if (client.authOk != wasOk) listCache.touch(client);
    reader.readInt();  // two state values the clients exchange among themselves
    reader.readInt();
    if (reader.atEnd()) {
        client.lastActivity = clock.nowMs();
    } else {
        kick(client, text(client, txt::malformedState), KickKind::breach);
    }
}

// The count covers the whole room whatever the token state; the entries
// only the players with the recipient's authOk. Entries stop where the next
// would push the payload past what a frame's length field can express; the
// game clients accept a count larger than the entries that follow.
//
// Within a processing step the rooms are indexed once, and a room's list for
// each authOk value is built once and then queued to every recipient that
// would get the same bytes (while the server follows work, until something
// listed may have changed). Outside a step (a direct call) nothing is kept.
void KorvakServer::sendPlayerList(Client& recipient) {
    PlayerListCache::Room* room = nullptr;
    if (processingStep != 0) {
        // A step's lists start afresh; a server that follows work keeps
        // them while nothing listed can have changed.
        if (listCache.step != processingStep && (listCache.stale || !followsWork())) {
            for (PlayerListCache::Room* r : listCache.builtRooms) r->built[0] = r->built[1] = false;
            listCache.builtRooms.clear();
        }
        listCache.step = processingStep;
        listCache.stale = false;
        indexRooms();
        PlayerListCache::roomKey(listCache.key, recipient);
        auto it = listCache.rooms.find(listCache.key);
        if (it != listCache.rooms.end()) room = &it->second;
    }
    if (room == nullptr) {
        std::vector<const Client*> members;
        for (const auto& c : clients)
            if (sameRoom(*c, recipient)) members.push_back(c.get());
        PacketWriter w;
        buildList(w, static_cast<std::int32_t>(members.size()), members, recipient.authOk);
        queueFrame(recipient, w);
        return;
    }
    const int group = recipient.authOk ? 1 : 0;
    const auto count = static_cast<std::int32_t>(room->members.size());
    if (!room->built[group]) {
        room->cutAt[group] = buildList(room->list[group], count, room->members, recipient.authOk);
        room->entries[group].reset();
        if (!room->built[1 - group]) listCache.builtRooms.push_back(room);
        room->built[group] = true;
    } else {
        writeCount(room->list[group], count);
    }
    const PacketWriter& list = room->list[group];
    if (list.pos < kShareListFrom) {
        queueFrame(recipient, list);
        return;
    }
    if (!room->entries[group])
        room->entries[group] =
            std::make_shared<const std::vector<std::uint8_t>>(list.bytes() + kListHead, list.bytes() + list.pos);
    queueFrame(recipient, list.bytes(), kListHead, room->entries[group]);
}

// Written in place: a writer would allocate twice for its five bytes, and
// every client gets one every 500 ms.
void KorvakServer::sendKeyReminder(Client& client) {
    const auto key = static_cast<std::uint32_t>(client.key);
    const std::uint8_t payload[5] = {kServerKey, static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8),
                                     static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 24)};
    queueFrame(client, payload, sizeof payload, nullptr);
}
