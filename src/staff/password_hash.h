// Admin-port passwords of staff members, kept only as a slow salted hash
// (Argon2id, libsodium's string form, which holds its salt and costs). A
// build without libsodium has none: it says so and signs no person in.
#pragma once

#include <string>
#include <string_view>

namespace staff {

enum class HashCost {
    interactive,  // libsodium's interactive costs: 2 passes over 64 MiB
    fast,         // the least libsodium takes: for the tests only
};

bool passwordHashingAvailable();
// The reply of every word that needs it where it is missing.
extern const char* const kNoPasswordHashing;
// The hash's text, or "" when the build has no hashing or it failed (out of memory).
std::string hashPassword(std::string_view password, HashCost cost);
// Whether `password` is the one `hash` was made of; false for "" and for
// any text that is no hash.
bool passwordMatchesHash(std::string_view password, const std::string& hash);
// Overwrites a secret before its memory goes back.
void wipe(std::string& secret);

}  // namespace staff
