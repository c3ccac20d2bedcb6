// Comparisons of secrets (password hashes, the admin password, message
// tokens) whose time depends only on the length of what is compared,
// never on where a guess first goes wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Equal byte ranges of length n; every byte is looked at.
bool sameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n);

// `given` equals `secret`, in a time that depends only on secret's length.
// An empty secret matches nothing, not even an empty text: an unset secret
// must lock out rather than let in.
bool secretMatches(std::string_view given, std::string_view secret);
