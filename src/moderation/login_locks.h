// The lock on password guessing: failed password logins are counted per
// address over a sliding window; an address that reaches the limit has its
// password logins refused for the lock time, right password or not. Only
// password logins: guests from the same address (players behind one NAT)
// go on playing. Locks live in this server's memory and always end; the
// operator can lift one earlier. Times are the loop's monotonic ms, passed
// in.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace moderation {

// Addresses with recent failures or a lock that are remembered at once.
// Beyond it the ones that count for nothing any more are forgotten; if all
// still count, a new address's failures go uncounted rather than lift a
// lock. With at most kMaxLoginFailureLimit times each that is a few MiB.
constexpr std::size_t kMaxLockedAddresses = 16384;
constexpr std::uint64_t kMaxLoginFailureLimit = 100;

struct LoginLockSettings {
    std::uint64_t failureLimit = 0;     // 0: no lock
    std::uint64_t windowMs = 60000;     // failures older than this no longer count
    std::uint64_t lockMs = 600000;      // how long a lock lasts
};

class LoginLocks {
public:
    struct Entry {
        std::vector<std::uint64_t> failures;  // within the window, oldest first
        std::uint64_t lockedUntil = 0;        // ms; 0 or past: not locked
    };
    using Entries = std::unordered_map<std::uint32_t, Entry>;  // network-order address

    void configure(const LoginLockSettings& settings) { settings_ = settings; }
    const LoginLockSettings& settings() const { return settings_; }
    bool enabled() const { return settings_.failureLimit != 0; }

    // Whether a password login from `address` is refused now; a refusal is
    // counted. Costs nothing while no address has failed.
    bool refuses(std::uint32_t address, std::uint64_t nowMs);
    // The same without counting: for a decision that counts it itself
    // (countRefusal) once it is sure the lock was the reason.
    bool locked(std::uint32_t address, std::uint64_t nowMs) const;
    void countRefusal() { ++totals.refused; }
    // A password login from `address` was refused as wrong; true when
    // this failure locks the address (then its failures start again).
    bool recordFailure(std::uint32_t address, std::uint64_t nowMs);
    // Lifts the lock and forgets the failures; false if it was not locked.
    bool unlock(std::uint32_t address, std::uint64_t nowMs);

    struct Lock {
        std::uint32_t address;   // network order
        std::uint64_t until;     // ms
    };
    // The locks in force, in address order.
    std::vector<Lock> locks(std::uint64_t nowMs) const;
    std::size_t lockedCount(std::uint64_t nowMs) const;

    // Refused logins since the last call, for the once-a-minute line.
    std::uint64_t takeRefusedSinceLast();
    std::uint64_t locksTotal() const { return totals.locks; }
    std::uint64_t refusedTotal() const { return totals.refused; }

    // Forgets the addresses that count for nothing any more.
    void prune(std::uint64_t nowMs);

    // What a live upgrade carries to the new process.
    const Entries& entries() const { return entries_; }
    void restore(Entries entries) { entries_ = std::move(entries); }
    // The counts since start, carried by a live upgrade too.
    struct Totals {
        std::uint64_t locks = 0;
        std::uint64_t refused = 0;
        std::uint64_t refusedReported = 0;  // refused at the last takeRefusedSinceLast
    };
    Totals totals;

private:
    bool stale(const Entry& e, std::uint64_t nowMs) const;

    LoginLockSettings settings_;
    Entries entries_;
    std::uint64_t lastPrune_ = 0;  // ms; a full table is pruned at most once a second
};

}  // namespace moderation
