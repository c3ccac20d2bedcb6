/*
 * Ties each event to one watch kind and turns a watcher's comma-separated list of names into a set
 * of kind bits. Names, enum values and bits share one numbering, through which the parser and the
 * name lookup both go. A list is taken whole or refused with a message that names the valid kinds.
 */
#include "events/watch_kinds.h"

#include <array>
#include <type_traits>

namespace {

// Indexed by the value of WatchKind, so the order here must follow the enum; a swapped pair would
// silently select the wrong events.
constexpr std::array<std::string_view, kWatchKinds> kNames = {
    "chat", "whisper", "login", "logout", "kick", "ban", "mute", "duel", "medal", "command", "console", "audit"};

// Whispers are private, and the staff's audit records are the staff's: a
// tool gets them only when it asks by name.
constexpr WatchKinds kAll = static_cast<WatchKinds>(
    ((1u << kWatchKinds) - 1) & ~unsigned{bit(WatchKind::whisper)} & ~unsigned{bit(WatchKind::audit)});

std::string kindList() {
    std::string out;
    for (std::string_view n : kNames) {
        out += n;
        out += ", ";
    }
    return out + "all";
}

}  // namespace

std::string_view watchKindName(WatchKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

// The choice is made by type at compile time, so a type added to the Event variant does not build
// until it is given a kind here. A kind does not promise output: ChatCommand counts as chat, yet
// eventJsonLine() returns an empty line for it.
WatchKind watchKindOf(const events::Event& event) {
    return std::visit(
        [](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, events::ChatLine> || std::is_same_v<T, events::ChatCommand>)
                return WatchKind::chat;
            else if constexpr (std::is_same_v<T, events::Whisper> || std::is_same_v<T, events::ClanLine>)
                return WatchKind::whisper;
            else if constexpr (std::is_same_v<T, events::LoginResult> ||
                               std::is_same_v<T, events::LoginAttempt>)
                return WatchKind::login;
            else if constexpr (std::is_same_v<T, events::Logout>) return WatchKind::logout;
            else if constexpr (std::is_same_v<T, events::Kick>) return WatchKind::kick;
            else if constexpr (std::is_same_v<T, events::Ban> || std::is_same_v<T, events::Unban>)
                return WatchKind::ban;
            else if constexpr (std::is_same_v<T, events::Mute> || std::is_same_v<T, events::Unmute>)
                return WatchKind::mute;
            else if constexpr (std::is_same_v<T, events::DuelResult>) return WatchKind::duel;
            else if constexpr (std::is_same_v<T, events::Medal>) return WatchKind::medal;
            else if constexpr (std::is_same_v<T, events::OperatorCommand>) return WatchKind::command;
            else if constexpr (std::is_same_v<T, events::Audit>) return WatchKind::audit;
            else {
                // The events only the console tells, by their lines.
                static_assert(std::is_same_v<T, events::ConsoleLine> ||
                                  std::is_same_v<T, events::MuteWord> ||
                                  std::is_same_v<T, events::Expired> ||
                                  std::is_same_v<T, events::LoginLock> ||
                                  std::is_same_v<T, events::LoginUnlock> ||
                                  std::is_same_v<T, events::AdminNote>,
                              "an event without a watch kind");
                return WatchKind::console;
            }
        },
        event);
}

// On failure `out` keeps its old value and `problem` is set; on success `problem` is left alone.
// In "chat, kick" the first comma is at 4, so the second name starts at 5 as " kick" and is
// trimmed, giving the bits for entries 0 and 4. Repeated names do no harm, and "all,whisper" adds
// whispers to the rest.
bool parseWatchKinds(std::string_view list, WatchKinds& out, std::string& problem) {
    WatchKinds kinds = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        // After a trailing comma `start` equals the list's size, which substr() still accepts,
        // returning an empty name. So "chat," is refused, as is an empty list.
        std::string_view name = list.substr(start, comma == std::string_view::npos ? comma : comma - start);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        bool known = false;
        if (name == "all") {
            kinds |= kAll;
            known = true;
        }
        // Skipped once "all" has matched, as that word has no entry in kNames.
        for (std::size_t i = 0; i < kNames.size() && !known; ++i) {
            if (name != kNames[i]) continue;
            kinds |= bit(static_cast<WatchKind>(i));
            known = true;
        }
        if (!known) {
            // Shortened: the name is echoed back and could be a whole line.
            constexpr std::size_t kShownBytes = 32;
            problem = name.empty() ? "watch needs a kind; kinds: " + kindList()
                                   : "unknown kind \"" + std::string(name.substr(0, kShownBytes)) +
                                         "\"; kinds: " + kindList();
            return false;
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // Reached only when every name was known, so a bad name late in the list leaves no half-made
    // selection behind.
    out = kinds;
    return true;
}
