// Which address ranges are banned, for the login's check: a look-up per
// prefix length that some range uses, so a login costs nothing more while
// there are no range bans and a handful of hash look-ups while there are,
// however many ranges are banned.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "moderation/address_range.h"

namespace moderation {

class RangeBans {
public:
    // Files `key` as the ban of `range`; a range filed again keeps the
    // later key.
    void add(const AddressRange& range, std::string key);
    void remove(const AddressRange& range);
    void clear();
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }

    // The key of a banned range holding the address (host order) for
    // which accept(key) is true, the narrowest first; nullptr if none.
    template <class Accept>
    const std::string* find(std::uint32_t hostOrder, Accept&& accept) const {
        for (std::uint64_t used = usedBits_; used != 0;) {
            const int bits = 63 - std::countl_zero(used);
            used &= ~(std::uint64_t{1} << bits);
            const auto& ranges = byBits_[static_cast<std::size_t>(bits)];
            auto it = ranges.find(hostOrder & prefixMask(bits));
            if (it != ranges.end() && accept(it->second)) return &it->second;
        }
        return nullptr;
    }
    const std::string* find(std::uint32_t hostOrder) const {
        return find(hostOrder, [](const std::string&) { return true; });
    }

private:
    // [bits]: the first address of each banned range of that length -> its key.
    std::array<std::unordered_map<std::uint32_t, std::string>, kMaxRangeBits + 1> byBits_;
    std::uint64_t usedBits_ = 0;  // bit n set: byBits_[n] is not empty
    std::size_t count_ = 0;
};

}  // namespace moderation
