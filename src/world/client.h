// Everything the server keeps for one TCP connection. Nothing here outlives
// the connection: what must survive is stored in the server's maps under the
// player's translated name. All times are ms of the server's monotonic clock.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "net/buffered_socket.h"
#include "events/events.h"

class PacketReader;
class ServerConfig;

// The server's booking of a client's processing turns (client_turns.cpp):
// the slot that names the client in the booking (which keeps the booked
// time), and the pass its kick-line count belongs to.
struct TurnBooking {
    std::uint32_t slot = 0;
    std::uint64_t kickLinesPass = 0;
};

struct Client : BufferedSocket {
    std::string name;              // player name as given at login (KorvakServer::nameClient)
    std::string nameKey;           // the name's key as the name index files it
    std::uint32_t nameSlot = 0;    // its place among the connections under that key
    std::string clanTag;           // empty = no clan (nothing sets it yet)
    bool registered = false;       // whitelisted name with matching password hash
    std::int32_t side = 0;         // > 127 and < 127 are the two sides
    std::int32_t loginInfo = 0;    // relayed unchanged to other players
    std::int32_t id = 0;           // first is 2; repeats only after 2^32 connections wrap it
    std::uint32_t udpAddress = 0;  // IPv4, network byte order; = peerAddress
    std::uint16_t udpPort = 0;     // host byte order; login, then UDP association
    std::int32_t kills = 0;        // kills counted on this connection
    std::int32_t clientVariant = 0;  // players see only the same variant
    std::int32_t language = 0;     // 0 or 14
    bool isAdmin = false;          // server administrator
    bool duelRole = false;         // true: challenger of the running duel
    bool inDuel = false;           // in a running 1v1 duel
    bool authOk = false;           // result of the last stored token check
    bool isRealmAdmin = false;     // administrator of its realm
    // Why the connection is ending, once a kick has said; its end event
    // carries it. Beside the flags, where it costs the context no room.
    events::LogoutReason endReason = events::LogoutReason::left;
    std::int32_t nameHash = 0;     // identity hash of the name, sent with chat lines
    std::uint64_t lastActivity = 0;   // last accepted state update (or accept, reload)
    std::uint64_t lastStateSent = 0;  // last player list sent
    std::uint64_t lastKeySent = 0;    // last key reminder sent
    bool udpAssociated = false;    // a matching association datagram arrived
    std::int32_t key = 0;          // 0..32767, quoted in the UDP association
    bool loggedIn = false;         // login completed
    std::array<std::uint8_t, 20> authChain{};  // current link of the token chain
    std::uint64_t chatClock = 0;   // flood-limit clock
    std::string realm;             // room; empty = the common room
    std::int32_t lastWhisperFrom = 0;  // id of the last client that whispered here
    std::uint32_t peerAddress = 0;     // remote IPv4 of the TCP connection, network order
    std::uint64_t kickedAt = 0;        // when `closing` was set, to end a stalled kick
    std::uint64_t connectedAt = 0;     // when the connection was accepted
    std::uint32_t kickLinesThisPass = 0;  // console and log lines of kicks, this pass
    TurnBooking turn;                     // rebuilt on adoption, never handed over

    // Advances authChain by one link (XOR with the key, then SHA-1) and
    // compares the 20 token bytes at the reader's position with it. Always
    // reads and compares all 20 bytes. A config without a valid key never
    // matches.
    bool checkAuthToken(PacketReader& reader, const ServerConfig& config);
};
