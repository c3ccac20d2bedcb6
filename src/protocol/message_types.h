// Message type bytes (byte 0 of a payload).
#pragma once

#include <cstdint>

// Client to server.
enum ClientMessage : std::uint8_t {
    kClientLogin = 1,
    kClientState = 2,
    kClientChat = 3,
    kClientKill = 4,
    kClientMedal = 5,
};

// Server to client.
enum ServerMessage : std::uint8_t {
    kServerLoginAccepted = 1,
    kServerPlayerList = 2,
    kServerKick = 3,
    kServerText = 4,  // kind 0 text line, kind 1 announcement
    kServerWeather = 5,
    kServerKey = 6,
    kServerEvent = 7,
    kServerDuelStatus = 8,
    kServerMedal = 9,
};

// The byte after kServerKick: the client tells a rule it broke (a malformed
// or unknown message, a flood, an administrator's kick) from a refusal its
// player can act on (name, password, ban, time-out, address limit).
enum class KickKind : std::uint8_t {
    refusal = 0,
    breach = 1,
};

// Medal codes: two characters, low byte first.
constexpr std::uint16_t kMedalEvent = 0x5053;  // "SP"
constexpr std::uint16_t kMedalClan = 0x4D54;   // "TM"
