// The pending challenges and running duels, in order of creation, with the
// records of each player name at hand: a player's challenges and duels
// cost a look-up of the name, not a walk over every record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "world/duel_record.h"

class DuelList {
public:
    using iterator = std::list<DuelRecord>::iterator;
    using const_iterator = std::list<DuelRecord>::const_iterator;

    iterator begin() { return records_.begin(); }
    iterator end() { return records_.end(); }
    const_iterator begin() const { return records_.begin(); }
    const_iterator end() const { return records_.end(); }
    bool empty() const { return records_.empty(); }
    std::size_t size() const { return records_.size(); }
    DuelRecord& front() { return records_.front(); }
    DuelRecord& back() { return records_.back(); }

    // Appends the record. Its names are what it is found by, so they are
    // never changed in place afterwards (its state and scores may be).
    iterator add(DuelRecord record);
    // Removes the record; returns the one after it.
    iterator erase(iterator at);
    void clear();
    // The records that name `name` as challenger or challenged, in order of
    // creation; they stay valid while others are erased.
    std::vector<iterator> naming(const std::string& name);

private:
    void forget(const std::string& name, std::uint64_t order);

    std::list<DuelRecord> records_;
    // By player name: the records naming it, by their order.
    std::unordered_map<std::string, std::map<std::uint64_t, iterator>> byName_;
    std::uint64_t added_ = 0;
};
