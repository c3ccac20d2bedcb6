// One 1v1 challenge or duel. Matched by name, never by connection.
#pragma once

#include <cstdint>
#include <string>

// Its number travels in a handover.
enum class DuelState : std::uint8_t {
    pending = 0,
    running = 1,
    finished = 2,  // kept by older processes; a handover from one drops them
};

// A side of a duel: the challenger (firstName) or the challenged player.
enum class DuelSide : std::uint8_t { first, second };

struct DuelRecord {
    std::string firstName;         // challenger, as named when challenging
    std::string secondName;        // challenged player
    std::int32_t firstScore = 0;   // kills by the challenger in this duel
    std::int32_t secondScore = 0;  // kills by the challenged player
    DuelState state = DuelState::pending;
    std::int32_t targetScore = 10;  // kills needed to win, 5..50
    std::uint64_t order = 0;        // its place among the records (DuelList::add)
};
