// Events as the JSON lines an admin session's watcher reads: one object per
// event, "type" and "time" first, then the event's own fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "events/events.h"
#include "events/text_encoding.h"

// The line for one event, with its line feed; `unixMs` is the wall-clock
// time it happened. Empty for what a watcher is never shown: a login not
// admitted and the end of a connection that never logged in (no one came
// online or went), a muted line (it reached nobody: a bridge must not
// carry it further), a player's chat command (its effect is the event) and
// a kick told again.
std::string eventJsonLine(const events::Event& event, std::int64_t unixMs, TextEncoding encoding);

// The reply to a command a watching session sent, as one line:
// {"type":"reply","command":WORD,"lines":[...]}; WORD is the command line's
// first word, so nothing after it (a password) is ever repeated.
std::string replyJsonLine(std::string_view commandLine, const std::vector<std::string>& lines,
                          TextEncoding encoding);

// "2024-05-01T12:34:56.789Z": UTC, milliseconds, RFC 3339.
std::string utcTimeText(std::int64_t unixMs);
