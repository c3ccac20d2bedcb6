// What the server keeps for a registered player for the life of the process.
#pragma once

#include <cstdint>
#include <set>

struct PlayerRecord {
    std::int32_t totalKills = 0;           // kills counted since the record was made
    std::set<std::uint16_t> earnedMedals;  // medal codes awarded
    bool operator==(const PlayerRecord&) const = default;
};
