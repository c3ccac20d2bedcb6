/*
 * Checks the pause after a pass: always 10000 microseconds, or in steady mode what the pass left
 * of them.
 */
#include "core/pass_pacing.h"

#include <gtest/gtest.h>

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(PassPacing, FixedRestOrTheRestOfTheTenMilliseconds) {
    struct Case {
        bool steady;
        std::chrono::steady_clock::duration spent;
        unsigned pauseUs;
    };
    // Steady pauses are the difference, 10000 - 3400 = 6600, and stop at 0, so even a year-long
    // pass must not wrap around.
    const Case cases[] = {
        {false, milliseconds(0), 10000},   {false, milliseconds(7), 10000},
        {false, milliseconds(40), 10000},  {true, milliseconds(0), 10000},
        {true, microseconds(3400), 6600},  {true, microseconds(9999), 1},
        {true, milliseconds(10), 0},       {true, milliseconds(25), 0},
        {true, std::chrono::hours(24 * 365), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::chrono::duration_cast<microseconds>(c.spent).count());
        EXPECT_EQ(pauseAfterPassUs(c.steady, c.spent), c.pauseUs);
    }
}
