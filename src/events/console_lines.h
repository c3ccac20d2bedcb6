// Who writes a console line: this one listener. It renders the lines that
// tell of an event (a login, a kick, a duel's end, an operator command, the
// admin port's notes, ...) from the event itself, in the order they have
// always come around what the subscribers make of it, and hands them to the
// console as an event source, so each is a ConsoleLine too (a watcher's
// "console" kind). Every ConsoleLine, these and the server's other lines
// (loading, limits, failures, the replies to standard input), it writes
// out to the operator's console byte for byte.
#pragma once

#include <string_view>

#include "events/event_console.h"
#include "events/event_sink.h"
#include "platform/console.h"

namespace events {

class ConsoleLines : public EventSink::FirstAndLast {
public:
    // Attaches itself to the sink the console `lines` writes to; `out` is
    // the operator's console.
    ConsoleLines(EventSink& sink, EventConsole& lines, platform::Console& out);
    ~ConsoleLines() override;
    ConsoleLines(const ConsoleLines&) = delete;
    ConsoleLines& operator=(const ConsoleLines&) = delete;

    void first(const Event& event) override;
    void last(const Event& event) override;

private:
    void writeOut(const ConsoleLine& line);

    EventSink& sink_;
    EventConsole& lines_;
    platform::Console& out_;
};

}  // namespace events
