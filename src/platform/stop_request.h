// An operator's request to stop (SIGINT/SIGTERM here, Ctrl-C or closing the
// console on Windows). The handler only sets a flag; the main loop finishes
// its tick, flushes what must not be lost and returns.
#pragma once

namespace platform {

void installStopHandler();
bool stopRequested();
// The same request from within the process (a service's stop arriving on
// a thread of its own); safe from any thread.
void requestStop();

}  // namespace platform
