// The booking of the clients' processing turns: each client holds a slot,
// and a turn booked for it waits until a pass takes what is due. A turn
// for the next pass waits in a plain list, one within the next second in
// the list of its 16 ms on a wheel, a later one in a heap; so taking a turn
// costs the same however many clients there are. Which times a client
// books is the server's business (client_turns.cpp); this part only keeps
// them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "world/client.h"

class TurnScheduler {
public:
    // What a turn booked with bookListDraw needs to be judged by, kept in
    // the slot so that judging it touches no client: when the client's
    // other timers come, and its last player list.
    struct ListDraw {
        std::uint64_t othersDue = 0;
        std::uint64_t lastList = 0;
    };
    // A turn taken: the client and its place in the client list; `slot`
    // and `listDraw` say whether it was booked with bookListDraw.
    struct Due {
        std::uint64_t order;
        Client* client;
        std::uint32_t slot;
        bool listDraw;
    };

    // Room for this many more clients, so ten thousand taken over at once
    // are not followed by a reallocation each.
    void reserve(std::size_t more);
    // A client's slot, taken when it joins and freed when it leaves; a turn
    // still booked for a freed slot is skipped when it comes due.
    void add(Client& client);
    void remove(const Client& client);
    // Books a turn at `due` unless an earlier one is booked already (that
    // turn books again when it runs). `now` is the time of the booking: a
    // turn due by then is for the next pass.
    void book(Client& client, std::uint64_t due, std::uint64_t now);
    // Books a turn in the next pass.
    void wake(Client& client) { book(client, 0, 0); }
    // Books a turn in the next pass, as book(client, now, now) does, that
    // the server may give as the draw of whether the player list goes, and
    // nothing more, while the time is before draw.othersDue.
    void bookListDraw(Client& client, std::uint64_t now, const ListDraw& draw) {
        bookListDraw(client.turn.slot, now, draw);
    }
    // The same for the client of a turn taken, without a look at the client.
    void bookListDraw(const Due& turn, std::uint64_t now, const ListDraw& draw) { bookListDraw(turn.slot, now, draw); }
    const ListDraw& listDraw(std::uint32_t slot) const { return slots_[slot].draw; }
    // Replaces `out` with every turn due by `now`, in client-list order,
    // each client's booking cleared. Turns of clients that left or have
    // been booked again since are passed over.
    void takeDue(std::uint64_t now, std::vector<Due>& out);
    // Whether the client has a turn booked.
    bool booked(const Client& client) const { return slots_[client.turn.slot].due != kNoTurn; }

private:
    static constexpr std::uint64_t kNoTurn = ~std::uint64_t{0};
    // The wheel: the turns of each 16 ms in a list, for 1024 ms ahead of the
    // last take: more than the key reminder's 500 ms and a long pass, so a
    // logged-in client's turns are always on it. A pass's turns book their
    // next ones within a millisecond or two, so lists of one millisecond
    // would each grow to hold a whole pass's bookings.
    static constexpr std::uint64_t kSpokeMs = 16;
    static constexpr std::uint64_t kSpokes = 64;
    static constexpr std::uint64_t kWheelMs = kSpokeMs * kSpokes;
    struct Turn {
        std::uint64_t due;
        std::uint32_t slot;        // index in slots_
        std::uint32_t generation;  // the slot's, to tell a reused slot
        bool operator>(const Turn& o) const { return due > o.due; }
    };
    // Everything a taken turn is checked against, so that taking one
    // touches no client.
    struct Slot {
        Client* client = nullptr;  // null: free
        std::uint64_t order = 0;
        std::uint64_t due = kNoTurn;       // the booked turn's time
        std::uint32_t generation = 0;      // grows when the slot is freed
        bool listDraw = false;             // booked with bookListDraw
        ListDraw draw;
    };
    void bookListDraw(std::uint32_t slot, std::uint64_t now, const ListDraw& draw);
    // By value: two registers, not a load of what was just stored.
    void place(Turn t);
    void takeOne(const Turn& t, std::vector<Due>& out);

    std::vector<Turn> soon_;  // for the next pass
    // By due / kSpokeMs % kSpokes: the turns due within kWheelMs of taken_.
    std::array<std::vector<Turn>, kSpokes> wheel_;
    std::vector<Turn> later_;      // a heap, earliest first
    std::uint64_t taken_ = 0;      // every turn due by this time has been taken
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> freeSlots_;
    std::vector<Due> scratch_;  // for the sort of every take
};
