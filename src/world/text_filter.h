// Cleans a text one player sends to others: control bytes, listed words,
// long runs of one byte.
#pragma once

#include <string>

namespace platform { class CrtRandom; }
class ServerConfig;

void filterText(std::string& text, const ServerConfig& config, platform::CrtRandom& random);
