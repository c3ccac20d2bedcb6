// IPv4 addresses as people write them, "127.0.0.1", for console lines,
// replies and settings. Addresses are in network byte order, as stored.
#pragma once

#include <cstdint>
#include <string>

std::string dottedQuad(std::uint32_t networkOrder);
// Four decimal numbers 0..255 separated by dots, nothing else; false
// (and out untouched) for anything else.
bool parseDottedQuad(const std::string& text, std::uint32_t& out);
