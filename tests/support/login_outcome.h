// How a login of a fresh connection ends, for tests that only care whether
// the server admitted the player and, if not, with which text.
#pragma once

#include <string>

#include "support/test_server.h"

namespace support {

// "registered", "guest", or "refused: " and the kick's text. `password`
// "" logs in without a hash (as a guest would).
std::string loginOutcome(TestServer& ts, const std::string& name, const std::string& password);

// What a refusal with language text `index` reads as in loginOutcome.
std::string refusedWith(TestServer& ts, int index);

}  // namespace support
