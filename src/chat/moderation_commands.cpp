/*
 * Turns a moderation word's target into a store key, a timed entry and, for bans, a set of
 * connections to kick. Bans and mutes both go through fileBan into one kept map and differ only by
 * key, so unmuting and the ban list read that same map. The ban words settle reason, key and end
 * first, then kick, then file and reply. Login locks live apart in s.loginLocks, on the nowMs
 * clock instead of Unix time.
 */
#include "chat/moderation_commands.h"

#include <vector>

#include "chat/admin_kick.h"
#include "chat/command_sender.h"
#include "net/ipv4_text.h"
#include "core/korvak_server.h"
#include "settings/server_config.h"
#include "moderation/address_range.h"
#include "moderation/duration.h"
#include "moderation/utc_text.h"
#include "moderation/word_arguments.h"
#include "store/ban_entry.h"

using moderation::untilText;

namespace {

// Brackets mark what may be left out. A word with a bare DURATION is read by
// readTargetDurationReason, one with a bracketed DURATION by readTargetMaybeDurationReason, so
// text and reader have to change together.
const char* const kTempbanUsage = "tempban ID|NAME DURATION [REASON]";
const char* const kBannameUsage = "banname NAME [DURATION] [REASON]";
const char* const kBanipUsage = "banip ADDRESS[/BITS] [DURATION] [REASON]";
const char* const kMuteUsage = "mute ID|NAME DURATION [REASON]";
const char* const kUnmuteUsage = "unmute NAME";
const char* const kUnlockUsage = "unlock ADDRESS";

// End of a duration in Unix milliseconds, with 0 standing for permanent: 90 seconds given at
// 1000000 end at 1090000.
std::int64_t endOf(KorvakServer& s, const moderation::Duration& d) {
    if (d.permanent) return 0;
    return s.clock.unixMs() + static_cast<std::int64_t>(d.seconds) * 1000;
}

// As the login takes a name.
bool validName(KorvakServer& s, const std::string& name) {
    return s.config.nameProblem(name) == NameProblem::none;
}

// Used by the ban words only. A mute keeps an empty reason, and the mutes list then leaves it out.
std::string reasonOrDefault(KorvakServer& s, CommandSender& sender, const std::string& reason) {
    return reason.empty() ? defaultKickReason(s, sender) : reason;
}

// Files a mute as well as a ban; the caller's key decides which it is. An untilUnixMs of 0 is the
// permanent mark from endOf.
void fileBan(KorvakServer& s, CommandSender& sender, const std::string& key,
             const std::string& reason, std::int64_t untilUnixMs) {
    store::BanEntry entry;
    entry.reason = reason;
    // The recorded name, not name(), which is the one players see in kick and ban lines.
    entry.by = sender.recordedName();
    entry.createdUnixMs = s.clock.unixMs();
    entry.untilUnixMs = untilUnixMs;
    s.kept.apply(store::StoreChange::banned(key, std::move(entry)), kept::Origin::own);
}

// Kicks the connections with the ban texts. They are picked before the
// first kick: a kick sends lines to everyone, and no one is kicked twice.
void kickAll(KorvakServer& s, CommandSender& sender, const std::string& reason,
             const std::vector<Client*>& hit) {
    for (Client* c : hit) kickAsAdmin(s, sender, *c, reason, AdminKick::ban);
}

// Every logged-in player `inside` is true of.
template <class Inside>
void kickInside(KorvakServer& s, CommandSender& sender, const std::string& reason,
                Inside&& inside) {
    // Borrowed pointers: s.clients keeps ownership, and the list is used up within this call.
    std::vector<Client*> hit;
    for (auto& c : s.clients)
        if (c->loggedIn && !c->closing && inside(*c)) hit.push_back(c.get());
    kickAll(s, sender, reason, hit);
}

void replyBanned(CommandSender& sender, const std::string& shown, std::int64_t untilUnixMs) {
    sender.reply("Banned " + shown + ", " + untilText(untilUnixMs));
}

// Covers entries with gaps: a creation time of 0 and an empty "by" give "made at an unknown time
// by unknown". Stored times are milliseconds and utcText gets seconds, hence the division.
std::string madeText(const store::BanEntry& ban) {
    const std::string when =
        ban.createdUnixMs == 0 ? "at an unknown time" : moderation::utcText(ban.createdUnixMs / 1000);
    return "made " + when + " by " + (ban.by.empty() ? "unknown" : ban.by);
}

}  // namespace

