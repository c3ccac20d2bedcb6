#include "core/turn_scheduler.h"

#include <algorithm>
#include <functional>

void TurnScheduler::reserve(std::size_t more) {
    heap_.reserve(heap_.size() + more);
    slots_.reserve(slots_.size() + more);
}

void TurnScheduler::add(Client& client) {
    if (freeSlots_.empty()) {
        client.turn.slot = static_cast<std::uint32_t>(slots_.size());
        slots_.push_back(&client);
    } else {
        client.turn.slot = freeSlots_.back();
        freeSlots_.pop_back();
        slots_[client.turn.slot] = &client;
    }
}

void TurnScheduler::remove(const Client& client) {
    slots_[client.turn.slot] = nullptr;
    freeSlots_.push_back(client.turn.slot);
}

void TurnScheduler::book(Client& client, std::uint64_t due) {
    if (due >= client.turn.due) return;
    client.turn.due = due;
    heap_.push_back(Turn{due, client.turn.slot, client.listing.order});
    std::push_heap(heap_.begin(), heap_.end(), std::greater<Turn>());
}

Client* TurnScheduler::nextDue(std::uint64_t now) {
    while (!heap_.empty() && heap_.front().due <= now) {
        const Turn t = heap_.front();
        std::pop_heap(heap_.begin(), heap_.end(), std::greater<Turn>());
        heap_.pop_back();
        Client* c = slots_[t.slot];
        if (c == nullptr || c->listing.order != t.order || c->turn.due != t.due) continue;
        c->turn.due = TurnBooking::kNoTurn;
        return c;
    }
    return nullptr;
}
