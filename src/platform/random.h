// The two random sources of the server.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The Windows C runtime's rand(): values 0..32767, never seeded, so every
// run starts 41, 18467, 6334, 26500, 19169. The same sequence on every OS
// keeps behaviour (weather, announcements, filter picks) reproducible.
class CrtRandom {
public:
    int next() {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7FFFu);
    }
    // Where the sequence stands, so an upgraded process carries on with it.
    std::uint32_t state() const { return state_; }
    void setState(std::uint32_t s) { state_ = s; }

private:
    std::uint32_t state_ = 1;
};

// Unpredictable bytes for values a peer must not guess (UDP keys, the
// authentication chain start). Returns false if the OS source failed.
bool secureRandomBytes(void* out, std::size_t size);

}  // namespace platform
