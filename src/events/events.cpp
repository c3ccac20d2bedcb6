/*
 * Gives each logout reason a fixed word as a view of a string literal, so the result stays valid
 * indefinitely.
 */
#include "events/events.h"

namespace events {

std::string_view word(LogoutReason reason) {
    switch (reason) {
    case LogoutReason::left: return "left";
    case LogoutReason::timeout: return "timeout";
    case LogoutReason::kicked: return "kicked";
    case LogoutReason::banned: return "banned";
    case LogoutReason::limit: return "limit";
    case LogoutReason::refused: return "refused";
    }
    return "left";
}

}  // namespace events
