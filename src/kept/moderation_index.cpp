// The ban list's two indexes, the banned ranges and the mutes, and the
// minute job's removal of what has run out. The ban list stays the one
// truth (its file, the database and a live upgrade carry it); these are
// rebuilt from it.
#include "kept/kept_state.h"
#include "moderation/address_range.h"

namespace kept {

namespace {

moderation::Mute muteOf(const store::BanEntry& ban) {
    return moderation::Mute{ban.reason, ban.by, ban.createdUnixMs / 1000, ban.untilUnixMs / 1000};
}

}  // namespace

void KeptState::indexBan(const std::string& key) {
    auto it = bans_.find(key);
    if (store::isMuteKey(key)) {
        const std::string name = key.substr(store::kMuteKeyPrefixBytes);
        if (it == bans_.end())
            mutes_.remove(name);
        else
            mutes_.set(name, muteOf(it->second));
        return;
    }
    moderation::AddressRange range;
    if (!moderation::rangeOfBanKey(key, range)) return;
    if (it == bans_.end())
        rangeBans_.remove(range);
    else
        rangeBans_.add(range, key);
}

void KeptState::indexBans() {
    rangeBans_.clear();
    moderation::MuteList::Entries muted;
    for (const auto& [key, ban] : bans_) {
        if (store::isMuteKey(key)) {
            muted[key.substr(store::kMuteKeyPrefixBytes)] = muteOf(ban);
            continue;
        }
        moderation::AddressRange range;
        if (moderation::rangeOfBanKey(key, range)) rangeBans_.add(range, key);
    }
    mutes_.assign(std::move(muted));
}

void KeptState::expire() {
    const std::int64_t now = setup_.clock.unixMs();
    std::vector<store::StoreChange> over;
    for (const auto& [key, ban] : bans_)
        if (!ban.inForce(now))
            over.push_back(store::StoreChange::unbanned(key, ""));
    for (const store::StoreChange& change : over) {
        const bool mute = store::isMuteKey(change.key);
        setup_.events.emit(events::Expired{
            std::string_view(change.key).substr(mute ? store::kMuteKeyPrefixBytes : 0), mute});
    }
    // Every server sharing a database removes it too; the first unban the
    // database takes is the one that counts, the others find nothing.
    if (!over.empty()) apply(over, Origin::own);
}

bool KeptState::muteNoticeDue(const std::string& key, std::uint64_t nowMs) {
    return mutes_.noticeDue(key, nowMs);
}

}  // namespace kept
