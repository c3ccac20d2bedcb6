#include "core/pass_pacing.h"

namespace {
constexpr std::chrono::microseconds kPassPeriod{10000};
}

unsigned pauseAfterPassUs(bool steady, std::chrono::steady_clock::duration spent) {
    if (!steady) return static_cast<unsigned>(kPassPeriod.count());
    const auto used = std::chrono::duration_cast<std::chrono::microseconds>(spent);
    // A pass that overran is not made up for with a burst of short ones:
    // the next starts at once and the period counts from there.
    if (used >= kPassPeriod) return 0;
    if (used.count() < 0) return static_cast<unsigned>(kPassPeriod.count());
    return static_cast<unsigned>((kPassPeriod - used).count());
}
