#include "core/turn_scheduler.h"

#include "net/nearly_sorted.h"

#include <algorithm>
#include <functional>

namespace {

// A type of its own rather than a function, so the sorts inline it.
struct ByOrder {
    bool operator()(const TurnScheduler::Due& a, const TurnScheduler::Due& b) const { return a.order < b.order; }
};

}  // namespace

void TurnScheduler::reserve(std::size_t more) {
    soon_.reserve(soon_.size() + more);
    slots_.reserve(slots_.size() + more);
}

void TurnScheduler::add(Client& client) {
    if (freeSlots_.empty()) {
        client.turn.slot = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
    } else {
        client.turn.slot = freeSlots_.back();
        freeSlots_.pop_back();
    }
    Slot& s = slots_[client.turn.slot];
    s.client = &client;
    s.order = client.listing.order;
    s.due = kNoTurn;
}

void TurnScheduler::remove(const Client& client) {
    Slot& s = slots_[client.turn.slot];
    s.client = nullptr;
    s.due = kNoTurn;
    ++s.generation;
    freeSlots_.push_back(client.turn.slot);
}

void TurnScheduler::book(Client& client, std::uint64_t due, std::uint64_t now) {
    Slot& s = slots_[client.turn.slot];
    if (due >= s.due) return;
    s.due = due;
    s.listDraw = false;
    const Turn t{due, client.turn.slot, s.generation};
    if (due <= now)
        soon_.push_back(t);
    else
        place(t);
}

void TurnScheduler::bookListDraw(std::uint32_t slot, std::uint64_t now, const ListDraw& draw) {
    Slot& s = slots_[slot];
    if (now >= s.due) return;
    s.due = now;
    s.listDraw = true;
    s.draw = draw;
    soon_.push_back(Turn{now, slot, s.generation});
}

void TurnScheduler::place(Turn t) {
    if (t.due <= taken_) {  // the clock went back: its millisecond has been passed
        soon_.push_back(t);
    } else if (t.due - taken_ < kWheelMs) {
        wheel_[t.due / kSpokeMs % kSpokes].push_back(t);
    } else {
        later_.push_back(t);
        std::push_heap(later_.begin(), later_.end(), std::greater<Turn>());
    }
}

void TurnScheduler::takeDue(std::uint64_t now, std::vector<Due>& out) {
    out.clear();
    for (const Turn& t : soon_) {
        if (t.due <= now) {
            takeOne(t, out);
        } else {  // the clock went back since its booking
            later_.push_back(t);
            std::push_heap(later_.begin(), later_.end(), std::greater<Turn>());
        }
    }
    soon_.clear();
    const std::size_t soonCount = out.size();
    if (now > taken_) {
        // The spokes from the last take's to now's; after a pause of more
        // than the wheel's span, all of them. A turn of a spoke not yet due
        // stays.
        const std::uint64_t last = now / kSpokeMs;
        const std::uint64_t count = std::min(last - taken_ / kSpokeMs + 1, kSpokes);
        for (std::uint64_t k = last + 1 - count; k <= last; ++k) {
            std::vector<Turn>& turns = wheel_[k % kSpokes];
            std::size_t kept = 0;
            for (const Turn& t : turns) {
                if (t.due <= now)
                    takeOne(t, out);
                else
                    turns[kept++] = t;
            }
            turns.resize(kept);
        }
        taken_ = now;
    }
    while (!later_.empty() && later_.front().due <= now) {
        const Turn t = later_.front();
        std::pop_heap(later_.begin(), later_.end(), std::greater<Turn>());
        later_.pop_back();
        takeOne(t, out);
    }
    // The next pass's turns were mostly booked in the order of the last
    // pass's turns.
    sortNearlySorted(out, soonCount, scratch_, ByOrder());
}

void TurnScheduler::takeOne(const Turn& t, std::vector<Due>& out) {
    Slot& s = slots_[t.slot];
    if (s.client == nullptr || s.generation != t.generation || s.due != t.due) return;
    s.due = kNoTurn;
    out.push_back(Due{s.order, s.client, t.slot, s.listDraw});
}
