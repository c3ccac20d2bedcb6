/*
 * Cuts each write at its line feeds and emits the pieces in order: "a\n\nb" gives "a", "", then
 * "b" with lineFeed false.
 */
#include "events/event_console.h"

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

}  // namespace events
