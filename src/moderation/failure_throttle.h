// Failed attempts counted per key (an IPv4 address; a name and an address):
// so many within a window lock the key out for a while. The caller says
// what a failure is and what a lock means (the admin port refuses the
// connection or the name); time comes in as an argument, in ms of any
// clock that only runs forward.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <vector>

struct ThrottleRules {
    int failuresAllowed = 3;        // this many within the window lock
    std::uint64_t window = 60000;   // ms
    std::uint64_t lockTime = 60000; // ms
    // Keys remembered at most; past it the ones that no longer count are
    // forgotten, and if that is not enough, one more.
    std::size_t maxAddresses = 4096;
};

template <class Key>
class KeyedThrottle {
public:
    explicit KeyedThrottle(const ThrottleRules& rules) : rules_(rules) {}

    bool locked(const Key& key, std::uint64_t now) const {
        auto it = failures_.find(key);
        return it != failures_.end() && now < it->second.lockedUntil;
    }
    // Counts one failure; true when it is the one that locks the key (its
    // count starts again from nothing then).
    bool fail(const Key& key, std::uint64_t now) {
        if (failures_.size() >= rules_.maxAddresses && !failures_.count(key)) makeRoom(now);
        Failures& f = failures_[key];
        auto current = std::find_if(f.times.begin(), f.times.end(),
                                    [&](std::uint64_t t) { return now - t <= rules_.window; });
        f.times.erase(f.times.begin(), current);
        f.times.push_back(now);
        if (static_cast<int>(f.times.size()) < rules_.failuresAllowed) return false;
        f.times.clear();
        f.lockedUntil = now + rules_.lockTime;
        return true;
    }

    const ThrottleRules& rules() const { return rules_; }
    std::size_t remembered() const { return failures_.size(); }

private:
    struct Failures {
        std::vector<std::uint64_t> times;  // within the window, oldest first
        std::uint64_t lockedUntil = 0;
    };
    void makeRoom(std::uint64_t now) {
        for (auto it = failures_.begin(); it != failures_.end();) {
            const bool stale = now >= it->second.lockedUntil &&
                               (it->second.times.empty() || now - it->second.times.back() > rules_.window);
            it = stale ? failures_.erase(it) : std::next(it);
        }
        if (failures_.size() >= rules_.maxAddresses && !failures_.empty())
            failures_.erase(failures_.begin());
    }

    ThrottleRules rules_;
    std::map<Key, Failures> failures_;
};

using FailureThrottle = KeyedThrottle<std::uint32_t>;
