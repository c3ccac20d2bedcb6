/*
 * Counts failed logins per address and locks an address when enough of them fall within the
 * window. recordFailure builds the state; the queries compare lockedUntil with the time passed in,
 * so a lock ends without a timer. An entry that no longer counts stays until unlock or prune
 * removes it, and recordFailure prunes only when a new address meets a full table.
 */
#include "moderation/login_locks.h"

#include <algorithm>

#include "moderation/address_range.h"

namespace moderation {

namespace {

constexpr std::uint64_t kFullTablePrunePeriod = 1000;  // ms

}  // namespace

// Counts a refusal on each call that finds a lock, so use locked for a mere look.
bool LoginLocks::refuses(std::uint32_t address, std::uint64_t nowMs) {
    if (!locked(address, nowMs)) return false;
    ++totals.refused;
    return true;
}

bool LoginLocks::locked(std::uint32_t address, std::uint64_t nowMs) const {
    if (entries_.empty()) return false;
    auto it = entries_.find(address);
    return it != entries_.end() && nowMs < it->second.lockedUntil;
}

bool LoginLocks::recordFailure(std::uint32_t address, std::uint64_t nowMs) {
    if (!enabled()) return false;
    auto it = entries_.find(address);
    if (it == entries_.end()) {
        // Pruning walks the whole table, so a run of new addresses may trigger it only once per
        // period.
        if (entries_.size() >= kMaxLockedAddresses &&
            nowMs - lastPrune_ >= kFullTablePrunePeriod) {
            lastPrune_ = nowMs;
            prune(nowMs);
        }
        // Still full: this failure goes uncounted and the entries already held stay as they are.
        if (entries_.size() >= kMaxLockedAddresses) return false;
        it = entries_.emplace(address, Entry{}).first;
    }
    Entry& e = it->second;
    const std::uint64_t window = settings_.windowMs;
    // Times are in order, so the first one inside the window ends the old part. A failure exactly
    // windowMs old is dropped, in line with the >= in stale.
    auto old = std::find_if(e.failures.begin(), e.failures.end(),
                            [&](std::uint64_t t) { return nowMs - t < window; });
    e.failures.erase(e.failures.begin(), old);
    e.failures.push_back(nowMs);
    if (e.failures.size() < settings_.failureLimit) return false;
    // Counting starts afresh: with a limit of 3, the third failure locks and the next one is the
    // first of a new count.
    e.failures.clear();
    e.lockedUntil = nowMs + settings_.lockMs;
    ++totals.locks;
    return true;
}

bool LoginLocks::unlock(std::uint32_t address, std::uint64_t nowMs) {
    auto it = entries_.find(address);
    if (it == entries_.end()) return false;
    // Read before the erase destroys the entry. An address with failures but no lock is forgotten
    // too, though the result is false.
    const bool wasLocked = nowMs < it->second.lockedUntil;
    entries_.erase(it);
    return wasLocked;
}

std::vector<LoginLocks::Lock> LoginLocks::locks(std::uint64_t nowMs) const {
    std::vector<Lock> out;
    for (const auto& [address, e] : entries_)
        if (nowMs < e.lockedUntil) out.push_back({address, e.lockedUntil});
    std::sort(out.begin(), out.end(),
              [](const Lock& a, const Lock& b) {
                  // Compared as stored, addresses would sort by their last octet first; host order
                  // sorts them as they read.
                  return hostOrderOf(a.address) < hostOrderOf(b.address);
              });
    return out;
}

std::size_t LoginLocks::lockedCount(std::uint64_t nowMs) const {
    std::size_t n = 0;
    for (const auto& [address, e] : entries_) n += nowMs < e.lockedUntil ? 1 : 0;
    return n;
}

std::uint64_t LoginLocks::takeRefusedSinceLast() {
    // With 12 refused and 9 reported this gives 3, and a second call straight after gives 0.
    const std::uint64_t n = totals.refused - totals.refusedReported;
    totals.refusedReported = totals.refused;
    return n;
}

bool LoginLocks::stale(const Entry& e, std::uint64_t nowMs) const {
    // A freshly locked entry has no failure times, so the lockedUntil test alone keeps it from
    // being pruned.
    return nowMs >= e.lockedUntil &&
           (e.failures.empty() || nowMs - e.failures.back() >= settings_.windowMs);
}

void LoginLocks::prune(std::uint64_t nowMs) {
    for (auto it = entries_.begin(); it != entries_.end();)
        it = stale(it->second, nowMs) ? entries_.erase(it) : std::next(it);
}

}  // namespace moderation
