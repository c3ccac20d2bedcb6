// The ban list's two indexes, the banned ranges and the mutes, and the
// minute job's removal of what has run out. The ban list stays the one
// truth (its file, the database and a live upgrade carry it); these are
// rebuilt from it.
#include "core/korvak_server.h"
#include "moderation/address_range.h"

namespace {

moderation::Mute muteOf(const store::BanEntry& ban) {
    return moderation::Mute{ban.reason, ban.by, ban.createdUnixMs / 1000, ban.untilUnixMs / 1000};
}

}  // namespace

void KorvakServer::indexBan(const std::string& key) {
    auto it = bans.find(key);
    if (store::isMuteKey(key)) {
        const std::string name = key.substr(store::kMuteKeyPrefixBytes);
        if (it == bans.end())
            mutes.remove(name);
        else
            mutes.set(name, muteOf(it->second));
        return;
    }
    moderation::AddressRange range;
    if (!moderation::rangeOfBanKey(key, range)) return;
    if (it == bans.end())
        rangeBans.remove(range);
    else
        rangeBans.add(range, key);
}

void KorvakServer::indexBans() {
    rangeBans.clear();
    moderation::MuteList::Entries muted;
    for (const auto& [key, ban] : bans) {
        if (store::isMuteKey(key)) {
            muted[key.substr(store::kMuteKeyPrefixBytes)] = muteOf(ban);
            continue;
        }
        moderation::AddressRange range;
        if (moderation::rangeOfBanKey(key, range)) rangeBans.add(range, key);
    }
    mutes.assign(std::move(muted));
}

void KorvakServer::expireModeration() {
    const std::int64_t now = clock.unixMs();
    std::vector<store::StoreChange> over;
    for (const auto& [key, ban] : bans)
        if (!ban.inForce(now))
            over.push_back(store::StoreChange::unbanned(key, ""));
    for (const store::StoreChange& change : over) {
        const bool mute = store::isMuteKey(change.key);
        events.emit(events::Expired{
            std::string_view(change.key).substr(mute ? store::kMuteKeyPrefixBytes : 0), mute});
    }
    // Every server sharing a database removes it too; the first unban the
    // database takes is the one that counts, the others find nothing.
    if (!over.empty()) applyKeptChanges(over, store::ChangeOrigin::own);
}
