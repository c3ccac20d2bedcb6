/*
 * Keeps recent failure times per address and turns enough of them into a timed lock. fail drops
 * the times outside the window, adds the new one and, at the limit, sets lockedUntil, which locked
 * compares with the caller's time. makeRoom runs only when a new address meets a full table.
 */
#include "moderation/failure_throttle.h"

#include <algorithm>
#include <iterator>

bool FailureThrottle::locked(std::uint32_t address, std::uint64_t now) const {
    auto it = failures_.find(address);
    return it != failures_.end() && now < it->second.lockedUntil;
}

void FailureThrottle::makeRoom(std::uint64_t now) {
    for (auto it = failures_.begin(); it != failures_.end();) {
        const bool stale = now >= it->second.lockedUntil &&
                           (it->second.times.empty() || now - it->second.times.back() > rules_.window);
        it = stale ? failures_.erase(it) : std::next(it);
    }
    // The map is ordered by address, so this drops the lowest address, not the oldest entry.
    if (failures_.size() >= rules_.maxAddresses && !failures_.empty()) failures_.erase(failures_.begin());
}

bool FailureThrottle::fail(std::uint32_t address, std::uint64_t now) {
    if (failures_.size() >= rules_.maxAddresses && !failures_.count(address)) makeRoom(now);
    Failures& f = failures_[address];
    // `now` must not run backwards: the unsigned difference would wrap and make a recent failure
    // look old.
    auto current = std::find_if(f.times.begin(), f.times.end(),
                                [&](std::uint64_t t) { return now - t <= rules_.window; });
    f.times.erase(f.times.begin(), current);
    f.times.push_back(now);
    if (static_cast<int>(f.times.size()) < rules_.failuresAllowed) return false;
    f.times.clear();
    f.lockedUntil = now + rules_.lockTime;
    return true;
}
