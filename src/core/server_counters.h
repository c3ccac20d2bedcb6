// What the server counts for its operator's monitoring: logins by result,
// kicks by cause, chat lines and how long each pass works. Counts only
// grow while the process runs; the metrics file reports them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Why a connection was ended by the server. A refused login is counted
// among the logins, not here.
enum class KickCause : std::uint8_t {
    silence,   // no state update for the silence time-out
    protocol,  // a message that breaks the protocol or a failed token
    flood,     // chat lines faster than the flood limit allows
    admin,     // "kick" or "ban" by an administrator or the operator
    limit,     // a resource bound: input or output beyond what one client may hold
};
constexpr std::size_t kKickCauses = 5;

// Durations of the work of one pass, seconds, in buckets whose upper
// bounds are kPassBuckets (the last bucket takes everything above).
constexpr std::array<double, 11> kPassBuckets = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                                  0.01,   0.025,   0.05,   0.1,   1.0};

struct PassHistogram {
    // counts[i]: passes no longer than kPassBuckets[i] and longer than the
    // bound before; counts.back(): longer than every bound.
    std::array<std::uint64_t, kPassBuckets.size() + 1> counts{};
    double sumSeconds = 0;
    std::uint64_t passes = 0;

    void observe(double seconds) {
        std::size_t i = 0;
        while (i < kPassBuckets.size() && seconds > kPassBuckets[i]) ++i;
        ++counts[i];
        sumSeconds += seconds;
        ++passes;
    }
};

struct ServerCounters {
    std::uint64_t loginsGuest = 0;
    std::uint64_t loginsRegistered = 0;
    std::uint64_t loginsRefused = 0;
    std::array<std::uint64_t, kKickCauses> kicks{};  // by KickCause
    std::uint64_t chatLines = 0;  // chat lines sent to a room (commands not counted)
    PassHistogram passes;
};
