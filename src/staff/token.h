// A bot's token: "kvt_" and 64 hex digits (256 random bits), shown once
// when made; the server keeps only its SHA-256.
#pragma once

#include <string>
#include <string_view>

namespace staff {

constexpr std::string_view kTokenPrefix = "kvt_";
constexpr std::size_t kTokenHexDigits = 64;

// A new token, or "" when the system's random source failed.
std::string newToken();
// Whether `text` has a token's form (it may still be no token).
bool isTokenForm(std::string_view text);
// What is kept of a token.
std::string tokenHash(std::string_view token);
// Two kept hashes equal, every byte looked at.
bool hashesEqual(std::string_view a, std::string_view b);

}  // namespace staff
