/*
 * Fills a buffer from the system's preferred generator in chunks of at most 1 MiB, giving up at
 * the first failure.
 */
#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

namespace platform {

bool secureRandomBytes(void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    // BCryptGenRandom takes a 32-bit length.
    constexpr std::size_t kChunk = 1u << 20;
    while (size > 0) {
        // 3 MiB takes three calls; size 0 makes none and succeeds.
        std::size_t n = size < kChunk ? size : kChunk;
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, static_cast<ULONG>(n),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        p += n;
        size -= n;
    }
    return true;
}

}  // namespace platform
