// How long the main loop rests after a pass. By default a fixed 10 ms
// after each pass, so a pass that took 7 ms makes a 17 ms period and every
// timer due in it waits up to that long. Steady passes keep the period at
// 10 ms from start to start instead.
#pragma once

#include <chrono>

unsigned pauseAfterPassUs(bool steady, std::chrono::steady_clock::duration spent);
