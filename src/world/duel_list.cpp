#include "world/duel_list.h"

DuelList::iterator DuelList::add(DuelRecord record) {
    record.order = ++added_;
    records_.push_back(std::move(record));
    const iterator at = std::prev(records_.end());
    byName_[at->firstName].emplace(at->order, at);
    // A record naming one player twice is found once under that name.
    if (at->secondName != at->firstName) byName_[at->secondName].emplace(at->order, at);
    return at;
}

DuelList::iterator DuelList::erase(iterator at) {
    forget(at->firstName, at->order);
    if (at->secondName != at->firstName) forget(at->secondName, at->order);
    return records_.erase(at);
}

void DuelList::clear() {
    records_.clear();
    byName_.clear();
}

std::vector<DuelList::iterator> DuelList::naming(const std::string& name) {
    std::vector<iterator> out;
    auto entry = byName_.find(name);
    if (entry == byName_.end()) return out;
    out.reserve(entry->second.size());
    for (const auto& [order, at] : entry->second) out.push_back(at);
    return out;
}

void DuelList::forget(const std::string& name, std::uint64_t order) {
    auto entry = byName_.find(name);
    if (entry == byName_.end()) return;
    entry->second.erase(order);
    // A name without records keeps no entry: the index holds only the
    // names the records hold.
    if (entry->second.empty()) byName_.erase(entry);
}
