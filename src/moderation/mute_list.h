// Who is muted: by translated name, so a reconnect or a name typed in
// other letters does not escape it. A muted player keeps playing; their
// chat lines and whispers reach nobody, and they are told so now and then.
// Times are seconds since 1970 UTC (utc_text.h), kept with the mute so a
// restart does not lengthen it; the notice timing is the loop's monotonic
// milliseconds and is never kept.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace moderation {

// A muted player is told at most this often, ms, however much they type.
constexpr std::uint64_t kMuteNoticeInterval = 10000;

struct Mute {
    std::string reason;
    std::string by;            // who muted: "Server" or an administrator's name
    std::int64_t created = 0;  // UTC seconds; 0 = not known
    std::int64_t until = 0;    // UTC seconds; 0 = for good
    bool over(std::int64_t nowUtc) const { return until != 0 && nowUtc >= until; }
    bool operator==(const Mute&) const = default;
};

class MuteList {
public:
    using Entries = std::map<std::string, Mute>;  // translated name -> mute

    // The mute holding `key` at nowUtc, or nullptr: one that has run out
    // mutes nobody, even before expire() has removed it.
    const Mute* find(const std::string& key, std::int64_t nowUtc) const;
    void set(const std::string& key, Mute mute);
    bool remove(const std::string& key);
    // Removes the mutes that have run out and hands each key to `gone`.
    template <class Gone>
    void expire(std::int64_t nowUtc, Gone&& gone) {
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (!it->second.over(nowUtc)) {
                ++it;
                continue;
            }
            gone(it->first);
            notices_.erase(it->first);
            it = entries_.erase(it);
        }
    }
    // Whether the muted `key` is to be told again now (nowMs: the loop's
    // clock); true at most once every kMuteNoticeInterval.
    bool noticeDue(const std::string& key, std::uint64_t nowMs);

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    const Entries& entries() const { return entries_; }
    // Replaced whole: after a load, or when another server's list arrives.
    void assign(Entries entries);

private:
    Entries entries_;
    // When each muted name was last told, ms; only names told while muted.
    std::unordered_map<std::string, std::uint64_t> notices_;
};

}  // namespace moderation
