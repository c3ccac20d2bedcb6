// What the game world is doing for everyone on the server: the weather and
// where it is heading, when the next announcement and the next spaceship
// are due, and whether kills count. A live upgrade carries all of it.
#pragma once

#include <cstdint>

struct WorldState {
    std::int32_t weather = 8;
    std::int32_t targetWeather = 15;  // the periodic step moves the weather towards it
    std::uint64_t lastAnnounceTime = 0;   // ms of the server's clock; 0 = none yet
    std::uint64_t nextSpaceshipTime = 0;  // ms of the server's clock
    bool killsDisabled = false;           // /event disablekill until /event enablekill
};
