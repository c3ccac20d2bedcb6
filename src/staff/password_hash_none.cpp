// A build without libsodium: no person signs in with a password.
#include "staff/password_hash.h"

namespace staff {

const char* const kNoPasswordHashing = "this build has no password hashing (libsodium)";

bool passwordHashingAvailable() { return false; }

std::string hashPassword(std::string_view, HashCost) { return ""; }

bool passwordMatchesHash(std::string_view, const std::string&) { return false; }

void wipe(std::string& secret) {
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

}  // namespace staff