// Needs a connected player, because an id or name is resolved to a client first. What is filed is
// still a ban on the name, not on the connection.
void tempbanCommand(KorvakServer& s, CommandSender& sender, const std::string& args) {
    moderation::TimedArguments a;
    std::string problem;
    if (!moderation::readTargetDurationReason(args, kTempbanUsage, a, problem))
        return sender.reply(problem);
    Client* target = s.resolveTarget(a.target);
    // A client with an empty name is turned down too, since the ban key is built from the name.
    if (!target || target->name.empty())
        return sender.reply("no connected player is " + a.target +
                            "; banname bans a name whether or not it is connected");
    const std::string reason = reasonOrDefault(s, sender, a.reason);
    // Key and end are taken before the kick, so nothing after it has to read the target again.
    const std::string key = store::banKeyForName(s.config, target->name);
    const std::int64_t until = endOf(s, a.duration);
    kickAsAdmin(s, sender, *target, reason, AdminKick::ban);
    fileBan(s, sender, key, reason, until);
    replyBanned(sender, key, until);
}

void bannameCommand(KorvakServer& s, CommandSender& sender, const std::string& args) {
    moderation::TimedArguments a;
    std::string problem;
    if (!moderation::readTargetMaybeDurationReason(args, kBannameUsage, a, problem))
        return sender.reply(problem);
    if (!validName(s, a.target))
        return sender.reply(std::string("usage: ") + kBannameUsage +
                            "; a name is 1 to 15 of the letters names are made of");
    const std::string reason = reasonOrDefault(s, sender, a.reason);
    const std::string key = store::banKeyForName(s.config, a.target);
    const std::int64_t until = endOf(s, a.duration);
    // Every logged-in player of the name; only those filed under it are looked at.
    std::vector<Client*> named = s.clientsUnderKey(s.config.translate(a.target));
    // The lookup only narrows the candidates. What decides is whether a player's name gives the
    // very key about to be filed, so the kicks and the stored ban cover the same names.
    std::erase_if(named, [&](const Client* c) {
        return !c->loggedIn || c->closing || store::banKeyForName(s.config, c->name) != key;
    });
    kickAll(s, sender, reason, named);
    // Filed even when the list was empty: a name nobody is using now can be banned ahead of time.
    fileBan(s, sender, key, reason, until);
    replyBanned(sender, key, until);
}

void banipCommand(KorvakServer& s, CommandSender& sender, const std::string& args) {
    moderation::TimedArguments a;
    std::string problem;
    if (!moderation::readTargetMaybeDurationReason(args, kBanipUsage, a, problem))
        return sender.reply(problem);
    moderation::AddressRange range;
    // The parser's own problem text is appended to the usage, so the sender learns what is wrong
    // with the address.
    if (!moderation::parseAddressRange(a.target, range, problem))
        return sender.reply(std::string("usage: ") + kBanipUsage + "; " + problem);
    const std::string reason = reasonOrDefault(s, sender, a.reason);
    const std::string key = moderation::banKeyOf(range);
    const std::int64_t until = endOf(s, a.duration);
    // The login checks the address the client's datagrams come from.
    kickInside(s, sender, reason, [&](const Client& c) {
        // The client's address is converted to host order before it is compared with the range.
        return range.contains(moderation::hostOrderOf(c.udpAddress));
    });
    fileBan(s, sender, key, reason, until);
    // A single address is filed under its decimal key; the reply shows both.
    replyBanned(sender, range.single() ? moderation::rangeText(range) + " (key " + key + ")" : key,
                until);
}

void muteCommand(KorvakServer& s, CommandSender& sender, const std::string& args) {
    moderation::TimedArguments a;
    std::string problem;
    if (!moderation::readTargetDurationReason(args, kMuteUsage, a, problem))
        return sender.reply(problem);
    std::string name;
    // Three cases in order. A connected player found by id or name gives the full name; digits
    // alone that found nobody are taken for a stale id and refused, so "12" never becomes a mute
    // on a name; other text has to pass as a name.
    if (Client* target = s.resolveTarget(a.target); target && !target->name.empty())
        name = target->name;
    else if (a.target.find_first_not_of("0123456789") == std::string::npos)
        return sender.reply("no logged-in player has the id " + a.target);
    else if (validName(s, a.target))
        name = a.target;  // nobody of that name is connected: the mute waits for them
    else
        return sender.reply(std::string("usage: ") + kMuteUsage +
                            "; ID is a connected player's, a name 1 to 15 of the letters names "
                            "are made of");
    const std::int64_t until = endOf(s, a.duration);
    // The reason goes in as typed, without the default the bans use, and nobody is kicked.
    fileBan(s, sender, store::muteKeyForName(s.config, name), a.reason, until);
    s.events.emit(events::MuteWord{name, sender.recordedName(), a.reason, until});
    sender.reply("Muted " + name + ", " + untilText(until));
}

