#include "accounts/constant_time.h"

bool sameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    unsigned diff = 0;
    for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned>(a[i] ^ b[i]);
    return diff == 0;
}

bool secretMatches(std::string_view given, std::string_view secret) {
    unsigned diff = given.size() == secret.size() ? 0u : 1u;
    for (std::size_t i = 0; i < secret.size(); ++i) {
        // A shorter guess is read as zeros past its end, so the loop runs
        // the secret's length whatever was sent.
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        diff |= static_cast<unsigned>(g ^ static_cast<unsigned char>(secret[i]));
    }
    return diff == 0 && !secret.empty();
}
