/*
 * Keeps mutes and the times muted names were last told in two tables under the same key; removing
 * or replacing mutes drops the notice times too, so a later mute is announced at once.
 */
#include "moderation/mute_list.h"

namespace moderation {

const Mute* MuteList::find(const std::string& key, std::int64_t nowUtc) const {
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.over(nowUtc)) return nullptr;
    return &it->second;
}

void MuteList::set(const std::string& key, Mute mute) { entries_[key] = std::move(mute); }

bool MuteList::remove(const std::string& key) {
    notices_.erase(key);
    return entries_.erase(key) != 0;
}

bool MuteList::noticeDue(const std::string& key, std::uint64_t nowMs) {
    auto [it, first] = notices_.try_emplace(key, nowMs);
    if (first) return true;
    // Last told at 5000, a name is due again from 15000; refused asks leave the stored time alone.
    if (nowMs - it->second < kMuteNoticeInterval) return false;
    it->second = nowMs;
    return true;
}

void MuteList::assign(Entries entries) {
    entries_ = std::move(entries);
    // A name no longer muted forgets when it was told.
    for (auto it = notices_.begin(); it != notices_.end();)
        it = entries_.count(it->first) ? std::next(it) : notices_.erase(it);
}

}  // namespace moderation
