// SIGHUP asks for a reload, as daemons' operators and logrotate's
// postrotate expect: the handler only sets a flag, the main loop reloads.
// Windows has no such signal: nothing is installed and none ever comes.
#pragma once

namespace platform {

void installReloadSignal();
// True once for every request since the last call.
bool takeReloadSignal();

}  // namespace platform
