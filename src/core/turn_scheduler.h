// The booking of the clients' processing turns: each client holds a slot,
// and a turn booked for it waits in a heap, earliest first, until a pass
// takes what is due. Which times a client books is the server's business
// (client_turns.cpp); this part only keeps them.
#pragma once

#include <cstdint>
#include <vector>

#include "world/client.h"

class TurnScheduler {
public:
    // Room for this many more clients, so ten thousand taken over at once
    // are not followed by a reallocation each.
    void reserve(std::size_t more);
    // A client's slot, taken when it joins and freed when it leaves; a turn
    // still booked for a freed slot is skipped when it comes due.
    void add(Client& client);
    void remove(const Client& client);
    // Books a turn at `due` unless an earlier one is booked already (that
    // turn books again when it runs).
    void book(Client& client, std::uint64_t due);
    // Books a turn in the next pass.
    void wake(Client& client) { book(client, 0); }
    // The next client whose booked turn is due by `now`, its booking
    // cleared; null when none is. Turns of clients that left or have been
    // booked again since are passed over.
    Client* nextDue(std::uint64_t now);

private:
    struct Turn {
        std::uint64_t due;
        std::uint32_t slot;   // index in slots_
        std::uint64_t order;  // the client's, to tell a reused slot
        bool operator>(const Turn& o) const { return due > o.due; }
    };
    std::vector<Turn> heap_;
    std::vector<Client*> slots_;  // by slot; null = free
    std::vector<std::uint32_t> freeSlots_;
};
