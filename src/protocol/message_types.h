// Message type bytes (byte 0 of a payload).
#pragma once

#include <cstdint>

// Client to server.
enum ClientMessage : std::uint8_t {
    MSG_LOGIN = 1,
    MSG_STATE = 2,
    MSG_CHAT = 3,
    MSG_KILL = 4,
    MSG_MEDAL = 5,
};

// Server to client.
enum ServerMessage : std::uint8_t {
    SMSG_LOGIN_ACCEPTED = 1,
    SMSG_PLAYER_LIST = 2,
    SMSG_KICK = 3,
    SMSG_TEXT = 4,  // kind 0 text line, kind 1 announcement
    SMSG_WEATHER = 5,
    SMSG_KEY = 6,
    SMSG_EVENT = 7,
    SMSG_DUEL_STATUS = 8,
    SMSG_MEDAL = 9,
};

// The byte after SMSG_KICK: the client tells a rule it broke (a malformed
// or unknown message, a flood, an administrator's kick) from a refusal its
// player can act on (name, password, ban, time-out, address limit).
enum class KickKind : std::uint8_t {
    refusal = 0,
    breach = 1,
};

// Medal codes: two characters, low byte first.
constexpr std::uint16_t MEDAL_EVENT = 0x5053;  // "SP"
constexpr std::uint16_t MEDAL_CLAN = 0x4D54;   // "TM"
