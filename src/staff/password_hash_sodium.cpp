/*
 * Makes and checks Argon2id hash texts through libsodium; the functions that hash or compare go
 * through ready() first, so no caller has to start the library.
 */
#include <sodium.h>

#include "staff/password_hash.h"

namespace staff {
namespace {

bool ready() {
    // sodium_init gives 1 when it ran before, which counts as good. The static runs it once, even
    // when two threads arrive together.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

}  // namespace

const char* const kNoPasswordHashing = "this build has no password hashing (libsodium)";

bool passwordHashingAvailable() { return ready(); }

std::string hashPassword(std::string_view password, HashCost cost) {
    if (!ready()) return "";
    char out[crypto_pwhash_argon2id_STRBYTES];
    const bool fast = cost == HashCost::fast;
    if (crypto_pwhash_argon2id_str(
            out, password.data(), password.size(),
            fast ? crypto_pwhash_argon2id_OPSLIMIT_MIN : crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE,
            fast ? crypto_pwhash_argon2id_MEMLIMIT_MIN : crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE) != 0)
        return "";
    return out;
}

bool passwordMatchesHash(std::string_view password, const std::string& hash) {
    if (!ready() || password.empty() || hash.empty() || hash.size() >= crypto_pwhash_argon2id_STRBYTES)
        return false;
    if (hash.rfind(crypto_pwhash_argon2id_STRPREFIX, 0) != 0) return false;
    return crypto_pwhash_argon2id_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void wipe(std::string& secret) {
    // A plain memset before clear() could be dropped as a dead store; sodium_memzero is not.
    if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace staff
