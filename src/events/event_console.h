// The server's console as an event source: every write becomes one
// ConsoleLine event per line, which the console's listener
// (events/console_lines.h) writes out byte for byte. A tool that follows
// the console hears exactly what the operator sees.
#pragma once

#include <string_view>

#include "events/event_sink.h"
#include "platform/console.h"

namespace events {

class EventConsole : public platform::Console {
public:
    explicit EventConsole(EventSink& sink) : sink_(sink) {}
    void write(std::string_view bytes) override;

private:
    EventSink& sink_;
};

}  // namespace events
