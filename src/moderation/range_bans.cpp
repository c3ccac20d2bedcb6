/*
 * Files each key under its prefix length and masked first address, keeping the count and the bit
 * mask in step with the tables, because find() visits only lengths whose bit is set.
 */
#include "moderation/range_bans.h"

namespace moderation {

void RangeBans::add(const AddressRange& range, std::string key) {
    auto& ranges = byBits_[static_cast<std::size_t>(range.bits)];
    auto [it, made] = ranges.insert_or_assign(range.first & prefixMask(range.bits), std::move(key));
    (void)it;
    if (made) ++count_;
    usedBits_ |= std::uint64_t{1} << range.bits;
}

void RangeBans::remove(const AddressRange& range) {
    auto& ranges = byBits_[static_cast<std::size_t>(range.bits)];
    // A range that was not filed must not lower the count.
    if (ranges.erase(range.first & prefixMask(range.bits)) == 0) return;
    --count_;
    if (ranges.empty()) usedBits_ &= ~(std::uint64_t{1} << range.bits);
}

void RangeBans::clear() {
    for (auto& ranges : byBits_) ranges.clear();
    usedBits_ = 0;
    count_ = 0;
}

}  // namespace moderation
