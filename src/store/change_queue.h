// This server's own changes to the shared bans and records, kept in the
// order they were made until the database has taken them. Bounded: during
// a long outage the oldest changes stay and newer ones are refused (and
// counted), so memory cannot grow without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "accounts/player_record.h"

namespace store {

struct StoreChange {
    enum class Kind : std::uint8_t { Ban, Unban, Kills, Medal };
    Kind kind = Kind::Kills;
    std::string key;        // translated player name (or ban key)
    std::string reason;     // Ban only
    std::int64_t value = 0; // Kills: how many (0 = the record was made); Medal: the code
    std::uint64_t seq = 0;  // this server's change number, from 1, set by push
    bool touchesBans() const { return kind == Kind::Ban || kind == Kind::Unban; }
};

// At ~100 bytes a change, the queue holds at most a few MiB; at a busy
// server's few changes a second that is hours of outage.
constexpr std::size_t kChangeQueueCapacity = 65536;

class ChangeQueue {
public:
    explicit ChangeQueue(std::size_t capacity = kChangeQueueCapacity) : capacity_(capacity) {}

    // False (and counted in dropped) when the queue is full.
    bool push(StoreChange change);
    // Forgets every change up to and including seq: the database has it.
    void acknowledge(std::uint64_t seq);
    // Takes over another queue's changes (numbered, in order) and numbering;
    // beyond the capacity they are counted as dropped.
    void restore(std::deque<StoreChange> changes, std::uint64_t lastSeq);

    const std::deque<StoreChange>& items() const { return items_; }
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    std::size_t capacity() const { return capacity_; }
    std::uint64_t dropped() const { return dropped_; }
    std::uint64_t lastSeq() const { return nextSeq_ - 1; }

private:
    std::size_t capacity_;
    std::deque<StoreChange> items_;
    std::uint64_t nextSeq_ = 1;
    std::uint64_t dropped_ = 0;
};

using BanMap = std::map<std::string, std::string>;
using RecordMap = std::map<std::string, PlayerRecord>;

// What a change does to the server's own maps. Kill totals stop at the
// int32 maximum instead of wrapping.
void applyChange(const StoreChange& change, BanMap& bans, RecordMap& records);
// Adds a kill count to a total without passing the int32 range.
std::int32_t addKills(std::int32_t total, std::int64_t n);

}  // namespace store
