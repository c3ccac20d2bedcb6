#include "events/event_console.h"

#include <string>

namespace events {

void EventConsole::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos) {
            sink_.emit(ConsoleLine{bytes, false});
            return;
        }
        sink_.emit(ConsoleLine{bytes.substr(0, end), true});
        bytes.remove_prefix(end + 1);
    }
}

EventSink::Subscriber consoleWriter(platform::Console& out) {
    return [&out](const Event& event) {
        const auto* line = std::get_if<ConsoleLine>(&event);
        if (!line) return;
        if (!line->lineFeed) {
            out.write(line->line);
            return;
        }
        // One write per line, as the line was handed in: the console
        // flushes each write, and a line must not reach it in two halves.
        if (line->line.size() < 256) {
            char buffer[256];
            line->line.copy(buffer, line->line.size());
            buffer[line->line.size()] = '\n';
            out.write(std::string_view(buffer, line->line.size() + 1));
        } else {
            std::string whole(line->line);
            whole += '\n';
            out.write(whole);
        }
    };
}

}  // namespace events