// Takes a name only: the word is not resolved to a client, so an id is not turned into its
// player's name.
void unmuteCommand(KorvakServer& s, CommandSender& sender, const std::string& args) {
    std::string name;
    std::string problem;
    if (!moderation::readOneWord(args, kUnmuteUsage, name, problem)) return sender.reply(problem);
    const std::string key = store::muteKeyForName(s.config, name);
    // Checked before anything changes, so a name without a mute causes neither a store change nor
    // an event. The end time is not looked at: a mute that has run out but is still stored can be
    // lifted.
    if (!s.kept.bans().count(key)) return sender.reply(name + " is not muted");
    s.kept.apply(store::StoreChange::unbanned(key, sender.recordedName()), kept::Origin::own);
    events::MuteWord word;
    word.name = name;
    word.by = sender.recordedName();
    word.lifted = true;
    s.events.emit(word);
    sender.reply("Unmuted " + name);
}

void mutesCommand(KorvakServer& s, CommandSender& sender, const std::string& args) {
    // The word takes no arguments, so extra text gets the usage instead of being ignored.
    if (!args.empty()) return sender.reply("usage: mutes");
    // One that has run out mutes nobody, even before the minute job removes it.
    const std::int64_t now = s.clock.unixMs() / 1000;
    // Counts what was shown, not what is stored: if every entry has run out, the reply is still
    // "nobody is muted".
    bool any = false;
    for (const auto& [name, mute] : s.kept.mutes().entries()) {
        if (mute.over(now)) continue;
        any = true;
        // A mute with a reason starts "Name:reason | by ...", one without starts "Name | by ...".
        // Ends are in seconds here, hence the factor of 1000 for untilText.
        sender.reply(name + (mute.reason.empty() ? "" : ":" + mute.reason) + " | by " +
                     (mute.by.empty() ? "unknown" : mute.by) +
                     " | " + untilText(mute.until * 1000));
    }
    if (!any) sender.reply("nobody is muted");
}

void lockoutsCommand(KorvakServer& s, CommandSender& sender, const std::string& args) {
    if (!args.empty()) return sender.reply("usage: lockouts");
    const std::uint64_t now = s.clock.nowMs();
    const auto locks = s.loginLocks.locks(now);
    if (locks.empty()) return sender.reply("no address is locked");
    // Locks end on the nowMs clock, which is no calendar time. The time left is measured there and
    // added to the Unix time to get a date.
    const std::int64_t wallNow = s.clock.unixMs();
    for (const auto& lock : locks) {
        // Unsigned subtraction: it counts on locks(now) giving no lock that ended before now.
        const std::uint64_t left = lock.until - now;
        // The time left is rounded up to whole seconds, so 1 ms shows as 1 second and 1500 ms as
        // 2, never as 0 for a lock still running.
        sender.reply(dottedQuad(lock.address) + " locked until " +
                     moderation::utcText((wallNow + static_cast<std::int64_t>(left)) / 1000) +
                     " (" + moderation::formatDuration((left + 999) / 1000) + " left)");
    }
}

void unlockCommand(KorvakServer& s, CommandSender& sender, const std::string& args) {
    std::string word;
    std::string problem;
    if (!moderation::readOneWord(args, kUnlockUsage, word, problem)) return sender.reply(problem);
    std::uint32_t address = 0;
    if (!parseDottedQuad(word, address))
        return sender.reply(std::string("usage: ") + kUnlockUsage +
                            "; an address is four numbers 0 to 255 with dots between");
    // A false return means there was no lock to lift, so no event is sent.
    if (!s.loginLocks.unlock(address, s.clock.nowMs())) return sender.reply(word + " is not locked");
    s.events.emit(events::LoginUnlock{address, sender.recordedName()});
    sender.reply("Unlocked " + dottedQuad(address));
}

// Mutes share the map and are skipped by key, as are bans no longer in force. With nothing to show
// it sends no line at all.
void detailedBanList(KorvakServer& s, CommandSender& sender) {
    const std::int64_t now = s.clock.unixMs();
    for (const auto& [key, ban] : s.kept.bans()) {
        if (store::isMuteKey(key) || !ban.inForce(now)) continue;  // "mutes" lists mutes
        sender.reply(key + ": " + ban.reason + " | " + madeText(ban) + " | " +
                     untilText(ban.untilUnixMs));
    }
}
