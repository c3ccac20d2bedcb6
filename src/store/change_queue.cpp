/*
 * Queues this server's changes under rising numbers and applies changes to the maps of bans,
 * records and accounts. The factories build a change without a number, push gives it one, and
 * acknowledge or forgetImported removes it once it is stored elsewhere. applyChange works on the
 * maps alone and does not look at the queue, so queuing a change and applying it are separate
 * steps for the caller.
 */
#include "store/change_queue.h"

#include <algorithm>
#include <limits>

namespace store {

bool ChangeQueue::push(StoreChange change) {
    if (items_.size() >= capacity_) {
        ++dropped_;
        return false;
    }
    // The number is taken only after the capacity check, so a refused change uses none up.
    change.seq = nextSeq_++;
    items_.push_back(std::move(change));
    return true;
}

// Relies on numbers rising from front to back: with 4, 5 and 7 queued, acknowledging 5 leaves 7,
// and acknowledging 5 again does nothing.
void ChangeQueue::acknowledge(std::uint64_t seq) {
    while (!items_.empty() && items_.front().seq <= seq) items_.pop_front();
}

void ChangeQueue::forgetImported(std::uint64_t seq) {
    // Account changes may stand between the others, so the whole queue is searched. With kills 1,
    // account 2 and ban 3, forgetting up to 3 leaves 2, still in order.
    std::erase_if(items_, [seq](const StoreChange& c) { return c.seq <= seq && !c.touchesAccounts(); });
}

void ChangeQueue::restore(std::deque<StoreChange> changes, std::uint64_t lastSeq) {
    while (changes.size() > capacity_) {
        // Drops from the back, the newest, just as push refuses new changes and keeps old ones.
        changes.pop_back();
        ++dropped_;
    }
    items_ = std::move(changes);
    std::uint64_t last = items_.empty() ? 0 : items_.back().seq;
    // Numbering goes on after the highest number known, even when the queue came over empty: a
    // lastSeq of 9 makes the next change 10, so no number is given twice.
    nextSeq_ = std::max(lastSeq, last) + 1;
}

std::int32_t addKills(std::int32_t total, std::int64_t n) {
    // Summed in 64 bits so the limit can be tested before narrowing: 2147483000 + 1000 gives
    // 2147483647, and a sum below zero gives 0.
    std::int64_t sum = static_cast<std::int64_t>(total) + n;
    if (sum > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (sum < 0) return 0;
    return static_cast<std::int32_t>(sum);
}

PlayerRecord* applyChange(const StoreChange& change, BanMap& bans, RecordMap& records,
                          AccountMap& accounts) {
    switch (change.kind) {
        case StoreChange::Kind::Ban: bans[change.key] = change.ban; return nullptr;
        case StoreChange::Kind::Unban: bans.erase(change.key); return nullptr;
        case StoreChange::Kind::Kills: {
            // Indexing makes the record if the name has none, which is how a change of 0 kills
            // creates one.
            PlayerRecord& r = records[change.key];
            r.totalKills = addKills(r.totalKills, change.value);
            return &r;
        }
        case StoreChange::Kind::Medal: {
            PlayerRecord& r = records[change.key];
            r.earnedMedals.insert(static_cast<std::uint16_t>(change.value));
            return &r;
        }
        case StoreChange::Kind::Record: {
            PlayerRecord& r = records[change.key];
            r = change.record;
            return &r;
        }
        case StoreChange::Kind::SetAccount: accounts[change.key] = change.account; return nullptr;
        // emplace does nothing when the key is present, unlike the assignment for SetAccount.
        case StoreChange::Kind::AddAccount: accounts.emplace(change.key, change.account); return nullptr;
        case StoreChange::Kind::RemoveAccount: accounts.erase(change.key); return nullptr;
    }
    return nullptr;
}

StoreChange StoreChange::banned(std::string key, BanEntry ban) {
    StoreChange c;
    c.kind = Kind::Ban;
    c.ban = std::move(ban);
    // Must come before key is moved from on the next line.
    c.ban.keyKind = banKeyKind(key);  // follows from the key, whatever the caller said
    c.key = std::move(key);
    return c;
}

StoreChange StoreChange::unbanned(std::string key, std::string by) {
    StoreChange c;
    c.kind = Kind::Unban;
    c.key = std::move(key);
    c.ban.by = std::move(by);
    return c;
}

StoreChange StoreChange::kills(std::string key, std::int64_t n) {
    StoreChange c;
    c.kind = Kind::Kills;
    c.key = std::move(key);
    c.value = n;
    return c;
}

StoreChange StoreChange::medal(std::string key, std::uint16_t code) {
    StoreChange c;
    c.kind = Kind::Medal;
    c.key = std::move(key);
    c.value = code;
    return c;
}

StoreChange StoreChange::wholeRecord(std::string key, PlayerRecord record) {
    StoreChange c;
    c.kind = Kind::Record;
    c.key = std::move(key);
    c.record = std::move(record);
    return c;
}

namespace {

StoreChange accountChange(StoreChange::Kind kind, std::string key, Account account) {
    StoreChange c;
    c.kind = kind;
    c.key = std::move(key);
    c.account = std::move(account);
    return c;
}

}  // namespace

StoreChange StoreChange::accountSet(std::string key, Account account) {
    return accountChange(Kind::SetAccount, std::move(key), std::move(account));
}

StoreChange StoreChange::accountAdded(std::string key, Account account) {
    return accountChange(Kind::AddAccount, std::move(key), std::move(account));
}

StoreChange StoreChange::accountRemoved(std::string key) {
    return accountChange(Kind::RemoveAccount, std::move(key), {});
}

}  // namespace store
