#include "store/change_queue.h"

#include <algorithm>
#include <limits>

namespace store {

bool ChangeQueue::push(StoreChange change) {
    if (items_.size() >= capacity_) {
        ++dropped_;
        return false;
    }
    change.seq = nextSeq_++;
    items_.push_back(std::move(change));
    return true;
}

void ChangeQueue::acknowledge(std::uint64_t seq) {
    while (!items_.empty() && items_.front().seq <= seq) items_.pop_front();
}

void ChangeQueue::restore(std::deque<StoreChange> changes, std::uint64_t lastSeq) {
    while (changes.size() > capacity_) {
        changes.pop_back();
        ++dropped_;
    }
    items_ = std::move(changes);
    std::uint64_t last = items_.empty() ? 0 : items_.back().seq;
    nextSeq_ = std::max(lastSeq, last) + 1;
}

std::int32_t addKills(std::int32_t total, std::int64_t n) {
    std::int64_t sum = static_cast<std::int64_t>(total) + n;
    if (sum > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (sum < 0) return 0;
    return static_cast<std::int32_t>(sum);
}

void applyChange(const StoreChange& change, BanMap& bans, RecordMap& records) {
    switch (change.kind) {
        case StoreChange::Kind::Ban: bans[change.key] = change.reason; break;
        case StoreChange::Kind::Unban: bans.erase(change.key); break;
        case StoreChange::Kind::Kills: {
            PlayerRecord& r = records[change.key];
            r.totalKills = addKills(r.totalKills, change.value);
            break;
        }
        case StoreChange::Kind::Medal:
            records[change.key].earnedMedals.insert(static_cast<std::uint16_t>(change.value));
            break;
    }
}

}  // namespace store
