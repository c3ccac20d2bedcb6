// The server's console as an event source: every write becomes one
// ConsoleLine event per line, and the console itself is a subscriber
// (consoleWriter) that writes the lines back out byte for byte. A tool
// that follows the console hears exactly what the operator sees.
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

// The subscriber that writes the console lines to `out` as they were written.
EventSink::Subscriber consoleWriter(platform::Console& out);

}  // namespace events
