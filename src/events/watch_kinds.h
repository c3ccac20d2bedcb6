// The kinds of event an admin session can watch, and the list it names
// them in ("watch chat,login").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "events/events.h"

enum class WatchKind : std::uint8_t {
    chat, whisper, login, logout, kick, ban, mute, duel, medal, command, console, audit
};
constexpr std::size_t kWatchKinds = 12;

// A set of kinds, one bit each.
using WatchKinds = std::uint16_t;
constexpr WatchKinds bit(WatchKind k) { return static_cast<WatchKinds>(1u << static_cast<unsigned>(k)); }

// "chat", "whisper", ...
std::string_view watchKindName(WatchKind kind);

// The kind an event is watched under.
WatchKind watchKindOf(const events::Event& event);

// Reads a comma-separated list of kinds; "all" is every kind but whisper
// (whispers and clan lines, private to their readers) and audit (the
// staff's records), which are sent only to a session that names them. On an unknown or empty
// name, false with `problem` naming it and listing the kinds.
bool parseWatchKinds(std::string_view list, WatchKinds& out, std::string& problem);
