// Failed attempts counted per IPv4 address: so many within a window lock
// the address out for a while. The caller says what a failure is and what
// a lock means (the admin port refuses the connection); time comes in as
// an argument, in ms of any clock that only runs forward.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

struct ThrottleRules {
    int failuresAllowed = 3;        // this many within the window lock
    std::uint64_t window = 60000;   // ms
    std::uint64_t lockTime = 60000; // ms
    // Addresses remembered at most; past it the ones that no longer count
    // are forgotten, and if that is not enough, one more.
    std::size_t maxAddresses = 4096;
};

class FailureThrottle {
public:
    explicit FailureThrottle(const ThrottleRules& rules) : rules_(rules) {}

    bool locked(std::uint32_t address, std::uint64_t now) const;
    // Counts one failure; true when it is the one that locks the address
    // (its count starts again from nothing then).
    bool fail(std::uint32_t address, std::uint64_t now);

    const ThrottleRules& rules() const { return rules_; }
    std::size_t remembered() const { return failures_.size(); }

private:
    struct Failures {
        std::vector<std::uint64_t> times;  // within the window, oldest first
        std::uint64_t lockedUntil = 0;
    };
    void makeRoom(std::uint64_t now);

    ThrottleRules rules_;
    std::map<std::uint32_t, Failures> failures_;
};
